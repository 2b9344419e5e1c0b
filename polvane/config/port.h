#pragma once

#include "serveritem.h"

#include <QChar>

#include <atomic>

struct _modbus;
typedef struct _modbus modbus_t;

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

    // Time-outs in milliseconds. Setting one hands it to an open connection at once, so
    // reading one gives what the open connection has; safe from any thread.
    int responseTimeout() const;
    void setResponseTimeout(int ms);
    int byteTimeout() const;
    void setByteTimeout(int ms);

    // The open Modbus connection, or nullptr while the port is closed. Safe to ask from
    // any thread; the connection itself is used by one thread at a time.
    modbus_t *connection() const { return m_connection.load(std::memory_order_acquire); }
    bool isOpen() const { return connection() != nullptr; }

    // Opens the link from the current attributes; false with the reason in the
    // state text. Opening an open port fails and keeps the connection.
    bool open();
    void close();
    void flush();
    // Opens the port unless it is open and usable; a connection that failed at the
    // link level is closed first, so that a slave that restarted is reached again.
    bool ensureOpen();
    // Called after every exchange with its error number: a link-level failure marks
    // the connection for reopening.
    void noteExchangeError(int errnum);

    // The first device with this slave address, in tree order, or nullptr.
    Device *deviceByAddress(int address) const;

    // Replies that came after their request had timed out on this serial line (since the
    // port was made); safe to read from any thread.
    int lateReplies() const { return m_lateReplies.load(std::memory_order_relaxed); }
    // The largest lateness seen, in milliseconds: the guard after time-outs covers it, also
    // after the port is opened again.
    int largestLateness() const { return m_largestLateness.load(std::memory_order_relaxed); }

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

    void applyTimeouts();
    // The state text of a failed connect with the library's error number.
    QString connectErrorText(int code) const;
    // Called by the Modbus layer in the thread doing the exchange.
    static void lateReplyHook(modbus_t *ctx, void *port, int slave, int latenessMs);

    std::atomic<modbus_t *> m_connection{nullptr};
    // Set by the thread using the connection, read by whoever opens the port next.
    std::atomic<bool> m_linkLost{false};
    std::atomic<int> m_lateReplies{0};
    std::atomic<int> m_largestLateness{0};
    std::atomic<int> m_responseTimeout{150};
    std::atomic<int> m_byteTimeout{35};
    QString m_serialName;
    QString m_ipAddress;
    QChar m_parity;
};
