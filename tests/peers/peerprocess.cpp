/*
 * Drives a child process with QProcess's blocking calls, so no event loop has to run. start()
 * reads output line by line until one contains the expected text and keeps that line, from which
 * tcpPort() later extracts the number. PtyPair uses the same mechanism to run socat.
 */
#include "peerprocess.h"

#include <QDeadlineTimer>
#include <QFileInfo>

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString &program, const QStringList &args,
                        const QString &readyPrefix, int timeoutMs)
{
    stop();
    // After a failed start no old line remains, so tcpPort() gives -1.
    m_readyLine.clear();
    m_process.setProgram(program);
    m_process.setArguments(args);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    // Counts from here, after the wait for the launch, which has its own timeoutMs.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Empties the buffer before waiting again; a ready line already received might otherwise
        // go unseen until more output came.
        while (m_process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            if (line.contains(readyPrefix)) {
                m_readyLine = line;
                return true;
            }
        }
        // Checked after reading, so the last lines of a process that has ended still count.
        if (m_process.state() != QProcess::Running)
            break;
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    stop();
    return false;
}

void PeerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool PeerProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

int PeerProcess::tcpPort() const
{
    const int at = m_readyLine.indexOf(QLatin1String("port="));
    if (at < 0)
        return -1;
    bool ok = false;
    // "port=5020 unit=1" gives 5020; "port=5020," isn't a number and gives -1.
    const int port = m_readyLine.mid(at + 5).section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? port : -1;
}

QString PeerProcess::errorOutput()
{
    // Reading consumes the buffer, so a second call returns only newer output.
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}

QString PeerProcess::python()
{
    // Debian's interpreter carries pymodbus; another python3 may come first on PATH.
    return QStringLiteral("/usr/bin/python3");
}

QString PeerProcess::pymodbusSlave()
{
    return QStringLiteral(POLVANE_SOURCE_DIR "/tests/peers/pymodbus_slave.py");
}

QString PeerProcess::simulator()
{
    return QStringLiteral(POLVANE_BIN_DIR "/polvane-sim" POLVANE_EXE_SUFFIX);
}

bool PtyPair::start()
{
    if (!m_dir.isValid())
        return false;
    // socat reports on stderr; it starts copying once both ends and links exist.
    QStringList args{QStringLiteral("-d"), QStringLiteral("-d"),
                     QStringLiteral("pty,raw,echo=0,link=") + a(),
                     QStringLiteral("pty,raw,echo=0,link=") + b()};
    // Must precede start(), which searches standard output only.
    m_socat.mergeErrorOutput();
    if (!m_socat.start(QStringLiteral("socat"), args, QStringLiteral("starting data transfer loop"), 10000))
        return false;
    return QFileInfo::exists(a()) && QFileInfo::exists(b());
}

QString PtyPair::a() const
{
    return m_dir.filePath(QStringLiteral("a"));
}

QString PtyPair::b() const
{
    return m_dir.filePath(QStringLiteral("b"));
}
