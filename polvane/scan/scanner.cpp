/*
 * Searches serial lines for Modbus slaves by trying every address under each combination of port,
 * speed and protocol. start() runs the whole search in the calling thread: scanLine() opens one
 * line at a time as m_connection, asks each address with function 17 and then 3, and reports
 * through signals. cancel() and answerOpenError() are meant to be called from another thread while
 * the search runs or waits for an answer. The parameters must be set before start(), which reads
 * them without a lock.
 */
#include "scanner.h"

#include "frame/debuglog.h"
#include "modbus/modbuslogger.h"

#include "modbusext/modbusext.h"
#include "serialenum/serialdeviceenumerator.h"

#include <QMetaMethod>
#include <QThread>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kReplyBufferSize = 256;
// A freshly opened line settles before its buffers are flushed.
constexpr int kSettleMs = 30;

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 ms gives 1 s and
// 500000 us, so usec stays below one million.
void toPair(int ms, uint32_t *sec, uint32_t *usec)
{
    *sec = static_cast<uint32_t>(ms / 1000);
    *usec = static_cast<uint32_t>(ms % 1000) * 1000;
}

QString scanningText(const SerialPortSettings &settings, int address, int founds)
{
    return QStringLiteral("scanning port: %1, speed: %2, slave: %3, total founded: %4")
        .arg(settings.port)
        .arg(settings.speed)
        .arg(address)
        .arg(founds);
}

} // namespace

// The types are registered so that signals carrying them can be queued to a receiver in another
// thread.
Scanner::Scanner(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SerialPortProtocol>("SerialPortProtocol");
    qRegisterMetaType<SerialPortSettings>("SerialPortSettings");
    qRegisterMetaType<FoundedDevice>("FoundedDevice");
    qRegisterMetaType<ScanParameters>("ScanParameters");
    qRegisterMetaType<ScanProgress>("ScanProgress");
    // The traffic sink lives in the thread that makes the scanner (the user-interface
    // thread), not in the searching thread, which ends with the search.
    ModbusLogger::instance();
}

Scanner::~Scanner()
{
    closeLine();
}

void Scanner::setParameters(const ScanParameters &parameters)
{
    m_parameters = parameters;
}

// Windows opens ports above COM9 only by the device form, so "COM12" becomes "\\.\COM12". Other
// names, "COM9" included, are resolved by the enumerator.
QString Scanner::deviceName(const QString &port)
{
    bool ok = false;
    const int number = port.mid(3).toInt(&ok);
    if (port.size() > 3 && ok && number > 9)
        return QStringLiteral("\\\\.\\") + port;
    return SerialDeviceEnumerator::devicePath(port);
}

// Does not interrupt a request under way; the search stops at its next check of the flag.
void Scanner::cancel()
{
    m_cancelled.store(true);
    // Taking the lock before notifying closes a gap: askOpenError() may have just found the flag
    // unset but not be asleep yet, and would miss the wake-up.
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_answered.notify_all();
}

void Scanner::answerOpenError(bool goOn)
{
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_answer = goOn ? 1 : 0;
    m_answered.notify_all();
}

void Scanner::start()
{
    m_found.clear();
    m_step = 0;
    m_founds = 0;
    const QList<int> speeds = m_parameters.orderedSpeeds();
    m_lineCostMs.clear();
    for (int i = 0; i < m_parameters.ports.size(); ++i) {
        for (const int speed : speeds) {
            // The longest time a line can take: at 100 ms, 2 functions and 10 addresses it is 2000
            // ms. The loops must nest as in the search below, because remainingMs() finds a line
            // by its position.
            for (const SerialPortProtocol &protocol : m_parameters.protocols)
                m_lineCostMs.append(m_parameters.responseTimeoutMs(speed, protocol) * m_parameters.functionCount()
                                    * m_parameters.addressCount());
        }
    }

    int line = 0;
    for (const QString &port : std::as_const(m_parameters.ports)) {
        for (const int speed : speeds) {
            // Set anew for each speed: a refusal to go on skips the remaining protocols of this
            // speed, and the next speed tries the port again. Skipped lines still add their steps,
            // so the progress keeps matching the total.
            bool goOn = true;
            for (const SerialPortProtocol &protocol : std::as_const(m_parameters.protocols)) {
                if (isCancelled())
                    break;
                const SerialPortSettings settings{port, speed, protocol};
                if (goOn)
                    goOn = scanLine(settings, line);
                else
                    m_step += m_parameters.addressCount();
                // Counts skipped lines too, to stay in step with m_lineCostMs.
                ++line;
            }
        }
    }
    closeLine();
}

