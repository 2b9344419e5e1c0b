#pragma once
// Peers of the integration tests, run as child processes: each waits for its peer to say it
// is ready (by reading the peer's output, never by sleeping) and ends it when destroyed.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess();
    Q_DISABLE_COPY_MOVE(PeerProcess)

    // Starts program and waits up to timeoutMs for a line of its standard output that
    // contains readyPrefix. Returns false (and ends the process) when none comes.
    bool start(const QString &program, const QStringList &args, const QString &readyPrefix,
               int timeoutMs = 15000);
    // Ends the process: SIGTERM, then SIGKILL when it does not go within two seconds.
    void stop();
    bool isRunning() const;
    // Reads stderr together with stdout (for peers that report readiness on stderr).
    void mergeErrorOutput() { m_process.setProcessChannelMode(QProcess::MergedChannels); }

    // The ready line, and the number after "port=" in it (-1 when there is none).
    QString readyLine() const { return m_readyLine; }
    int tcpPort() const;
    // Everything the process wrote to stderr so far (for failure messages).
    QString errorOutput();

    static QString python();
    static QString pymodbusSlave();
    static QString simulator();

private:
    QProcess m_process;
    QString m_readyLine;
};

// Two linked pseudo terminals made by socat; a() and b() are the paths of the links.
class PtyPair
{
public:
    PtyPair() = default;
    ~PtyPair() = default;
    Q_DISABLE_COPY_MOVE(PtyPair)

    bool start();
    void stop() { m_socat.stop(); }
    QString a() const;
    QString b() const;

private:
    QTemporaryDir m_dir;
    PeerProcess m_socat;
};
