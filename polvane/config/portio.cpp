// The port's Modbus link: opening, closing, flushing and the time-outs.

#include "port.h"

#include "frame/debuglog.h"
#include "modbus/modbuslogger.h"

#include "modbusext/modbusext.h"
#include "serialenum/serialdeviceenumerator.h"

#include <QThread>

#include <cerrno>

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

bool Port::open()
{
    if (isOpen()) {
        const QString text = tr("port '%1' already opened").arg(name());
        setStateText(text);
        PV_ERR(text);
        return false;
    }

    modbus_t *connection = nullptr;
    if (portType() == ModbusTcp) {
        const QString address = ipAddress();
        QString host = address;
        int tcpPort = 502;
        const qsizetype colon = address.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host = address.left(colon);
            tcpPort = address.section(QLatin1Char(':'), 1, 2).toInt();
        }
        connection = modbusext::modbus_new_tcp(host.toLocal8Bit().constData(), tcpPort);
        if (!connection) {
            const QString text = tr("fail create port for '%1'").arg(address);
            setStateText(text);
            PV_ERR(text);
            return false;
        }
    } else {
        const QString serial = serialName();
        // A fresh look at the machine's ports: this may run in a worker thread.
        if (!SerialDeviceEnumerator::scan().contains(serial)) {
            const QString text = tr("not such device '%1'").arg(serial);
            setStateText(text);
            setStateCode(StateConfigError);
            PV_INFO(text);
            return false;
        }
        connection = modbusext::modbus_new_rtu(deviceName(serial).toLocal8Bit().constData(), baudrate(),
                                               parity().toLatin1(), databits(), stopbits());
        if (!connection) {
            const QString text = tr("fail create port for '%1'").arg(serial);
            setStateText(text);
            PV_ERR(text);
            return false;
        }
    }

    if (modbusext::modbus_connect(connection) != 0) {
        const int code = errno;
        modbusext::modbus_close(connection);
        modbusext::modbus_free(connection);
        const QString text = connectErrorText(code);
        setStateText(text);
        // Failures of the line or of the machine, not of the configuration or the peer:
        // the port shows them as its own error.
        if (code == EBUSY || code == EMFILE || code == ENFILE || (code == EINVAL && portType() != ModbusTcp))
            setStateCode(StatePortError);
        PV_ERR(QStringLiteral("port '%1', mbrc=%2, modbus_connect error: %3").arg(path()).arg(code).arg(text));
        return false;
    }

    PV_INFO(QStringLiteral("port '%1', opened").arg(path()));
    setStateText(QString());
    setStateCode(StateOk);
    modbus_set_rx_dbg_handler(connection, &ModbusLogger::rxHook);
    modbus_set_tx_dbg_handler(connection, &ModbusLogger::txHook);
    modbusext::modbus_set_late_reply_handler(connection, &Port::lateReplyHook, this);
    modbusext::modbus_set_late_reply_guard(connection, largestLateness());
    m_connection.store(connection, std::memory_order_release);
    applyTimeouts();
    QThread::msleep(30);
    flush();
    return true;
}

QString Port::connectErrorText(int code) const
{
    const QString reason = QString::fromLocal8Bit(modbusext::modbus_strerror(code));
    if (portType() == ModbusTcp) {
        if (code == EMFILE || code == ENFILE)
            return tr("no file descriptor left for port '%1': %2").arg(name(), reason);
        return reason;
    }
    switch (code) {
    case EBUSY:
        return tr("serial line '%1' is busy: another port or program has it open").arg(serialName());
    case EMFILE:
    case ENFILE:
        return tr("no file descriptor left for serial line '%1': %2").arg(serialName(), reason);
    case EINVAL:
        return tr("serial line '%1' does not take %2 baud, %3 data bits, parity %4, %5 stop bits")
            .arg(serialName())
            .arg(baudrate())
            .arg(databits())
            .arg(parity())
            .arg(stopbits());
    default:
        return reason;
    }
}

void Port::lateReplyHook(modbus_t *, void *user, int slave, int latenessMs)
{
    auto *port = static_cast<Port *>(user);
    port->m_lateReplies.fetch_add(1, std::memory_order_relaxed);
    int largest = port->m_largestLateness.load(std::memory_order_relaxed);
    while (latenessMs > largest
           && !port->m_largestLateness.compare_exchange_weak(largest, latenessMs, std::memory_order_relaxed)) {
    }
    PV_ERR(QStringLiteral("port '%1', late reply from slave %2: %3 ms after its request (response time-out %4 ms); "
                          "replies up to %5 ms late are waited out from now on")
               .arg(port->path())
               .arg(slave)
               .arg(latenessMs)
               .arg(port->m_responseTimeout.load(std::memory_order_relaxed))
               .arg(port->largestLateness()));
}

void Port::close()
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

void Port::flush()
{
    if (modbus_t *ctx = connection())
        modbusext::modbus_flush(ctx);
}

void Port::applyTimeouts()
{
    modbus_t *ctx = connection();
    if (timeoutOf(ctx, &modbusext::modbus_get_response_timeout, m_responseTimeout.load()) != m_responseTimeout.load())
        handTimeout(ctx, &modbusext::modbus_set_response_timeout, m_responseTimeout.load());
    if (timeoutOf(ctx, &modbusext::modbus_get_byte_timeout, m_byteTimeout.load()) != m_byteTimeout.load())
        handTimeout(ctx, &modbusext::modbus_set_byte_timeout, m_byteTimeout.load());
}

// The stored value is what the open connection has: the setters hand it over at once and
// open() does on connecting. Reading it never touches the connection, which a worker
// thread may be closing at the same moment.
int Port::responseTimeout() const
{
    return m_responseTimeout.load();
}

void Port::setResponseTimeout(int ms)
{
    m_responseTimeout.store(ms, std::memory_order_relaxed);
    handTimeout(connection(), &modbusext::modbus_set_response_timeout, ms);
}

int Port::byteTimeout() const
{
    return m_byteTimeout.load();
}

void Port::setByteTimeout(int ms)
{
    m_byteTimeout.store(ms, std::memory_order_relaxed);
    handTimeout(connection(), &modbusext::modbus_set_byte_timeout, ms);
}

void Port::noteExchangeError(int errnum)
{
    if (connection() && modbusext::isLinkError(errnum)) {
        PV_ERR(QStringLiteral("port '%1', link lost: %2; it is opened again for the next request")
                   .arg(path(), QString::fromLocal8Bit(modbusext::modbus_strerror(errnum))));
        m_linkLost = true;
    }
}

bool Port::ensureOpen()
{
    // A connection that failed at the link level can never work again: it is kept
    // until now so that the failed exchange's frames could still be read.
    if (connection() && m_linkLost)
        close();
    return connection() ? true : open();
}
