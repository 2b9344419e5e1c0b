/*
 * Runs one simulator as a child process from a command line built once in the constructor. start()
 * launches it and reads its output until a line says that it is up; over TCP that line also
 * carries the port, which later starts pass back so that the address stays the same. On a serial
 * line the pty pair outlives the simulator, so the name from serialName() holds across restarts.
 */
#include "soakslave.h"

#include "peerprocess.h"
#include "soakplant.h"

#include <QDeadlineTimer>
#include <QFile>

namespace soak {

SoakSlave::SoakSlave(const PortInfo &port, const QStringList &faults, int maxSeconds)
    : m_rtu(port.rtu)
{
    QStringList values;
    for (int i = 0; i < FixedTags; ++i)
        values << QString::number(port.fixedValue(i));
    // Port "P2" gives "hr 0 = 1020 1021 1022 1023" and "hr 10 = 0 0 0"; the zeros must match the
    // ledger's initial and restarted values.
    m_args << QStringLiteral("--slave") << QStringLiteral("1") << QStringLiteral("--set")
           << QStringLiteral("hr 0 = ") + values.join(QLatin1Char(' ')) << QStringLiteral("--set")
           << QStringLiteral("hr %1 = 0 0 0").arg(FirstWriteRegister) << QStringLiteral("--max-seconds")
           << QString::number(maxSeconds);
    for (const QString &fault : faults)
        m_args << QStringLiteral("--fault") << fault;
    if (m_rtu)
        m_pty = std::make_unique<PtyPair>();
}

SoakSlave::~SoakSlave()
{
    kill();
}

QString SoakSlave::serialName() const
{
    return m_pty ? m_pty->a() : QString();
}

bool SoakSlave::start()
{
    QStringList args = m_args;
    if (m_rtu) {
        // The flag stays false when the pair fails to start, so the next start() tries it again.
        if (!m_ptyStarted && !(m_ptyStarted = m_pty->start())) {
            m_error = QStringLiteral("cannot start socat");
            return false;
        }
        args << QStringLiteral("--rtu") << m_pty->b();
    } else {
        // The port is 0 on the first start and the reported one afterwards.
        args << QStringLiteral("--tcp") << QString::number(m_tcpPort);
    }
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(PeerProcess::simulator(), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // An incomplete line stays buffered until the rest has arrived.
        while (m_process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            if (m_rtu && line == QLatin1String("ready"))
                return true;
            if (!m_rtu && line.startsWith(QLatin1String("port="))) {
                m_tcpPort = line.mid(5).toInt();
                return m_tcpPort > 0;
            }
        }
        if (m_process.state() != QProcess::Running)
            break;
        // Returns early when output arrives; the 200 ms limit lets the loop look at the deadline
        // and the process state again.
        m_process.waitForReadyRead(200);
    }
    m_error = QStringLiteral("polvane-sim did not come up");
    kill();
    return false;
}

bool SoakSlave::restart()
{
    kill();
    return start();
}

void SoakSlave::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // The process object can be started again only once the old process has ended.
    m_process.waitForFinished(5000);
}

} // namespace soak
