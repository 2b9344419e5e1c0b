// The device's Modbus operations: register and bit reads and writes, Report Slave
// ID, raw requests and reading all tags.

#include "deviceexchange.h"
#include "exchangeinterrupt.h"
#include "portlink.h"
#include "tagexchange.h"

#include "config/device.h"
#include "config/port.h"
#include "config/tag.h"
#include "config/tagcodec.h"

#include "frame/debuglog.h"

#include "modbusext/modbusext.h"

#include <modbus.h> // the exception numbers only: every exchange goes through modbusext

#include <QElapsedTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// The error number of a call that returned `result` where `expected` was due.
int errorNumberOf(int result, int expected)
{
    if (result == expected)
        return 0;
    // beginRead() zeroes errno just before the exchange, so a number left by an earlier call is
    // not taken for this one's.
    const int code = errno;
    // A failure that set no errno must still come out nonzero, because stateOf() takes 0 for
    // success.
    if (result == -1 && code == 0)
        return 5;
    return code;
}

// Anything but success and the library's time-out number becomes a Modbus error, system errors and
// Modbus exceptions alike. ECANCELED, for one, gives StateModbusError.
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

// False both for a device without a port and for a port that does not open. After true,
// device->port() is not null, which is why callers use it unchecked from there on.
bool openPort(Device *device)
{
    Port *port = device->port();
    return port && PortLink::of(port).ensureOpen();
}

QString portNotOpenedText(const Device *device)
{
    return Device::tr("port '%1' is not opened").arg(device->port() ? device->port()->name() : QString());
}

void countPortError(Device *device)
{
    if (Port *port = device->port())
        port->countError();
}

// Addresses the device on the connection; an address the connection refuses sets
// state 2 with a text naming it, and the library's error number in `error`.
bool selectSlave(Device *device, modbus_t *ctx, int &error)
{
    const int slave = device->address();
    errno = 0;
    if (modbusext::modbus_set_slave(ctx, slave) == 0)
        return true;
    // Never a request to whatever address the connection had before.
    error = errno != 0 ? errno : EINVAL;
    modbus_clear_txrx_bufs(ctx);
    // Only the state is set here. Logging and counting the port error are left to the callers, so
    // that neither happens twice.
    device->setState(ServerItem::StateModbusError,
                     Device::tr("invalid slave address %1 (%2)")
                         .arg(slave)
                         .arg(device->stateString(ServerItem::StateModbusError, error)));
    return false;
}

// Records the outcome of an exchange that really ran; callers return before this when it was cut
// short. failureFormat takes the device's path as %1 and its state text as %2. The state is set
// first because the log line reads the text back from the device.
void finishExchange(Device *device, int state, int error, const char *failureFormat)
{
    device->setState(state, device->stateString(state, error));
    // The link is told of each outcome, with error 0 for a success, and not only of failures.
    if (Port *port = device->port())
        PortLink::of(port).noteExchangeError(error);
    if (state != ServerItem::StateOk) {
        PV_ERR(QString::fromLatin1(failureFormat).arg(device->path(), device->stateText()));
        countPortError(device);
    }
}

// The steps before a read: the port opened, the slave selected, the label and the
// last-frame records set. Null, with the state to return in `code`, when a step fails.
modbus_t *beginRead(Device *device, const QByteArray &label, int &code, int &error)
{
    if (!openPort(device)) {
        // Asked before anything is stored: an open that the interrupt ended must not change the
        // state text, write to the log or raise the error count.
        if (ExchangeInterrupt::cutShort()) {
            code = ServerItem::StateModbusError;
            error = ECANCELED;
            return nullptr;
        }
        device->setStateText(portNotOpenedText(device));
        PV_ERR(QStringLiteral("error reading device '%1' - %2").arg(device->path(), device->stateText()));
        if (device->state() != ServerItem::StateOk)
            countPortError(device);
        // The state code alone reports this failure: error keeps the 0 that read() and readBlock()
        // put in it before calling.
        code = ServerItem::StatePortError;
        return nullptr;
    }
    modbus_t *ctx = PortLink::of(device->port()).connection();
    if (!selectSlave(device, ctx, error)) {
        PV_ERR(QStringLiteral("error reading device '%1' - %2").arg(device->path(), device->stateText()));
        countPortError(device);
        code = ServerItem::StateModbusError;
        return nullptr;
    }
    modbus_set_dbg_context(ctx, label.constData());
    device->setResponseTime(0);
    errno = 0;
    modbus_clear_txrx_bufs(ctx);
    return ctx;
}

} // namespace

