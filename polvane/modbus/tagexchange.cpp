// The tag's Modbus operations: read and decode, encode and write, with the tag's
// traffic and error lines.

#include "tagexchange.h"
#include "deviceexchange.h"
#include "exchangeinterrupt.h"
#include "portlink.h"

#include "config/device.h"
#include "config/port.h"
#include "config/tag.h"
#include "config/tagcodec.h"

#include "frame/debuglog.h"

#include "modbus/trafficline.h"
#include "modbusext/modbusext.h"

#include <QThread>


namespace {

// "hh:mm:ss.zzz TX(t1/t2): bytes" from the port's record of the last frame in one
// direction; empty when there is none.
QString trafficLine(const Port *port, TrafficDirection direction)
{
    modbus_t *ctx = port ? PortLink::of(const_cast<Port *>(port)).connection() : nullptr;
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
    if (modbus_t *const ctx = port ? PortLink::of(port).connection() : nullptr)
        modbusext::waitRequestDelay(ctx, delayMs);
    else
        QThread::msleep(static_cast<unsigned long>(delayMs));
}

} // namespace

QVariant TagExchange::read(Tag *tag)
{
    Device *dev = tag->device();
    int error = 0;
    int code = ServerItem::StateConfigError;
    QString txLine, rxLine;
    const bool readable = Tag::accessAllowsRead(tag->access());
    // An address text that is no address is never polled as another register.
    const bool badAddress = readable && dev && !tag->hasValidAddress();
    bool valueLost = badAddress;
    Tag::ValueSink *const sink = Tag::valueSink();
    bool hadValue = false;
    bool stateStored = false;
    if (badAddress) {
        if (sink)
            sink->flush();
        tag->clearValue();
    } else if (readable && dev) {
        // A tag whose slice came with another tag's exchange waits for nothing.
        Tag::BlockSource *const block = Tag::blockSource();
        if (tag->requestDelay() > 0 && !(block && block->holds(tag)))
            waitRequestDelay(dev->port(), tag->requestDelay());
        // No value while the read is under way; listeners hear of the empty value
        // only when the read fails, a good read publishes its value once.
        const QVariant previous = tag->value();
        hadValue = previous.isValid();
        tag->clearValue();
        QByteArray raw;
        code = block ? block->read(tag, raw, error) : -1;
        if (code < 0)
            code = DeviceExchange::read(dev, tag->label(), static_cast<int>(tag->address()), tag->readFunction(),
                                        tag->deviceType(), raw, error);
        if (ExchangeInterrupt::cutShort()) {
            // The worker is stopping: the tag keeps what it had, as if never read (the
            // time stamp stays that of the last read).
            tag->storeWrittenValue(previous);
            return tag->value();
        }
        if (code != ServerItem::StateOk)
            PV_INFO(QStringLiteral("error = %1").arg(code));
        tag->setResponseTime(dev->responseTime());
        const bool logging = Tag::loggingMode() == 0 || code != ServerItem::StateOk;
        if (logging
            && (code == ServerItem::StateOk || code == ServerItem::StateModbusError
                || code == ServerItem::StateTimeout)) {
            txLine = trafficLine(dev->port(), TrafficDirection::Tx);
            rxLine = trafficLine(dev->port(), TrafficDirection::Rx);
        }
        valueLost = code != ServerItem::StateOk;
        // A good read after a valid value may wait in the sink: the receivers keep a
        // valid value with a good state meanwhile.
        const bool hold = sink && code == ServerItem::StateOk && hadValue;
        if (sink && !hold)
            sink->flush();
        if (code == ServerItem::StateOk) {
            QVariant decodedValue;
            if (tag->deviceType() == Tag::DeviceBit) {
                tag->setRawData(raw);
                decodedValue = TagCodec::decodeBit(raw);
            } else {
                TagCodec::Decoded decoded = TagCodec::decodeRegisters(tag->layout(), raw);
                tag->setRawData(decoded.rawData);
                decodedValue = std::move(decoded.value);
            }
            // The read's state is in place before its value is announced: a listener
            // that takes the quality from the state when the value arrives (the OPC
            // cache) must never give a new good value the last read's bad quality.
            // The state is announced after the value.
            tag->storePollState(code, tag->stateString(code, error));
            stateStored = true;
            if (hold) {
                tag->storeValue(decodedValue);
                sink->hold(tag, decodedValue);
            } else {
                tag->setValue(decodedValue);
            }
        }
    }
    if (stateStored)
        emit tag->stateChanged();
    else
        tag->setPollState(code, badAddress ? Tag::invalidAddressText(tag->addressText()) : tag->stateString(code, error));
    // The empty value of a failed read is announced only once the state says why:
    // a listener that takes the quality from the state when the value arrives must
    // never see the last read's good state with no value.
    if (valueLost)
        emit tag->valueChanged(QVariant());
    QString errorLine;
    if (code != ServerItem::StateOk) {
        errorLine = Tag::tr("error reading tag '%1' - %2").arg(tag->path(), tag->stateText());
        PV_ERR(errorLine);
    }
    if (Tag::loggingMode() == 0 || code != ServerItem::StateOk) {
        for (const QString &line : {txLine, rxLine, errorLine}) {
            if (!line.isEmpty())
                emit tag->modbusMessage(line);
        }
    }
    return tag->value();
}

bool TagExchange::write(Tag *tag, const QVariant &newValue)
{
    Device *dev = tag->device();
    int error = 0;
    int code = ServerItem::StateConfigError;
    QString txLine, rxLine;
    const bool badAddress = Tag::accessAllowsWrite(tag->access()) && dev && !tag->hasValidAddress();
    // The values read before the write reach the receivers before its state.
    if (Tag::ValueSink *sink = Tag::valueSink())
        sink->flush();
    if (Tag::accessAllowsWrite(tag->access()) && dev && !badAddress) {
        tag->storeWrittenValue(newValue);
        const QByteArray raw = tag->deviceType() == Tag::DeviceBit
            ? TagCodec::encodeBit(newValue)
            : TagCodec::encodeRegisters(tag->layout(), newValue);
        if (tag->requestDelay() > 0)
            waitRequestDelay(dev->port(), tag->requestDelay());
        code = DeviceExchange::write(dev, tag->label(), static_cast<int>(tag->address()), tag->writeFunction(),
                                     tag->deviceType(), raw, error);
        // The worker is stopping: whoever asked for the write hears that it was not
        // confirmed (Request::process), the tag keeps its state.
        if (ExchangeInterrupt::cutShort())
            return false;
        txLine = trafficLine(dev->port(), TrafficDirection::Tx);
        rxLine = trafficLine(dev->port(), TrafficDirection::Rx);
    }
    tag->setPollState(code, badAddress ? Tag::invalidAddressText(tag->addressText()) : tag->stateString(code, error));
    QString errorLine;
    if (code != ServerItem::StateOk) {
        errorLine = Tag::tr("error writing tag '%1' - %2").arg(tag->path(), tag->stateText());
        PV_ERR(errorLine);
    }
    if (Tag::loggingMode() == 0 || code != ServerItem::StateOk) {
        emit tag->modbusMessage(txLine);
        emit tag->modbusMessage(rxLine);
        if (!errorLine.isEmpty())
            emit tag->modbusMessage(errorLine);
    }
    return code == ServerItem::StateOk;
}