// Returns false only when the line could not be opened and the answer was not to go on.
bool Scanner::scanLine(const SerialPortSettings &settings, int lineIndex)
{
    closeLine();
    if (!openLine(settings)) {
        // errno is read first, before logging or another call can change it.
        const QString reason = QString::fromLocal8Bit(modbusext::modbus_strerror(errno));
        m_step += m_parameters.addressCount();
        PV_ERR(QStringLiteral("scan: cannot open port '%1': %2").arg(settings.port, reason));
        return askOpenError(settings.port, reason);
    }
    m_lineTimeoutMs = m_parameters.responseTimeoutMs(settings.speed, settings.protocol);
    const bool anyFunction = m_parameters.functionCount() > 0;
    for (int address = m_parameters.addressFrom; anyFunction && address <= m_parameters.addressTo; ++address) {
        if (isCancelled())
            break;
        // Reported before the address is asked, so m_step is the number of addresses already done.
        reportProgress(settings, address, lineIndex);
        modbusext::modbus_set_slave(m_connection, address);
        // Function 3 is tried only when function 17 got no answer, so a slave is recorded once per
        // line. The check for cancelling in between saves waiting for a second timeout.
        bool answered = m_parameters.useFunction17 && tryFunction17(settings, address);
        if (!answered && m_parameters.useFunction3 && !isCancelled())
            answered = tryFunction3(settings, address);
        ++m_step;
    }
    closeLine();
    return true;
}

// On failure no connection is left open and errno holds the reason, which scanLine() turns into
// text.
bool Scanner::openLine(const SerialPortSettings &settings)
{
    const QByteArray device = deviceName(settings.port).toLocal8Bit();
    m_connection = modbusext::modbus_new_rtu(device.constData(), settings.speed, settings.protocol.parity,
                                             settings.protocol.dataBits, settings.protocol.stopBits);
    if (!m_connection)
        return false;
    if (modbusext::modbus_connect(m_connection) != 0) {
        // Closing and freeing may change errno, so the error of the connect is kept across them.
        const int error = errno;
        closeLine();
        errno = error;
        return false;
    }
    uint32_t sec = 0, usec = 0;
    toPair(m_parameters.responseTimeoutMs(settings.speed, settings.protocol), &sec, &usec);
    modbusext::modbus_set_response_timeout(m_connection, sec, usec);
    toPair(m_parameters.byteTimeoutMs(settings.speed, settings.protocol), &sec, &usec);
    modbusext::modbus_set_byte_timeout(m_connection, sec, usec);
    modbusext::setTimeoutGuard(m_connection, false);
    QThread::msleep(kSettleMs);
    // Drops bytes that arrived while the line settled; they could otherwise be taken for the first
    // slave's reply.
    modbusext::modbus_flush(m_connection);
    modbus_set_rx_dbg_handler(m_connection, &ModbusLogger::rxHook);
    modbus_set_tx_dbg_handler(m_connection, &ModbusLogger::txHook);
    const QString context = QStringLiteral("SCAN %1/%2/%3")
                                .arg(settings.port)
                                .arg(settings.speed)
                                .arg(settings.protocol.protocolText());
    modbus_set_dbg_context(m_connection, context.toLocal8Bit().constData());
    return true;
}

