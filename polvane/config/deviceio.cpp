// The device's Modbus operations: register and bit reads and writes, Report Slave
// ID, raw requests and reading all tags.

#include "device.h"
#include "port.h"
#include "tag.h"
#include "tagcodec.h"

#include "frame/debuglog.h"

#include "modbusext/modbusext.h"

#include <modbus.h> // the exception numbers only: every exchange goes through modbusext

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// The error number of a call that returned `result` where `expected` was due.
int errorNumberOf(int result, int expected)
{
    // A result equal to the expected count is success whatever errno holds, since a call that
    // succeeds may still leave errno set.
    if (result == expected)
        return 0;
    const int code = errno;
    // A failure without a number must not come out as 0, which stateOf() would turn into StateOk,
    // so 5 stands in for it.
    if (result == -1 && code == 0)
        return 5;
    return code;
}

// Any number other than 0 and the time-out, system errors included, becomes StateModbusError.
// StatePortError is not produced here: callers set it themselves when the port does not open.
int stateOf(int error)
{
    if (error == 0)
        return ServerItem::StateOk;
    if (error == modbusext::kTimeoutErrno)
        return ServerItem::StateTimeout;
    return ServerItem::StateModbusError;
}

int elapsedMs(const QElapsedTimer &timer)
{
    return static_cast<int>(timer.elapsed());
}

} // namespace

// True also means that port() is not null, which callers rely on when they dereference it
// afterwards. A connection marked as lost by an earlier exchange is closed and opened anew in
// ensureOpen().
bool Device::openPort()
{
    Port *link = port();
    return link && link->ensureOpen();
}

QString Device::portNotOpenedText() const
{
    return tr("port '%1' is not opened").arg(port() ? port()->name() : QString());
}

void Device::countPortError()
{
    if (Port *link = port())
        link->countError();
}

// On failure `error` is nonzero and the state is already set, so a caller only has to log, count
// and give up.
bool Device::selectSlave(modbus_t *ctx, int &error)
{
    const int slave = address();
    errno = 0;
    if (modbusext::modbus_set_slave(ctx, slave) == 0)
        return true;
    // Never a request to whatever address the connection had before.
    error = errno != 0 ? errno : EINVAL;
    // `error` is saved first because this call may change errno. Emptying the buffers keeps the
    // previous exchange's frames from being taken for a request that was not sent.
    modbus_clear_txrx_bufs(ctx);
    setState(StateModbusError, tr("invalid slave address %1 (%2)").arg(slave).arg(stateString(StateModbusError, error)));
    return false;
}

// The state is set first because the log line takes its reason from stateText(). The port is told
// the number so that a link error makes the next openPort() reconnect. `failureFormat` needs %1
// for the path and %2 for the reason.
void Device::finishExchange(int state, int error, const char *failureFormat)
{
    setState(state, stateString(state, error));
    if (Port *link = port())
        link->noteExchangeError(error);
    if (state != StateOk) {
        PV_ERR(QString::fromLatin1(failureFormat).arg(path(), stateText()));
        countPortError();
    }
}

// Shared start of read() and readBlock(). A null return means that nothing was sent and `code`
// holds the state to return; `error` is changed only when selecting the slave fails.
modbus_t *Device::beginRead(const QByteArray &label, int &code, int &error)
{
    if (!openPort()) {
        setStateText(portNotOpenedText());
        PV_ERR(QStringLiteral("error reading device '%1' - %2").arg(path(), stateText()));
        // The failure is logged either way, but it is counted only while the device's state is
        // something other than StateOk.
        if (state() != StateOk)
            countPortError();
        code = StatePortError;
        return nullptr;
    }
    modbus_t *ctx = port()->connection();
    if (!selectSlave(ctx, error)) {
        PV_ERR(QStringLiteral("error reading device '%1' - %2").arg(path(), stateText()));
        countPortError();
        code = StateModbusError;
        return nullptr;
    }
    modbus_set_dbg_context(ctx, label.constData());
    setResponseTime(0);
    // errorNumberOf() reads errno after the exchange, so a number left by an earlier call would
    // pass for the reason of this one.
    errno = 0;
    modbus_clear_txrx_bufs(ctx);
    return ctx;
}

