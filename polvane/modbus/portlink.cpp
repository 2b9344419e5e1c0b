// The port's Modbus link: opening, closing, flushing and the time-outs.

#include "portlink.h"

#include "frame/debuglog.h"
#include "modbus/modbuslogger.h"

#include "modbusext/modbusext.h"
#include "serialenum/serialdeviceenumerator.h"

#include <QThread>

#include <cerrno>
#include <memory>

namespace {

void toPair(int ms, uint32_t *sec, uint32_t *usec)
{
    const int value = qMax(0, ms);
    *sec = static_cast<uint32_t>(value / 1000);
    *usec = static_cast<uint32_t>(value % 1000) * 1000;
}

int fromPair(uint32_t sec, uint32_t usec)
{
    return static_cast<int>(usec / 1000 + sec * 1000);
}

// The serial name as the library opens it: the Windows rule for COM ports above 9
// is kept; Linux names (ttyS0, ttyUSB1, paths) never meet it.
QString deviceName(const QString &serialName)
{
    bool ok = false;
    const int number = serialName.mid(3).toInt(&ok);
    if (serialName.size() > 3 && ok && number > 9)
        return QStringLiteral("\\\\.\\") + serialName;
    return SerialDeviceEnumerator::devicePath(serialName);
}

using GetTimeout = int (*)(modbus_t *, uint32_t *, uint32_t *);
using SetTimeout = int (*)(modbus_t *, uint32_t, uint32_t);

// What an open connection has, else the stored value.
int timeoutOf(modbus_t *connection, GetTimeout get, int stored)
{
    uint32_t sec = 0, usec = 0;
    if (connection && get(connection, &sec, &usec) == 0)
        return fromPair(sec, usec);
    return stored;
}

// Hands a time-out to an open connection at once.
void handTimeout(modbus_t *connection, SetTimeout set, int ms)
{
    if (!connection)
        return;
    uint32_t sec = 0, usec = 0;
    toPair(ms, &sec, &usec);
    set(connection, sec, usec);
}


} // namespace

PortLink &PortLink::of(Port *port)
{
    Q_ASSERT(port);
    if (Port::Link *link = port->link())
        return *static_cast<PortLink *>(link);
    return *static_cast<PortLink *>(port->installLink(std::make_unique<PortLink>(port)));
}

PortLink::PortLink(Port *port)
    : m_port(port)
{
}

PortLink::~PortLink()
{
    close();
}

bool PortLink::open()
{
    Port *const port = m_port;
    if (isOpen()) {
        const QString text = Port::tr("port '%1' already opened").arg(port->name());
        port->setStateText(text);
        PV_ERR(text);
        return false;
    }

    modbus_t *connection = newContext();
    if (!connection)
        return false;

    if (modbusext::modbus_connect(connection) != 0) {
        const int code = errno;
        modbusext::modbus_close(connection);
        modbusext::modbus_free(connection);
        if (code == ECANCELED) {
            // A stop cut the connect short: it says nothing about the port.
            errno = code;
            return false;
        }
        const QString text = connectErrorText(code);
        port->setStateText(text);
        // Failures of the line or of the machine, not of the configuration or the peer:
        // the port shows them as its own error.
        if (code == EBUSY || code == EMFILE || code == ENFILE
            || (code == EINVAL && port->portType() != Port::ModbusTcp))
            port->setStateCode(ServerItem::StatePortError);
        PV_ERR(QStringLiteral("port '%1', mbrc=%2, modbus_connect error: %3").arg(port->path()).arg(code).arg(text));
        return false;
    }

    PV_INFO(QStringLiteral("port '%1', opened").arg(port->path()));
    port->setStateText(QString());
    port->setStateCode(ServerItem::StateOk);
    modbus_set_rx_dbg_handler(connection, &ModbusLogger::rxHook);
    modbus_set_tx_dbg_handler(connection, &ModbusLogger::txHook);
    modbusext::setLateReplyHandler(connection, &PortLink::lateReplyHook, this);
    modbusext::setLateReplyGuard(connection, port->largestLateness());
    m_connection.store(connection, std::memory_order_release);
    timeoutsChanged();
    QThread::msleep(30);
    flush();
    return true;
}

