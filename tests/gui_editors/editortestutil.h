#pragma once
// What the property page tests share: a configuration tree in the program's model,
// the slaves the pages test against, and waiting for a page's test to end.

#include "editors/livetest.h"
#include "peerprocess.h"

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "models/servermodel.h"

#include <QSignalSpy>
#include <QTest>

namespace editortest {

// Waits until the test a page started has ended and its result was shown.
inline bool waitForTest(LiveTest *test, int timeoutMs = 15000)
{
    if (!test->isBusy())
        return false;
    QSignalSpy finished(test->task(), &BackgroundTask::finished);
    return finished.wait(timeoutMs);
}

inline Port *addPort(ServerModel &model, const QString &name)
{
    auto *port = static_cast<Port *>(model.addPort(name));
    port->setEnabled(true, false);
    return port;
}

inline Device *addDevice(ServerModel &model, Port *port, const QString &name, int address)
{
    auto *device = static_cast<Device *>(model.addChild(port, name));
    device->setAddress(address);
    device->setEnabled(true, false);
    return device;
}

// A slave on loopback TCP: pymodbus (args: --hr 0=42 ...) or our simulator (args:
// --set "hr 0 = 42", --fault ...). Ends with the object.
class TcpSlave
{
public:
    bool startPymodbus(const QStringList &args)
    {
        return m_peer.start(PeerProcess::python(),
                            QStringList{PeerProcess::pymodbusSlave(), QStringLiteral("--tcp"), QStringLiteral("0"),
                                        QStringLiteral("--max-seconds"), QStringLiteral("120")}
                                + args,
                            QStringLiteral("port="));
    }
    bool startSim(const QStringList &args)
    {
        return m_peer.start(PeerProcess::simulator(),
                            QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"),
                                        QStringLiteral("120")}
                                + args,
                            QStringLiteral("port="));
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_peer.tcpPort()); }
    QString errorOutput() { return m_peer.errorOutput(); }

private:
    PeerProcess m_peer;
};

} // namespace editortest