// After a failed exchange `raw` has its full size and holds whatever the zeroed buffer received;
// when no exchange took place it is empty.
int Device::read(const QByteArray &label, int address, int readFunction, int deviceType, QByteArray &raw,
                 int &error)
{
    setRawData(QByteArray());
    error = 0;
    int code = StateOk;
    modbus_t *ctx = beginRead(label, code, error);
    if (!ctx) {
        raw = QByteArray();
        return code;
    }
    QElapsedTimer timer;
    timer.start();

    QByteArray data;
    int result = 0;
    int expected = 0;
    // A failed read leaves zeros, never what the buffer held before.
    if (deviceType == Tag::DeviceBit) {
        data = QByteArray(1, '\0');
        auto *dest = reinterpret_cast<uint8_t *>(data.data());
        expected = 1;
        result = readFunction == 1 ? modbusext::modbus_read_bits(ctx, address, 1, dest)
                                   : modbusext::modbus_read_input_bits(ctx, address, 1, dest);
    } else {
        const int count = TagCodec::registerCount(deviceType);
        // At least one element, so that data() points to real storage even for a type with a
        // register count of 0.
        QVarLengthArray<uint16_t, 4> registers(qMax(1, count));
        std::fill(registers.begin(), registers.end(), uint16_t(0));
        expected = count;
        // Function 4 reads input registers; any other number falls through to holding registers.
        result = readFunction == 4 ? modbusext::modbus_read_input_registers(ctx, address, count, registers.data())
                                   : modbusext::modbus_read_registers(ctx, address, count, registers.data());
        data = TagCodec::registersToRaw(registers.constData(), count);
    }
    // Taken before the state and log calls below, which may change errno.
    error = errorNumberOf(result, expected);
    setResponseTime(elapsedMs(timer));
    raw = data;
    setRawData(data);
    code = stateOf(error);
    finishExchange(code, error, "error reading device '%1' - %2");
    return code;
}

int Device::readBlock(const QByteArray &label, int function, int address, int count, QByteArray &raw, int &error)
{
    raw = QByteArray();
    setRawData(QByteArray());
    error = 0;
    const bool bits = function == 1 || function == 2;
    // The Modbus limits for one request: 2000 bits or 125 registers, either of which fills 250
    // data bytes. Function 3 with a count of 126 ends here with EINVAL, before the port is opened
    // and without counting a port error.
    if (count < 1 || count > (bits ? 2000 : 125) || (!bits && function != 3 && function != 4)) {
        error = EINVAL;
        setState(StateModbusError, stateString(StateModbusError, error));
        return StateModbusError;
    }
    int code = StateOk;
    modbus_t *ctx = beginRead(label, code, error);
    if (!ctx)
        return code;
    QElapsedTimer timer;
    timer.start();

    int result = 0;
    QByteArray data;
    if (bits) {
        // One byte for each bit, not packed: 16 coils give 16 bytes in `raw`.
        data = QByteArray(count, '\0');
        auto *dest = reinterpret_cast<uint8_t *>(data.data());
        result = function == 1 ? modbusext::modbus_read_bits(ctx, address, count, dest)
                               : modbusext::modbus_read_input_bits(ctx, address, count, dest);
    } else {
        std::vector<uint16_t> registers(static_cast<size_t>(count), 0);
        result = function == 4 ? modbusext::modbus_read_input_registers(ctx, address, count, registers.data())
                               : modbusext::modbus_read_registers(ctx, address, count, registers.data());
        data = TagCodec::registersToRaw(registers.data(), count);
    }
    error = errorNumberOf(result, count);
    setResponseTime(elapsedMs(timer));
    raw = data;
    setRawData(data);
    code = stateOf(error);
    finishExchange(code, error, "error reading device '%1' - %2");
    return code;
}

// Tells failures that may be due to the block's extent from the rest: silence, an illegal address
// (kModbusErrorBase + 2, so 112345680) or an illegal value (112345681). A busy slave, for example,
// gives false.
bool Device::isBlockRefusal(int state, int error)
{
    return state == StateTimeout
        || (state == StateModbusError && (error == EMBXILADD || error == EMBXILVAL));
}