// A context for the port's current type and attributes; nullptr with the reason in the
// port's state.
modbus_t *PortLink::newContext()
{
    Port *const port = m_port;
    modbus_t *connection = nullptr;
    if (port->portType() == Port::ModbusTcp) {
        const QString address = port->ipAddress();
        QString host = address;
        int tcpPort = 502;
        const qsizetype colon = address.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host = address.left(colon);
            tcpPort = address.section(QLatin1Char(':'), 1, 2).toInt();
        }
        connection = modbusext::modbus_new_tcp(host.toLocal8Bit().constData(), tcpPort);
        if (!connection) {
            const QString text = Port::tr("fail create port for '%1'").arg(address);
            port->setStateText(text);
            PV_ERR(text);
            return nullptr;
        }
    } else {
        const QString serial = port->serialName();
        // A fresh look at the machine's ports: this may run in a worker thread.
        if (!SerialDeviceEnumerator::scan().contains(serial)) {
            const QString text = Port::tr("not such device '%1'").arg(serial);
            port->setStateText(text);
            port->setStateCode(ServerItem::StateConfigError);
            PV_INFO(text);
            return nullptr;
        }
        connection = modbusext::modbus_new_rtu(deviceName(serial).toLocal8Bit().constData(), port->baudrate(),
                                               port->parity().toLatin1(), port->databits(), port->stopbits());
        if (!connection) {
            const QString text = Port::tr("fail create port for '%1'").arg(serial);
            port->setStateText(text);
            PV_ERR(text);
            return nullptr;
        }
    }
    return connection;
}

QString PortLink::connectErrorText(int code) const
{
    const Port *const port = m_port;
    const QString reason = QString::fromLocal8Bit(modbusext::modbus_strerror(code));
    if (port->portType() == Port::ModbusTcp) {
        if (code == EMFILE || code == ENFILE)
            return Port::tr("no file descriptor left for port '%1': %2").arg(port->name(), reason);
        return reason;
    }
    switch (code) {
    case EBUSY:
        return Port::tr("serial line '%1' is busy: another port or program has it open").arg(port->serialName());
    case EMFILE:
    case ENFILE:
        return Port::tr("no file descriptor left for serial line '%1': %2").arg(port->serialName(), reason);
    case EINVAL:
        return Port::tr("serial line '%1' does not take %2 baud, %3 data bits, parity %4, %5 stop bits")
            .arg(port->serialName())
            .arg(port->baudrate())
            .arg(port->databits())
            .arg(port->parity())
            .arg(port->stopbits());
    default:
        return reason;
    }
}

void PortLink::lateReplyHook(modbus_t *, void *user, int slave, int latenessMs)
{
    Port *const port = static_cast<PortLink *>(user)->m_port;
    port->noteLateReply(latenessMs);
    PV_ERR(QStringLiteral("port '%1', late reply from slave %2: %3 ms after its request (response time-out %4 ms); "
                          "replies up to %5 ms late are waited out from now on")
               .arg(port->path())
               .arg(slave)
               .arg(latenessMs)
               .arg(port->responseTimeout())
               .arg(port->largestLateness()));
}

void PortLink::close()
{
    modbus_t *connection = m_connection.exchange(nullptr, std::memory_order_acq_rel);
    if (!connection)
        return;
    m_linkLost = false;
    modbus_clear_txrx_bufs(connection);
    modbusext::modbus_flush(connection);
    modbusext::modbus_close(connection);
    modbusext::modbus_free(connection);
}

void PortLink::flush()
{
    if (modbus_t *ctx = connection())
        modbusext::modbus_flush(ctx);
}

// Hands the port's time-outs to an open connection, those that differ only.
void PortLink::timeoutsChanged()
{
    modbus_t *ctx = connection();
    const int response = m_port->responseTimeout();
    const int byte = m_port->byteTimeout();
    if (timeoutOf(ctx, &modbusext::modbus_get_response_timeout, response) != response)
        handTimeout(ctx, &modbusext::modbus_set_response_timeout, response);
    if (timeoutOf(ctx, &modbusext::modbus_get_byte_timeout, byte) != byte)
        handTimeout(ctx, &modbusext::modbus_set_byte_timeout, byte);
}

void PortLink::serialNameChanged()
{
    if (isOpen()) {
        close();
        open();
    }
}

void PortLink::noteExchangeError(int errnum)
{
    if (connection() && modbusext::isLinkError(errnum)) {
        PV_ERR(QStringLiteral("port '%1', link lost: %2; it is opened again for the next request")
                   .arg(m_port->path(), QString::fromLocal8Bit(modbusext::modbus_strerror(errnum))));
        m_linkLost = true;
    }
}

bool PortLink::ensureOpen()
{
    // A connection that failed at the link level can never work again: it is kept
    // until now so that the failed exchange's frames could still be read.
    if (connection() && m_linkLost)
        close();
    return connection() ? true : open();
}
