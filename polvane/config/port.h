#pragma once

#include "serveritem.h"

#include <QChar>

#include <atomic>
#include <memory>

class Device;

// One Modbus link: a serial line spoken in RTU or a TCP connection. It keeps the
// serial attributes and the TCP address whatever its type; only those of the
// current type are used when the link is opened. Its children are devices.
class Port : public ServerItem
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Port)
    Q_PROPERTY(QVariant port_type READ portTypeProperty WRITE setPortTypeProperty)
    Q_PROPERTY(QVariant serial_name READ serialNameProperty WRITE setSerialNameProperty)
    Q_PROPERTY(QVariant baudrate READ baudrateProperty WRITE setBaudrateProperty)
    Q_PROPERTY(QVariant parity READ parityProperty WRITE setParityProperty)
    Q_PROPERTY(QVariant stopbits READ stopbitsProperty WRITE setStopbitsProperty)
    Q_PROPERTY(QVariant databits READ databitsProperty WRITE setDatabitsProperty)
    Q_PROPERTY(QVariant ip_address READ ipAddressProperty WRITE setIpAddressProperty)

public:
    enum PortType { ModbusRtu = 0, ModbusTcp = 1 };

    explicit Port(ServerItem *parent);
    ~Port() override;

    QList<Tag *> tags() const override;
    QList<Tag *> activeTags() const override;
    QString path() const override;
    bool load(const QVariantMap &object) override;
    QVariantMap save() const override;
    // save() without the "devices" member, for writers that take the devices one by one.
    QVariantMap saveAttributes() const;
    int type() const override { return PortKind; }
    ServerItem *createChild() override;

    // "MODBUS_RTU" / "MODBUS_TCP"; an empty name for any other number.
    static QString portTypeName(int type);
    // "MODBUS_TCP" -> 1, anything else -> 0.
    static int portTypeFromName(const QString &name);

    int portType() const;
    void setPortType(int type);
    QString serialName() const;
    void setSerialName(const QString &name);
    int baudrate() const;
    void setBaudrate(int baudrate);
    QChar parity() const;
    void setParity(QChar parity);
    int stopbits() const;
    void setStopbits(int stopbits);
    int databits() const;
    void setDatabits(int databits);
    // Host, optionally followed by ":" and the TCP port.
    QString ipAddress() const;
    void setIpAddress(const QString &address);

    // Time-outs in milliseconds. Setting one hands it to the port's link, which gives it to
    // an open connection at once; safe from any thread.
    int responseTimeout() const;
    void setResponseTimeout(int ms);
    int byteTimeout() const;
    void setByteTimeout(int ms);

    // The Modbus layer's side of the port (modbus/portlink.h): it owns the connection and
    // makes the exchanges. Made by that layer on first use, owned by the port from then on
    // and ended with it.
    class Link
    {
    public:
        virtual ~Link() = default;
        // Safe from any thread.
        virtual bool isOpen() const = 0;
        // The port's time-outs changed; called in the thread that changed them.
        virtual void timeoutsChanged() = 0;
        // The serial line's name changed: an open link moves to the new line.
        virtual void serialNameChanged() = 0;
    };
    // The link, or nullptr while none was made; any thread.
    Link *link() const { return m_link.load(std::memory_order_acquire); }
    // Installs `link` unless the port has one already; returns the link in force.
    Link *installLink(std::unique_ptr<Link> link);

    // Whether the link holds an open connection; any thread.
    bool isOpen() const;

    // The first device with this slave address, in tree order, or nullptr.
    Device *deviceByAddress(int address) const;

    // Replies that came after their request had timed out on this serial line (since the
    // port was made), as the link reports them; safe to read from any thread.
    int lateReplies() const { return m_lateReplies.load(std::memory_order_relaxed); }
    // The largest lateness seen, in milliseconds: the guard after time-outs covers it, also
    // after the port is opened again.
    int largestLateness() const { return m_largestLateness.load(std::memory_order_relaxed); }
    // Counts a late reply of `latenessMs`; called by the link in the thread doing the exchange.
    void noteLateReply(int latenessMs);

private:
    QVariant portTypeProperty() const { return intProperty(AttrPortType); }
    void setPortTypeProperty(const QVariant &value) { setIntProperty(AttrPortType, value); }
    QVariant serialNameProperty() const { return attributeProperty(AttrSerialName, m_serialName); }
    void setSerialNameProperty(const QVariant &value) { setTextProperty(AttrSerialName, m_serialName, value); }
    QVariant baudrateProperty() const { return intProperty(AttrBaudrate); }
    void setBaudrateProperty(const QVariant &value) { setIntProperty(AttrBaudrate, value); }
    QVariant parityProperty() const { return attributeProperty(AttrParity, m_parity); }
    void setParityProperty(const QVariant &value);
    QVariant stopbitsProperty() const { return intProperty(AttrStopbits); }
    void setStopbitsProperty(const QVariant &value) { setIntProperty(AttrStopbits, value); }
    QVariant databitsProperty() const { return intProperty(AttrDatabits); }
    void setDatabitsProperty(const QVariant &value) { setIntProperty(AttrDatabits, value); }
    QVariant ipAddressProperty() const { return attributeProperty(AttrIpAddress, m_ipAddress); }
    void setIpAddressProperty(const QVariant &value) { setTextProperty(AttrIpAddress, m_ipAddress, value); }

    std::atomic<Link *> m_link{nullptr};
    std::atomic<int> m_lateReplies{0};
    std::atomic<int> m_largestLateness{0};
    std::atomic<int> m_responseTimeout{150};
    std::atomic<int> m_byteTimeout{35};
    QString m_serialName;
    QString m_ipAddress;
    QChar m_parity;
};
