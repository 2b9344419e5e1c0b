#pragma once

#include <QProcess>

// A polvane-sim slave on a loopback TCP port of its own choosing, for the benchmarks;
// ended when this object goes.
class SimSlave
{
public:
    SimSlave() = default;
    ~SimSlave();
    Q_DISABLE_COPY_MOVE(SimSlave)

    // Starts the simulator (pinned to core 0 with taskset when asked) and waits for the
    // port it reports. False when it does not come up.
    bool start(bool pinned = false);
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = -1;
};