// Reads a bit as one byte, or as many registers as the device type takes, turned into bytes by
// TagCodec. For a bit, function 1 reads coils and any other number reads discrete inputs; for
// registers, 4 reads input registers and any other number reads holding registers.
int DeviceExchange::read(Device *device, const QByteArray &label, int address, int readFunction, int deviceType,
                         QByteArray &raw, int &error)
{
    device->setRawData(QByteArray());
    error = 0;
    int code = ServerItem::StateOk;
    modbus_t *ctx = beginRead(device, label, code, error);
    if (!ctx) {
        // No exchange took place, so raw is empty. A failed exchange gives zeros of the full size
        // instead: four zero bytes for a value of two registers.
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
        // At least one element even for a type of no registers; up to four need no heap
        // allocation.
        QVarLengthArray<uint16_t, 4> registers(qMax(1, count));
        std::fill(registers.begin(), registers.end(), uint16_t(0));
        expected = count;
        result = readFunction == 4 ? modbusext::modbus_read_input_registers(ctx, address, count, registers.data())
                                   : modbusext::modbus_read_registers(ctx, address, count, registers.data());
        data = TagCodec::registersToRaw(registers.constData(), count);
    }
    error = errorNumberOf(result, expected);
    raw = data;
    code = stateOf(error);
    // The caller still gets raw, error and the state code. The steps below, which record the
    // outcome in the device and the port, are skipped.
    if (ExchangeInterrupt::cutShort())
        return code;
    device->setResponseTime(elapsedMs(timer));
    device->setRawData(data);
    finishExchange(device, code, error, "error reading device '%1' - %2");
    return code;
}