int Device::write(const QByteArray &label, int address, int writeFunction, int deviceType, const QByteArray &raw,
                  int &error)
{
    if (!openPort()) {
        setStateText(portNotOpenedText());
        // Unlike in beginRead(), both the log line and the count depend on the state here.
        if (state() != StateOk) {
            PV_ERR(QStringLiteral("error writing device '%1' - %2").arg(path(), stateText()));
            countPortError();
        }
        return StatePortError;
    }
    modbus_t *ctx = port()->connection();
    if (!selectSlave(ctx, error)) {
        PV_ERR(QStringLiteral("error writing device '%1' - %2").arg(path(), stateText()));
        countPortError();
        return StateModbusError;
    }
    modbus_set_dbg_context(ctx, label.constData());
    setResponseTime(0);
    QElapsedTimer timer;
    timer.start();
    modbus_clear_txrx_bufs(ctx);

    int result = 0;
    int expected = 1;
    if (deviceType == Tag::DeviceBit) {
        // Any nonzero first byte writes 1, and an empty `raw` writes 0.
        const uint8_t bit = !raw.isEmpty() && raw.at(0) != 0 ? 1 : 0;
        result = writeFunction == 5 ? modbusext::modbus_write_bit(ctx, address, bit)
                                    : modbusext::modbus_write_bits(ctx, address, 1, &bit);
    } else {
        const int count = TagCodec::registerCount(deviceType);
        QVarLengthArray<uint16_t, 4> registers(qMax(1, count));
        std::fill(registers.begin(), registers.end(), uint16_t(0));
        // rawToRegisters() is given no register count, so the input is cut to what the array
        // holds: with 2 registers, 8 bytes are cut to 4. Registers that a shorter `raw` does not
        // reach stay 0.
        TagCodec::rawToRegisters(raw.left(2 * count), registers.data());
        // Function 6 carries a single register, so only registers[0] is sent and `expected` stays
        // 1.
        if (writeFunction == 6) {
            result = modbusext::modbus_write_register(ctx, address, registers[0]);
        } else {
            expected = count;
            result = modbusext::modbus_write_registers(ctx, address, count, registers.constData());
        }
    }
    error = errorNumberOf(result, expected);
    setResponseTime(elapsedMs(timer));
    const int code = stateOf(error);
    finishExchange(code, error, "error writing device '%1' - %2");
    return code;
}

// Returns 256 bytes whatever the length of the reply, the rest being zeros, so success shows in
// the state and in `error`, not in the size. An `error` of -1 means that the port did not open.
QByteArray Device::reportId(int &error)
{
    QByteArray data(256, '\0');
    int code = StateOk;
    if (!openPort()) {
        error = -1;
        setStateText(portNotOpenedText());
        code = StatePortError;
        setState(code);
    } else {
        modbus_t *ctx = port()->connection();
        // Drops bytes still waiting on the line, which could otherwise be read as the start of
        // this reply.
        port()->flush();
        error = 0;
        if (!selectSlave(ctx, error)) {
            code = StateModbusError;
        } else {
            modbus_set_dbg_context(ctx, path().toLocal8Bit().constData());
            setResponseTime(0);
            QElapsedTimer timer;
            timer.start();
            errno = 0;
            const int result = modbusext::modbus_report_slave_id(ctx, 256, reinterpret_cast<uint8_t *>(data.data()));
            // The length of an identification is not known beforehand, so any positive result is
            // accepted and errorNumberOf() is not used.
            if (result > 0) {
                code = StateOk;
            } else {
                error = errno == 0 ? 5 : errno;
                code = errno == 0 ? StateModbusError : stateOf(error);
            }
            setResponseTime(elapsedMs(timer));
            setState(code, stateString(code, error));
            port()->noteExchangeError(error);
        }
    }
    setRawData(data);
    if (code != StateOk) {
        PV_ERR(QStringLiteral("error reading device '%1' - %2").arg(path(), stateText()));
        countPortError();
    }
    return data;
}

// No selectSlave() here: the slave address is part of the caller's bytes. An empty result means
// failure, with the reason in the state text.
QByteArray Device::sendRawRequest(const QByteArray &request)
{
    QByteArray reply;
    int code = StateOk;
    if (!openPort()) {
        code = StatePortError;
        setState(code, portNotOpenedText());
    } else {
        modbus_t *ctx = port()->connection();
        port()->flush();
        modbus_set_dbg_context(ctx, path().toLocal8Bit().constData());
        errno = 0;
        const int sent = modbusext::modbus_send_raw_request(
            ctx, reinterpret_cast<const uint8_t *>(request.constData()), static_cast<int>(request.size()));
        // A request that could not be sent is the port's failure; one that was sent but got no
        // valid reply is a Modbus error.
        if (sent <= 0) {
            code = StatePortError;
        } else {
            // The receiving call is not told the buffer's size, so the buffer must hold the
            // longest possible frame; libmodbus frames have at most 260 bytes.
            QByteArray buffer(1024, '\0');
            const int length = modbusext::modbus_receive_confirmation(ctx, reinterpret_cast<uint8_t *>(buffer.data()));
            if (length > 0) {
                reply = buffer.left(length);
                code = StateOk;
            } else {
                code = StateModbusError;
            }
        }
        const int error = errno;
        setState(code, stateString(code, error));
        port()->noteExchangeError(error);
    }
    if (code != StateOk) {
        PV_ERR(QStringLiteral("error processing raw request '%1' - %2").arg(path(), stateText()));
        countPortError();
    }
    return reply;
}

void Device::readAllTags()
{
    if (Port *link = port())
        link->flush();
    int total = 0;
    for (Tag *tag : tags()) {
        tag->read();
        // Each exchange overwrites the device's response time, so it is added up tag by tag and
        // the sum stored at the end: 20, 30 and 25 ms leave 75.
        total += responseTime();
    }
    setResponseTime(total);
}
