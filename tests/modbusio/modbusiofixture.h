#pragma once
// A small configuration tree (one port, one device, tags added by each test) and the
// slaves it talks to, shared by the Modbus I/O tests.

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "peerprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace modbusio {

// The slave address used by every test slave.
constexpr int kSlave = 5;

struct Tree
{
    Server root;
    Port *port = nullptr;
    Device *device = nullptr;

    Tree()
    {
        port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
        device = static_cast<Device *>(port->addChild(QStringLiteral("D"), -1));
        device->setAddress(kSlave);
    }

    void useTcp(const QString &address)
    {
        port->setPortType(Port::ModbusTcp);
        port->setIpAddress(address);
    }

    void useTcp(int tcpPort) { useTcp(QStringLiteral("127.0.0.1:%1").arg(tcpPort)); }

    // The line must be listed in POLVANE_SERIAL_PORTS (see listSerialLine) to open.
    void useRtu(const QString &path)
    {
        port->setPortType(Port::ModbusRtu);
        port->setSerialName(path);
        port->setBaudrate(19200);
        port->setParity(QLatin1Char('N'));
        port->setDatabits(8);
        port->setStopbits(1);
    }

    Tag *addTag(const QString &name, int deviceType, const QString &address, int readFunction = 0,
                int writeFunction = 0, int access = Tag::ReadWrite)
    {
        auto *tag = static_cast<Tag *>(device->addChild(name, -1));
        tag->setDeviceType(deviceType);
        tag->setAddressText(address);
        tag->setReadFunction(readFunction);
        tag->setWriteFunction(writeFunction);
        tag->setAccess(access);
        tag->setRequestDelay(0);
        return tag;
    }
};

// Makes a virtual serial line one of the machine's ports, as the enumerator sees them.
inline void listSerialLine(const QString &path)
{
    qputenv("POLVANE_SERIAL_PORTS", path.toLocal8Bit());
}

// A slave on TCP (loopback) or on one end of a socat pty pair, whose other end is
// line(). Ends with the object.
class Slave
{
public:
    bool startSim(bool tcp, const QStringList &args, int tcpPort = 0)
    {
        QStringList all{QStringLiteral("--max-seconds"), QStringLiteral("120"), QStringLiteral("--slave"),
                        QString::number(kSlave)};
        if (!prepare(tcp, &all, tcpPort))
            return false;
        return m_peer.start(PeerProcess::simulator(), all + args,
                            tcp ? QStringLiteral("port=") : QStringLiteral("ready"));
    }

    bool startPymodbus(bool tcp, const QStringList &args)
    {
        QStringList all{PeerProcess::pymodbusSlave(), QStringLiteral("--max-seconds"), QStringLiteral("120"),
                        QStringLiteral("--unit"), QString::number(kSlave)};
        if (!prepare(tcp, &all, 0))
            return false;
        return m_peer.start(PeerProcess::python(), all + args,
                            tcp ? QStringLiteral("port=") : QStringLiteral("ready"));
    }

    // Ends the slave; a serial line stays, so that a slave started again takes it.
    void stop() { m_peer.stop(); }
    int tcpPort() const { return m_peer.tcpPort(); }
    QString line() const { return m_pty.a(); }
    QString errorOutput() { return m_peer.errorOutput(); }

private:
    bool prepare(bool tcp, QStringList *args, int tcpPort)
    {
        if (tcp) {
            *args << QStringLiteral("--tcp") << QString::number(tcpPort);
            return true;
        }
        if (!m_ptyStarted && !m_pty.start())
            return false;
        m_ptyStarted = true;
        *args << QStringLiteral("--rtu") << m_pty.b();
        return true;
    }

    PtyPair m_pty;
    bool m_ptyStarted = false;
    PeerProcess m_peer;
};

} // namespace modbusio
