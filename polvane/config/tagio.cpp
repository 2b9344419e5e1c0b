// The tag's Modbus operations: read and decode, encode and write, with the tag's
// traffic and error lines.

#include "device.h"
#include "port.h"
#include "tag.h"
#include "tagcodec.h"

#include "frame/debuglog.h"

#include "modbus/trafficline.h"
#include "modbusext/modbusext.h"

#include <QThread>

#include <atomic>
#include <utility>

namespace {

std::atomic<int> s_loggingMode{0};
thread_local Tag::ValueSink *t_valueSink = nullptr;
thread_local Tag::BlockSource *t_blockSource = nullptr;

// "hh:mm:ss.zzz TX(t1/t2): bytes" from the port's record of the last frame in one
// direction; empty when there is none.
QString trafficLine(const Port *port, TrafficDirection direction)
{
    modbus_t *ctx = port ? port->connection() : nullptr;
    if (!ctx)
        return QString();
    const modbus_msg_t msg = direction == TrafficDirection::Tx ? modbus_get_tx_msg(ctx) : modbus_get_rx_msg(ctx);
    if (msg.length == 0)
        return QString();
    TrafficTimes times;
    times.shown = true;
    uint32_t sec = 0;
    modbus_get_response_time1(ctx, &sec, &times.usec1);
    modbus_get_response_time2(ctx, &sec, &times.usec2);
    const int length = static_cast<int>(qMin<uint32_t>(msg.length, sizeof msg.data));
    return ::trafficLine(currentMsecsOfDay(), nullptr, direction, times, msg.data, length);
}

// The request delay counts from the end of the last frame on the line, as the silence
// between frames does, so the two never add up.
void waitRequestDelay(Port *port, int delayMs)
{
    if (modbus_t *const ctx = port ? port->connection() : nullptr)
        modbusext::waitRequestDelay(ctx, delayMs);
    else
        QThread::msleep(static_cast<unsigned long>(delayMs));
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

Tag::ValueSink *Tag::setValueSink(ValueSink *sink)
{
    return std::exchange(t_valueSink, sink);
}

Tag::BlockSource *Tag::setBlockSource(BlockSource *source)
{
    return std::exchange(t_blockSource, source);
}

void Tag::storeValue(const QVariant &value)
{
    QVariant copy = value;
    const bool valid = value.isValid();
    // The clock is read before the lock is taken: readers wait only for the swap.
    const qint64 stamp = valid ? QDateTime::currentMSecsSinceEpoch() : 0;
    const std::unique_lock<std::shared_mutex> guard(m_valueLock);
    m_value.swap(copy);
    if (valid)
        m_timeStamp = stamp;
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

QByteArray Tag::label() const
{
    const quint64 generation = nameGeneration();
    const std::lock_guard<std::mutex> guard(itemLock());
    if (m_labelGeneration != generation) {
        m_label = path().toLocal8Bit();
        m_labelGeneration = generation;
    }
    return m_label;
}

QVariant Tag::read()
{
    Device *dev = device();
    int error = 0;
    int code = StateConfigError;
    QString txLine, rxLine;
    const bool readable = accessAllowsRead(access());
    // An address text that is no address is never polled as another register.
    const bool badAddress = readable && dev && !hasValidAddress();
    bool valueLost = badAddress;
    ValueSink *const sink = t_valueSink;
    bool hadValue = false;
    if (badAddress) {
        if (sink)
            sink->flush();
        clearValue();
    } else if (readable && dev) {
        // A tag whose slice came with another tag's exchange waits for nothing.
        BlockSource *const block = t_blockSource;
        if (requestDelay() > 0 && !(block && block->holds(this)))
            waitRequestDelay(dev->port(), requestDelay());
        // No value while the read is under way; listeners hear of the empty value
        // only when the read fails, a good read publishes its value once.
        if (sink)
            hadValue = value().isValid();
        clearValue();
        QByteArray raw;
        code = block ? block->read(this, raw, error) : -1;
        if (code < 0)
            code = dev->read(label(), static_cast<int>(address()), readFunction(), deviceType(), raw, error);
        if (code != StateOk)
            PV_INFO(QStringLiteral("error = %1").arg(code));
        setResponseTime(dev->responseTime());
        const bool logging = loggingMode() == 0 || code != StateOk;
        if (logging && (code == StateOk || code == StateModbusError || code == StateTimeout)) {
            txLine = trafficLine(dev->port(), TrafficDirection::Tx);
            rxLine = trafficLine(dev->port(), TrafficDirection::Rx);
        }
        valueLost = code != StateOk;
        // A good read after a valid value may wait in the sink: the receivers keep a
        // valid value with a good state meanwhile.
        const bool hold = sink && code == StateOk && hadValue;
        if (sink && !hold)
            sink->flush();
        if (code == StateOk) {
            QVariant decodedValue;
            if (deviceType() == DeviceBit) {
                setRawData(raw);
                decodedValue = TagCodec::decodeBit(raw);
            } else {
                TagCodec::Decoded decoded = TagCodec::decodeRegisters(layout(), raw);
                setRawData(decoded.rawData);
                decodedValue = std::move(decoded.value);
            }
            if (hold) {
                storeValue(decodedValue);
                sink->hold(this, decodedValue);
            } else {
                setValue(decodedValue);
            }
        }
    }
    setPollState(code, badAddress ? invalidAddressText(addressText()) : stateString(code, error));
    // The empty value of a failed read is announced only once the state says why:
    // a listener that takes the quality from the state when the value arrives must
    // never see the last read's good state with no value.
    if (valueLost)
        emit valueChanged(QVariant());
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
    const bool badAddress = accessAllowsWrite(access()) && dev && !hasValidAddress();
    // The values read before the write reach the receivers before its state.
    if (ValueSink *sink = t_valueSink)
        sink->flush();
    if (accessAllowsWrite(access()) && dev && !badAddress) {
        {
            QVariant copy = newValue;
            const std::unique_lock<std::shared_mutex> guard(m_valueLock);
            m_value.swap(copy);
        }
        const QByteArray raw = deviceType() == DeviceBit ? TagCodec::encodeBit(newValue)
                                                         : TagCodec::encodeRegisters(layout(), newValue);
        if (requestDelay() > 0)
            waitRequestDelay(dev->port(), requestDelay());
        code = dev->write(label(), static_cast<int>(address()), writeFunction(), deviceType(), raw, error);
        txLine = trafficLine(dev->port(), TrafficDirection::Tx);
        rxLine = trafficLine(dev->port(), TrafficDirection::Rx);
    }
    setPollState(code, badAddress ? invalidAddressText(addressText()) : stateString(code, error));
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