// May be called at any time and repeatedly, since the pointer is cleared after freeing. That lets
// start(), scanLine() and the destructor all call it without checking.
void Scanner::closeLine()
{
    if (!m_connection)
        return;
    modbusext::modbus_close(m_connection);
    modbusext::modbus_free(m_connection);
    m_connection = nullptr;
}

// Blocks the searching thread until answerOpenError() or cancel() is called.
bool Scanner::askOpenError(const QString &port, const QString &reason)
{
    // With no receiver nobody could answer and the wait would never end, so the search simply goes
    // on.
    if (!isSignalConnected(QMetaMethod::fromSignal(&Scanner::openFailed)))
        return true;
    {
        std::lock_guard<std::mutex> lock(m_answerLock);
        // Reset before the signal, because a directly connected receiver may answer during the
        // emit and a later reset would wipe that answer. The lock is released first, as
        // answerOpenError() takes it too.
        m_answer = -1;
    }
    emit openFailed(port, reason);
    std::unique_lock<std::mutex> lock(m_answerLock);
    m_answered.wait(lock, [this] { return m_answer >= 0 || isCancelled(); });
    // A cancelled wait leaves -1 and so returns true; start() then stops at its own check of the
    // flag.
    return m_answer != 0;
}

bool Scanner::tryFunction17(const SerialPortSettings &settings, int address)
{
    uint8_t reply[kReplyBufferSize] = {};
    const int rc = modbusext::modbus_report_slave_id(m_connection, kReplyBufferSize, reply);
    // A reply without data also counts as no answer, which leaves the address to function 3.
    if (rc <= 0)
        return false;
    FoundedDevice device;
    device.settings = settings;
    device.address = address;
    device.function = 17;
    // The length is capped so that the copy stays inside the buffer even if a larger count is
    // returned.
    device.reply = QByteArray(reinterpret_cast<const char *>(reply), std::min(rc, kReplyBufferSize));
    found(device);
    PV_INFO(QStringLiteral("founded device at port='%1', address=%2, reply='%3'")
                .arg(settings.port)
                .arg(address)
                .arg(device.identificationText()));
    return true;
}

// Reads a single register; any result other than one register read counts as no answer.
bool Scanner::tryFunction3(const SerialPortSettings &settings, int address)
{
    uint16_t value = 0;
    if (modbusext::modbus_read_registers(m_connection, m_parameters.function3Register, 1, &value) != 1)
        return false;
    FoundedDevice device;
    device.settings = settings;
    device.address = address;
    device.function = 3;
    device.value = value;
    found(device);
    return true;
}

void Scanner::found(const FoundedDevice &device)
{
    ++m_founds;
    // The first find under these line settings creates their inner map.
    m_found[device.settings].insert(device.address, device);
    emit deviceFounded(device.settings, device);
}

void Scanner::reportProgress(const SerialPortSettings &settings, int address, int lineIndex)
{
    PV_INFO(scanningText(settings, address, m_founds));
    ScanProgress state;
    state.step = m_step;
    state.totalSteps = m_parameters.totalSteps();
    state.settings = settings;
    state.address = address;
    state.founds = m_founds;
    state.timeoutMs = m_lineTimeoutMs;
    // The current address still counts as left: at address 3 of 1 to 10 that is 8.
    state.remainingMs = remainingMs(lineIndex, m_parameters.addressTo - address + 1);
    emit progress(state);
}

// An upper estimate that assumes every address lets each chosen function time out: 8 addresses at
// 100 ms with 2 functions give 1600 ms, plus the full cost of all later lines. Slaves that answer
// make the search faster.
qint64 Scanner::remainingMs(int lineIndex, int addressesLeft) const
{
    qint64 total = qint64(addressesLeft) * m_lineTimeoutMs * m_parameters.functionCount();
    for (int i = lineIndex + 1; i < m_lineCostMs.size(); ++i)
        total += m_lineCostMs.at(i);
    return total;
}
