#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class PtyPair;

namespace soak {

struct PortInfo;

// One port's polvane-sim: on loopback TCP (the port it picked first is kept across
// restarts) or on the far end of a socat pty pair. Killed, not asked, when restarted.
class SoakSlave
{
public:
    SoakSlave(const PortInfo &port, const QStringList &faults, int maxSeconds);
    ~SoakSlave();
    Q_DISABLE_COPY_MOVE(SoakSlave)

    // Starts the simulator and waits until it listens or has the line open.
    bool start();
    // SIGKILL, then start() again with the same port or line.
    bool restart();
    // TCP: the simulator's port; RTU: the pty end polvane opens.
    int tcpPort() const { return m_tcpPort; }
    QString serialName() const;
    QString errorText() const { return m_error; }

private:
    void kill();

    QStringList m_args;
    bool m_rtu = false;
    int m_tcpPort = 0;
    std::unique_ptr<PtyPair> m_pty;
    bool m_ptyStarted = false;
    QProcess m_process;
    QString m_error;
};

} // namespace soak
