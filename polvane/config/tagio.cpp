// The tag's Modbus operations: read and decode, encode and write, with the tag's
// traffic and error lines.

#include "device.h"
#include "port.h"
#include "tag.h"
#include "tagcodec.h"

#include "frame/debuglog.h"

#include "modbusext/modbusext.h"

#include <QThread>
#include <QTime>

#include <atomic>
#include <ctime>

namespace {

std::atomic<int> s_loggingMode{0};

enum Direction { Tx, Rx };

// "hh:mm:ss.zzz" of the local time into out[0..11]. Turning the clock into local
// time is the costly part, so each thread keeps the text of the last second it saw.
void writeClock(QChar *out)
{
    struct SecondText
    {
        time_t second = -1;
        char text[8] = {};
    };
    thread_local SecondText cache;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        const int fields[] = {local.tm_hour, local.tm_min, local.tm_sec};
        for (int i = 0; i < 3; ++i) {
            cache.text[3 * i] = char('0' + fields[i] / 10 % 10);
            cache.text[3 * i + 1] = char('0' + fields[i] % 10);
            if (i < 2)
                cache.text[3 * i + 2] = ':';
        }
        cache.second = now.tv_sec;
    }
    const int milli = static_cast<int>(now.tv_nsec / 1000000);
    for (int i = 0; i < 8; ++i)
        out[i] = QLatin1Char(cache.text[i]);
    out[8] = QLatin1Char('.');
    out[9] = QLatin1Char(char('0' + milli / 100));
    out[10] = QLatin1Char(char('0' + milli / 10 % 10));
    out[11] = QLatin1Char(char('0' + milli % 10));
}

int digitCount(uint32_t value)
{
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

QChar *writeNumber(QChar *out, uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    return out + digits;
}

// "hh:mm:ss.zzz TX(t1/t2): bytes" from the port's record of the last frame in one
// direction; empty when there is none. Sized once and written in place: this runs
// for every exchange while all traffic is logged.
QString trafficLine(const Port *port, Direction direction)
{
    static const char hex[] = "0123456789abcdef";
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
    const uint32_t ms1 = usec1 / 1000, ms2 = usec2 / 1000;
    const int digits1 = digitCount(ms1), digits2 = digitCount(ms2);

    QString line(12 + 4 + digits1 + 1 + digits2 + 3 + 3 * length - 1, Qt::Uninitialized);
    QChar *out = line.data();
    writeClock(out);
    out += 12;
    for (char c : {' ', direction == Tx ? 'T' : 'R', 'X', '('})
        *out++ = QLatin1Char(c);
    out = writeNumber(out, ms1, digits1);
    *out++ = QLatin1Char('/');
    out = writeNumber(out, ms2, digits2);
    for (char c : {')', ':', ' '})
        *out++ = QLatin1Char(c);
    for (int i = 0; i < length; ++i) {
        if (i > 0)
            *out++ = QLatin1Char(' ');
        *out++ = QLatin1Char(hex[msg.data[i] >> 4]);
        *out++ = QLatin1Char(hex[msg.data[i] & 0x0F]);
    }
    return line;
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
    bool valueLost = false;
    if (readable && dev) {
        if (requestDelay() > 0)
            QThread::msleep(static_cast<unsigned long>(requestDelay()));
        // No value while the read is under way; listeners hear of the empty value
        // only when the read fails, a good read publishes its value once.
        clearValue();
        QByteArray raw;
        code = dev->read(label(), static_cast<int>(address()), readFunction(), deviceType(), raw, error);
        if (code != StateOk)
            PV_INFO(QStringLiteral("error = %1").arg(code));
        setResponseTime(dev->responseTime());
        const bool logging = loggingMode() == 0 || code != StateOk;
        if (logging && (code == StateOk || code == StateModbusError || code == StateTimeout)) {
            txLine = trafficLine(dev->port(), Tx);
            rxLine = trafficLine(dev->port(), Rx);
        }
        valueLost = code != StateOk;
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
        code = dev->write(label(), static_cast<int>(address()), writeFunction(), deviceType(), raw, error);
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
