// The tag's Modbus operations: read and decode, encode and write, with the tag's
// traffic and error lines.

#include "device.h"
#include "port.h"
#include "tag.h"
#include "tagcodec.h"

#include "frame/debuglog.h"
#include "modbus/hexbytes.h"

#include "modbusext/modbusext.h"

#include <QThread>
#include <QTime>

#include <atomic>

namespace {

std::atomic<int> s_loggingMode{0};

enum Direction { Tx, Rx };

// "hh:mm:ss.zzz TX(t1/t2): bytes" from the port's record of the last frame in one
// direction; empty when there is none.
QString trafficLine(const Port *port, Direction direction)
{
    modbus_t *ctx = port ? port->connection() : nullptr;
    if (!ctx)
        return QString();
    const modbus_msg_t msg = direction == Tx ? modbus_get_tx_msg(ctx) : modbus_get_rx_msg(ctx);
    if (msg.length == 0)
        return QString();
    uint32_t sec = 0, usec1 = 0, usec2 = 0;
    modbus_get_response_time1(ctx, &sec, &usec1);
    modbus_get_response_time2(ctx, &sec, &usec2);
    const int length = static_cast<int>(qMin<uint32_t>(msg.length, sizeof msg.data));
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ')
        + (direction == Tx ? QLatin1String("TX") : QLatin1String("RX")) + QLatin1Char('(')
        + QString::number(usec1 / 1000) + QLatin1Char('/') + QString::number(usec2 / 1000)
        + QLatin1String("): ") + hexBytes(msg.data, length);
}

} // namespace

int Tag::loggingMode()
{
    return s_loggingMode.load(std::memory_order_relaxed);
}

void Tag::setLoggingMode(int mode)
{
    s_loggingMode.store(mode, std::memory_order_relaxed);
}

TagCodec::Layout Tag::layout() const
{
    TagCodec::Layout layout;
    layout.deviceType = deviceType();
    layout.byteOrderEnabled = isByteOrderEnabled();
    // The string is only looked up when it applies: every poll builds a layout.
    if (layout.byteOrderEnabled)
        layout.byteOrder = byteOrder();
    layout.bitExtraction = useBitExtraction();
    layout.firstBit = firstBit();
    layout.lastBit = lastBit();
    return layout;
}

QVariant Tag::read()
{
    Device *dev = device();
    int error = 0;
    int code = StateConfigError;
    QString txLine, rxLine;
    const bool readable = accessAllowsRead(access());
    if (readable && dev) {
        if (requestDelay() > 0)
            QThread::msleep(static_cast<unsigned long>(requestDelay()));
        setValue(QVariant());
        QByteArray raw;
        code = dev->read(path(), static_cast<int>(address()), readFunction(), deviceType(), raw, error);
        if (code != StateOk)
            PV_INFO(QStringLiteral("error = %1").arg(code));
        setResponseTime(dev->responseTime());
        const bool logging = loggingMode() == 0 || code != StateOk;
        if (logging && (code == StateOk || code == StateModbusError || code == StateTimeout)) {
            txLine = trafficLine(dev->port(), Tx);
            rxLine = trafficLine(dev->port(), Rx);
        }
        if (code == StateOk) {
            if (deviceType() == DeviceBit) {
                setRawData(raw);
                setValue(TagCodec::decodeBit(raw));
            } else {
                const TagCodec::Decoded decoded = TagCodec::decodeRegisters(layout(), raw);
                setRawData(decoded.rawData);
                setValue(decoded.value);
            }
        }
    }
    setState(code, stateString(code, error));
    QString errorLine;
    if (code != StateOk) {
        errorLine = tr("error reading tag '%1' - %2").arg(path(), stateText());
        PV_ERR(errorLine);
    }
    if (loggingMode() == 0 || code != StateOk) {
        for (const QString &line : {txLine, rxLine, errorLine}) {
            if (!line.isEmpty())
                emit modbusMessage(line);
        }
    }
    return value();
}

bool Tag::write(const QVariant &newValue)
{
    Device *dev = device();
    int error = 0;
    int code = StateConfigError;
    QString txLine, rxLine;
    if (accessAllowsWrite(access()) && dev) {
        {
            QVariant copy = newValue;
            const std::unique_lock<std::shared_mutex> guard(m_valueLock);
            m_value.swap(copy);
        }
        const QByteArray raw = deviceType() == DeviceBit ? TagCodec::encodeBit(newValue)
                                                         : TagCodec::encodeRegisters(layout(), newValue);
        if (requestDelay() > 0)
            QThread::msleep(static_cast<unsigned long>(requestDelay()));
        code = dev->write(path(), static_cast<int>(address()), writeFunction(), deviceType(), raw, error);
        txLine = trafficLine(dev->port(), Tx);
        rxLine = trafficLine(dev->port(), Rx);
    }
    setState(code, stateString(code, error));
    QString errorLine;
    if (code != StateOk) {
        errorLine = tr("error writing tag '%1' - %2").arg(path(), stateText());
        PV_ERR(errorLine);
    }
    if (loggingMode() == 0 || code != StateOk) {
        emit modbusMessage(txLine);
        emit modbusMessage(rxLine);
        if (!errorLine.isEmpty())
            emit modbusMessage(errorLine);
    }
    return code == StateOk;
}