int DeviceExchange::readBlock(Device *device, const QByteArray &label, int function, int address, int count,
                              QByteArray &raw, int &error)
{
    raw = QByteArray();
    device->setRawData(QByteArray());
    error = 0;
    const bool bits = function == 1 || function == 2;
    // The protocol's limits for one read are 2000 bits or 125 registers. With function 3 a count
    // of 125 passes and 126 is refused, while with function 1 both pass. A refusal comes before
    // the port is opened, so nothing is sent and the port's error count stays as it is.
    if (count < 1 || count > (bits ? 2000 : 125) || (!bits && function != 3 && function != 4)) {
        error = EINVAL;
        device->setState(ServerItem::StateModbusError, device->stateString(ServerItem::StateModbusError, error));
        return ServerItem::StateModbusError;
    }
    int code = ServerItem::StateOk;
    modbus_t *ctx = beginRead(device, label, code, error);
    if (!ctx)
        return code;
    QElapsedTimer timer;
    timer.start();

    int result = 0;
    QByteArray data;
    if (bits) {
        // The library stores each bit in a byte of its own, so 10 bits need 10 bytes here, where
        // 10 registers give 20.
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
    raw = data;
    code = stateOf(error);
    // As in read(), an interrupted exchange returns its results but is not recorded below.
    if (ExchangeInterrupt::cutShort())
        return code;
    device->setResponseTime(elapsedMs(timer));
    device->setRawData(data);
    finishExchange(device, code, error, "error reading device '%1' - %2");
    return code;
}

// A merged read may span addresses that none of its tags use: tags at 10 and 20 read as 11
// registers from 10 also ask for 11 to 19, which a device may refuse. A port error or a cancelled
// exchange gives false, since ECANCELED is neither of the two exceptions.
bool DeviceExchange::isBlockRefusal(int state, int error)
{
    return state == ServerItem::StateTimeout
        || (state == ServerItem::StateModbusError && (error == EMBXILADD || error == EMBXILVAL));
}

// Writes one value with the function asked for. For a bit, 5 selects the single-coil write and any
// other number the multiple-coil write with a count of 1; for registers, 6 selects the single
// write and any other number the multiple one.
int DeviceExchange::write(Device *device, const QByteArray &label, int address, int writeFunction, int deviceType,
                          const QByteArray &raw, int &error)
{
    if (!openPort(device)) {
        // The same rule as in beginRead(): an interrupted open returns before the device or the
        // port is touched.
        if (ExchangeInterrupt::cutShort()) {
            error = ECANCELED;
            return ServerItem::StateModbusError;
        }
        device->setStateText(portNotOpenedText(device));
        if (device->state() != ServerItem::StateOk) {
            PV_ERR(QStringLiteral("error writing device '%1' - %2").arg(device->path(), device->stateText()));
            countPortError(device);
        }
        return ServerItem::StatePortError;
    }
    modbus_t *ctx = PortLink::of(device->port()).connection();
    if (!selectSlave(device, ctx, error)) {
        PV_ERR(QStringLiteral("error writing device '%1' - %2").arg(device->path(), device->stateText()));
        countPortError(device);
        return ServerItem::StateModbusError;
    }
    modbus_set_dbg_context(ctx, label.constData());
    device->setResponseTime(0);
    QElapsedTimer timer;
    timer.start();
    modbus_clear_txrx_bufs(ctx);

    int result = 0;
    // Single writes, and the multiple write of one bit, return 1 on success. Only the multiple
    // register write returns its count, so it alone changes this.
    int expected = 1;
    if (deviceType == Tag::DeviceBit) {
        // Any nonzero first byte writes 1; an empty raw writes 0.
        const uint8_t bit = !raw.isEmpty() && raw.at(0) != 0 ? 1 : 0;
        result = writeFunction == 5 ? modbusext::modbus_write_bit(ctx, address, bit)
                                    : modbusext::modbus_write_bits(ctx, address, 1, &bit);
    } else {
        const int count = TagCodec::registerCount(deviceType);
        // Never empty, so registers[0] below exists whatever count is.
        QVarLengthArray<uint16_t, 4> registers(qMax(1, count));
        std::fill(registers.begin(), registers.end(), uint16_t(0));
        // Cut to the size of the array, so that a longer value cannot run past its end: with two
        // registers, 8 bytes of raw lose the last 4. Registers that are not filled stay zero.
        TagCodec::rawToRegisters(raw.left(2 * count), registers.data());
        if (writeFunction == 6) {
            result = modbusext::modbus_write_register(ctx, address, registers[0]);
        } else {
            expected = count;
            result = modbusext::modbus_write_registers(ctx, address, count, registers.constData());
        }
    }
    error = errorNumberOf(result, expected);
    const int code = stateOf(error);
    // The error and the state still go to the caller, but a cancelled write leaves no response
    // time, state or error count behind.
    if (ExchangeInterrupt::cutShort())
        return code;
    device->setResponseTime(elapsedMs(timer));
    finishExchange(device, code, error, "error writing device '%1' - %2");
    return code;
}

// Returns the whole 256-byte buffer whatever the length of the reply, so its size says nothing of
// how much the device sent. When the port does not open or the slave address is refused, it holds
// only zeros.
QByteArray DeviceExchange::reportId(Device *device, int &error)
{
    QByteArray data(256, '\0');
    int code = ServerItem::StateOk;
    if (!openPort(device)) {
        error = -1;
        device->setStateText(portNotOpenedText(device));
        code = ServerItem::StatePortError;
        device->setState(code);
    } else {
        modbus_t *ctx = PortLink::of(device->port()).connection();
        PortLink::of(device->port()).flush();
        error = 0;
        if (!selectSlave(device, ctx, error)) {
            code = ServerItem::StateModbusError;
        } else {
            modbus_set_dbg_context(ctx, device->path().toLocal8Bit().constData());
            device->setResponseTime(0);
            QElapsedTimer timer;
            timer.start();
            errno = 0;
            const int result = modbusext::modbus_report_slave_id(ctx, 256, reinterpret_cast<uint8_t *>(data.data()));
            // The length of the reply is not known beforehand, so any positive result is a success
            // and errorNumberOf(), which needs an expected count, does not fit.
            if (result > 0) {
                code = ServerItem::StateOk;
            } else {
                // An errno of 0 is replaced, so that the state text and the link get a nonzero
                // number for a failed exchange.
                error = errno == 0 ? 5 : errno;
                code = errno == 0 ? ServerItem::StateModbusError : stateOf(error);
            }
            device->setResponseTime(elapsedMs(timer));
            device->setState(code, device->stateString(code, error));
            PortLink::of(device->port()).noteExchangeError(error);
        }
    }
    device->setRawData(data);
    // One place logs and counts all three failures: the port not opened, the address refused and
    // the exchange failed. finishExchange() is not used above because it would count the last of
    // them a second time.
    if (code != ServerItem::StateOk) {
        PV_ERR(QStringLiteral("error reading device '%1' - %2").arg(device->path(), device->stateText()));
        countPortError(device);
    }
    return data;
}

// selectSlave() is not called: the request carries its own slave address as its first byte, so the
// device's configured address plays no part. The outcome is still recorded in this device.
QByteArray DeviceExchange::sendRawRequest(Device *device, const QByteArray &request)
{
    QByteArray reply;
    int code = ServerItem::StateOk;
    if (!openPort(device)) {
        code = ServerItem::StatePortError;
        device->setState(code, portNotOpenedText(device));
    } else {
        modbus_t *ctx = PortLink::of(device->port()).connection();
        PortLink::of(device->port()).flush();
        modbus_set_dbg_context(ctx, device->path().toLocal8Bit().constData());
        errno = 0;
        const int sent = modbusext::modbus_send_raw_request(
            ctx, reinterpret_cast<const uint8_t *>(request.constData()), static_cast<int>(request.size()));
        // The step that failed picks the state: a request that could not be sent is a port error,
        // and one sent without getting a reply is a Modbus error. The reply stays empty in both
        // cases.
        if (sent <= 0) {
            code = ServerItem::StatePortError;
        } else {
            QByteArray buffer(1024, '\0');
            const int length = modbusext::modbus_receive_confirmation(ctx, reinterpret_cast<uint8_t *>(buffer.data()));
            if (length > 0) {
                reply = buffer.left(length);
                code = ServerItem::StateOk;
            } else {
                code = ServerItem::StateModbusError;
            }
        }
        // Copied before the calls below, which may change errno.
        const int error = errno;
        device->setState(code, device->stateString(code, error));
        PortLink::of(device->port()).noteExchangeError(error);
    }
    if (code != ServerItem::StateOk) {
        PV_ERR(QStringLiteral("error processing raw request '%1' - %2").arg(device->path(), device->stateText()));
        countPortError(device);
    }
    return reply;
}

void DeviceExchange::readAllTags(Device *device)
{
    if (Port *port = device->port())
        PortLink::of(port).flush();
    int total = 0;
    for (Tag *tag : device->tags()) {
        TagExchange::read(tag);
        // Added after each tag because the next read replaces the device's response time. Reads of
        // 12, 15 and 9 ms give a total of 36.
        total += device->responseTime();
    }
    device->setResponseTime(total);
}
