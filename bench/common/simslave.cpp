/*
 * Runs the simulator as a child process, learns its port from a "port=" line on its standard
 * output, and ends the process on destruction.
 */
#include "simslave.h"

#include <QElapsedTimer>
#include <QStringList>

bool SimSlave::start(bool pinned)
{
    QStringList args{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"),
                     QStringLiteral("900")};
    const QString sim = QStringLiteral(POLVANE_BIN_DIR "/polvane-sim" POLVANE_EXE_SUFFIX);
    if (pinned) {
        // Prepending builds the command backwards: the result is taskset -c 0, the simulator, then
        // its own arguments.
        args.prepend(sim);
        args.prepend(QStringLiteral("0"));
        args.prepend(QStringLiteral("-c"));
        m_process.start(QStringLiteral("taskset"), args);
    } else {
        m_process.start(sim, args);
    }
    if (!m_process.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        // Takes complete lines only, so a port number still being written is not cut short.
        while (m_process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("port="))) {
                m_port = line.mid(5).toInt();
                return m_port > 0;
            }
        }
        if (m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(500);
    }
    return false;
}

SimSlave::~SimSlave()
{
    m_process.terminate();
    // Asks first and kills after 3 seconds without an exit.
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(3000);
}
