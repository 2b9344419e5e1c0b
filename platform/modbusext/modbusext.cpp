// The exchange of the Modbus client layer, the same on every transport: contexts and their
// extensions, the traffic hooks and last-frame records, sending a request once the line is
// quiet, receiving and checking its reply. What a serial line or a TCP connection does its
// own way is behind the context's backend (rtu.cpp, tcp.cpp).
#include "modbusext/backend.h"

#include <modbus.h>

#include <poll.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace modbusext {

using namespace detail;

namespace {

// Contexts and their extensions. Looked up once per exchange under a shared lock; the
// entry itself belongs to the thread that uses the context.
class Registry
{
public:
    Extension *find(modbus_t *ctx)
    {
        {
            std::shared_lock lock(m_mutex);
            const auto it = m_map.find(ctx);
            if (it != m_map.end())
                return it->second.get();
        }
        return add(ctx, detectTransport(ctx));
    }

    // Grows with every context added or removed, so a cached lookup can tell that
    // a context it remembers may have been freed (and its address reused).
    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }

    Extension *add(modbus_t *ctx, Transport transport)
    {
        std::unique_lock lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        auto &slot = m_map[ctx];
        if (!slot) {
            slot = std::make_unique<Extension>();
            slot->transport = transport;
            slot->backend = transport == Transport::Rtu ? &rtuBackend() : &tcpBackend();
        }
        return slot.get();
    }

    void remove(modbus_t *ctx)
    {
        std::unique_lock lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
        m_map.erase(ctx);
    }

private:
    static Transport detectTransport(modbus_t *ctx)
    {
        const int saved = errno;
        const Transport t = ::modbus_rtu_get_serial_mode(ctx) >= 0 ? Transport::Rtu : Transport::Tcp;
        errno = saved;
        return t;
    }

    std::shared_mutex m_mutex;
    std::unordered_map<modbus_t *, std::unique_ptr<Extension>> m_map;
    std::atomic<uint64_t> m_generation{0};
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

int64_t toNs(uint32_t sec, uint32_t usec)
{
    return static_cast<int64_t>(sec) * kNsPerSec + static_cast<int64_t>(usec) * 1000;
}

// The calling thread's interrupt (setInterruptFd), and whether one of its waits saw it.
thread_local int t_interruptFd = -1;
thread_local bool t_interruptSeen = false;

} // namespace

namespace detail {

Extension *extensionOf(modbus_t *ctx)
{
    if (!ctx)
        return nullptr;
    // An exchange looks its context up several times; a context is used by one
    // thread at a time, so each thread remembers the last one it used.
    struct Last
    {
        modbus_t *ctx = nullptr;
        Extension *extension = nullptr;
        uint64_t generation = 0;
    };
    thread_local Last last;
    Registry &table = registry();
    const uint64_t generation = table.generation();
    if (last.ctx == ctx && last.generation == generation)
        return last.extension;
    Extension *extension = table.find(ctx);
    last = Last{ctx, extension, generation};
    return extension;
}

Extension *registerContext(modbus_t *ctx, Transport transport)
{
    return registry().add(ctx, transport);
}

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

void sleepUntil(int64_t deadlineNs)
{
    if (t_interruptFd >= 0) {
        waitFd(-1, 0, deadlineNs);
        return;
    }
    const timespec ts{static_cast<time_t>(deadlineNs / kNsPerSec), static_cast<long>(deadlineNs % kNsPerSec)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int64_t responseTimeoutNs(modbus_t *ctx)
{
    uint32_t sec = 0, usec = 0;
    ::modbus_get_response_timeout(ctx, &sec, &usec);
    return toNs(sec, usec);
}

int64_t byteTimeoutNs(modbus_t *ctx)
{
    uint32_t sec = 0, usec = 0;
    ::modbus_get_byte_timeout(ctx, &sec, &usec);
    const int64_t ns = toNs(sec, usec);
    return ns > 0 ? ns : responseTimeoutNs(ctx);
}

int waitFd(int fd, short events, int64_t deadlineNs)
{
    if (t_interruptSeen)
        return -ECANCELED;
    // poll() passes over negative descriptors: without an interrupt only fd is watched,
    // and a sleep (fd -1) watches the interrupt alone.
    pollfd pfd[2]{{fd, events, 0}, {t_interruptFd, POLLIN, 0}};
    for (;;) {
        const int64_t left = std::max<int64_t>(0, deadlineNs - nowNs());
        timespec ts{static_cast<time_t>(left / kNsPerSec), static_cast<long>(left % kNsPerSec)};
        const int rc = ppoll(pfd, t_interruptFd >= 0 ? 2 : 1, &ts, nullptr);
        if (rc > 0) {
            if (pfd[1].revents & POLLIN) {
                t_interruptSeen = true;
                return -ECANCELED;
            }
            if (pfd[0].revents & POLLNVAL)
                return -EBADF;
            return 1; // errors and hang-ups show up in the following read or write
        }
        if (rc == 0) {
            if (fd < 0 && nowNs() < deadlineNs)
                continue; // a sleep woken a little early
            return 0;
        }
        if (errno != EINTR)
            return -errno;
    }
}

int readSome(Extension &e, int fd, uint8_t *buf, int size)
{
    const int n = e.backend->read(fd, buf, size);
    if (n > 0)
        e.lineFreeNs = nowNs(); // the bytes were on the line until now at the latest
    return n;
}

void reportRx(modbus_t *ctx, Extension &e, int length)
{
    e.rx.length = static_cast<uint32_t>(length);
    if (e.rxHandler && length > 0)
        e.rxHandler(ctx, e.rx.data, length);
}

// Reads what is on the line until `deadlineNs` (at most one frame's worth) into e.rx and
// shows it to the rx handler. Returns the byte count; *firstNs is when the first came.
int drainLine(modbus_t *ctx, Extension &e, int fd, int64_t deadlineNs, int64_t *firstNs)
{
    int have = 0;
    *firstNs = 0;
    for (;;) {
        if (have >= kDrainLimit || waitFd(fd, POLLIN, deadlineNs) <= 0)
            break;
        const int n = readSome(e, fd, e.rx.data + have, kDrainLimit - have);
        if (n <= 0)
            break;
        if (have == 0)
            *firstNs = nowNs();
        have += n;
    }
    reportRx(ctx, e, have);
    return have;
}

void markDirty(modbus_t *ctx, Extension &e, bool waitOutResponse)
{
    e.dirty = true;
    e.drainUntilNs = e.backend->drainDeadline(ctx, e, waitOutResponse);
}

} // namespace detail

namespace {

void splitNs(int64_t ns, uint32_t *sec, uint32_t *usec)
{
    if (sec)
        *sec = static_cast<uint32_t>(ns / kNsPerSec);
    if (usec)
        *usec = static_cast<uint32_t>((ns % kNsPerSec) / 1000);
}

int writeAll(const Extension &e, int fd, const uint8_t *buf, int length, int64_t deadlineNs)
{
    int done = 0;
    while (done < length) {
        const long n = e.backend->write(fd, buf + done, length - done);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -errno;
        const int rc = waitFd(fd, POLLOUT, deadlineNs);
        if (rc <= 0)
            return rc == 0 ? -modbusext::kTimeoutErrno : rc;
    }
    return done;
}

// Makes the line quiet before a request: what a failed exchange may still have coming is
// read (and shown to the rx handler), then the input is flushed.
void settleLine(modbus_t *ctx, Extension &e, int fd)
{
    const int64_t start = nowNs();
    if (!e.backend->drain(ctx, e, fd, start))
        return;
    e.record.guardNs += static_cast<uint64_t>(nowNs() - start);
    // A drain cut short by the thread's interrupt leaves the line as it found it: the
    // replies still owed are drained before the next request.
    if (interrupted())
        return;
    e.backend->discardInput(e, fd);
    e.dirty = false;
    e.drainingLate = false;
    e.partialRtu = 0;
    e.carry = 0;
}

// Frames the PDU for the line, records and shows it, and writes it once the line has kept
// the silence after the last frame. Returns 0 or -errno.
int sendFrame(modbus_t *ctx, Extension &e, int slave, const uint8_t *pdu, int pduLength)
{
    const int fd = ::modbus_get_socket(ctx);
    if (fd < 0)
        return -EBADF;
    settleLine(ctx, e, fd);
    if (interrupted())
        return -ECANCELED;

    uint8_t *frame = e.tx.data;
    const int length = e.backend->frame(e, slave, pdu, pduLength);
    e.tx.length = static_cast<uint32_t>(length);
    e.rx.length = 0;
    e.time1Ns = 0;
    e.time2Ns = 0;
    e.carry = 0;
    // Only a serial line owes replies to requests that timed out.
    e.afterTimeout = e.unanswered > 0;
    if (e.txHandler)
        e.txHandler(ctx, frame, length);

    e.backend->awaitSilence(e);
    if (interrupted())
        return -ECANCELED;
    const int64_t writeStart = nowNs();
    const int rc = writeAll(e, fd, frame, length, writeStart + responseTimeoutNs(ctx));
    e.sentNs = nowNs();
    // A serial driver takes the bytes before they are on the wire: the frame ends when its
    // characters have been sent.
    e.lineFreeNs = std::max(e.sentNs, writeStart + length * e.charNs);
    if (rc == -ECANCELED)
        markDirty(ctx, e, true); // part of the request may be on the line
    return rc < 0 ? rc : 0;
}

// The request under way got no reply in time; on a serial line its reply may still come.
void noteTimeout(modbus_t *ctx, Extension &e, bool followsTimeout)
{
    if (!e.timeoutGuard) {
        // The caller sends every request to another slave: what comes late is told apart
        // by its slave address, and the next request goes out at once.
        markDirty(ctx, e, false);
        return;
    }
    e.backend->noteTimeout(e, followsTimeout);
    markDirty(ctx, e, true);
}

// Receives the reply to the request in e.tx into e.rx. Returns its length or -errno.
// TCP replies with another transaction id (late replies to earlier requests) are shown
// to the rx handler and skipped.
int receiveFrame(modbus_t *ctx, Extension &e)
{
    const int fd = ::modbus_get_socket(ctx);
    if (fd < 0)
        return -EBADF;
    const int64_t start = nowNs();
    const int64_t responseDeadline = start + responseTimeoutNs(ctx);
    const int64_t gap = byteTimeoutNs(ctx);
    const int limit = e.backend->maxAdu;
    uint8_t *buf = e.rx.data;
    int have = e.carry;
    e.carry = 0;
    int64_t lastByte = 0;

    for (;;) {
        int need = have > 0 ? replyFrameLength(e.transport, buf, have) : 0;
        if (need == kBadFrame) {
            reportRx(ctx, e, have);
            markDirty(ctx, e, false);
            return -EMBBADDATA;
        }
        if (need > 0 && have >= need) {
            if (!e.backend->belongs(e, buf)) {
                reportRx(ctx, e, need);
                std::memmove(buf, buf + need, static_cast<size_t>(have - need));
                have -= need;
                continue;
            }
            e.time2Ns = nowNs() - start;
            const bool bytesAfterFrame = have > need;
            if (have > need) {
                e.carry = 0; // more than one frame's worth: the rest is noise
                markDirty(ctx, e, false);
            }
            reportRx(ctx, e, need);
            if (e.backend->anotherFrameFollows(ctx, e, fd, start, bytesAfterFrame))
                return -EMBBADDATA;
            if (interrupted()) {
                // The check that no reply follows this one was cut short: the frame may
                // be a late reply to an earlier request and is not trusted.
                markDirty(ctx, e, true);
                return -ECANCELED;
            }
            e.afterTimeout = false;
            return need;
        }

        const int64_t deadline = have == 0 ? responseDeadline : lastByte + gap;
        const int rc = waitFd(fd, POLLIN, deadline);
        if (rc == -ECANCELED) {
            // Cut short by the thread's interrupt: the line is left as after a time-out,
            // since the reply may still come.
            reportRx(ctx, e, have);
            const bool followsTimeout = e.afterTimeout;
            e.afterTimeout = false;
            if (have == 0)
                noteTimeout(ctx, e, followsTimeout);
            else
                e.backend->noteBrokenReply(ctx, e, have);
            return rc;
        }
        if (rc < 0) {
            reportRx(ctx, e, have);
            return rc;
        }
        if (rc == 0) {
            e.time2Ns = have > 0 ? nowNs() - start : 0;
            reportRx(ctx, e, have);
            const bool followsTimeout = e.afterTimeout;
            e.afterTimeout = false;
            if (have > 0 && need == kUnknownLength)
                return have; // a frame of a function we cannot measure ends with silence
            if (have == 0) {
                noteTimeout(ctx, e, followsTimeout);
                return -kTimeoutErrno;
            }
            e.backend->noteBrokenReply(ctx, e, have);
            return -EMBBADDATA;
        }
        // Read no further than the frame when its length is known, so that nothing of a
        // following frame is consumed on a serial line.
        const int want = (need > 0 ? need : limit) - have;
        int n = readSome(e, fd, buf + have, e.backend->readsPastFrame ? limit - have : want);
        if (n < 0) {
            reportRx(ctx, e, have);
            return n;
        }
        if (n > 0)
            n = e.backend->dropStale(e, buf, have, n);
        if (n > 0) {
            lastByte = nowNs();
            if (have == 0 && e.time1Ns == 0)
                e.time1Ns = lastByte - start;
            have += n;
        }
        if (have >= limit && replyFrameLength(e.transport, buf, have) <= 0) {
            reportRx(ctx, e, have);
            markDirty(ctx, e, false);
            return -EMBBADDATA;
        }
    }
}

int fail(int negErrno)
{
    errno = -negErrno;
    return -1;
}

// One request and its checked reply. On success returns the checked count and points
// *rspPdu at the reply's PDU (function code first).
int transact(modbus_t *ctx, const uint8_t *pdu, int pduLength, const uint8_t **rspPdu)
{
    Extension *e = extensionOf(ctx);
    if (!e)
        return fail(-EINVAL);
    const int slave = ::modbus_get_slave(ctx);
    int rc = sendFrame(ctx, *e, slave, pdu, pduLength);
    if (rc < 0)
        return fail(rc);
    rc = receiveFrame(ctx, *e);
    if (rc < 0)
        return fail(rc);
    rc = checkReply(e->transport, e->tx.data, static_cast<int>(e->tx.length), e->rx.data, rc);
    if (rc < 0) {
        // A valid exception reply leaves the line clean; anything else may be followed by
        // more of the same.
        if (-rc <= MODBUS_ENOBASE || -rc >= EMBBADCRC)
            markDirty(ctx, *e, false);
        return fail(rc);
    }
    *rspPdu = e->rx.data + e->backend->headerLength;
    return rc;
}

bool validRange(modbus_t *ctx, int addr, int nb, int maxNb)
{
    return ctx && addr >= 0 && addr <= 0xFFFF && nb >= 1 && nb <= maxNb && addr + nb <= 0x10000;
}

void putWord(uint8_t *p, int value)
{
    p[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

// Sends a read request (function, address, count) and gives the checked reply.
int readRequest(modbus_t *ctx, int function, int addr, int nb, int max, bool haveDest, const uint8_t **rsp)
{
    if (!validRange(ctx, addr, nb, max) || !haveDest)
        return fail(-EINVAL);
    uint8_t pdu[5] = {static_cast<uint8_t>(function)};
    putWord(pdu + 1, addr);
    putWord(pdu + 3, nb);
    return transact(ctx, pdu, sizeof pdu, rsp);
}

int readBits(modbus_t *ctx, int function, int addr, int nb, uint8_t *dest)
{
    const uint8_t *rsp = nullptr;
    const int rc = readRequest(ctx, function, addr, nb, MODBUS_MAX_READ_BITS, dest != nullptr, &rsp);
    if (rc < 0)
        return -1;
    for (int i = 0; i < nb; ++i)
        dest[i] = (rsp[2 + i / 8] >> (i % 8)) & 1;
    return rc;
}

int readRegisters(modbus_t *ctx, int function, int addr, int nb, uint16_t *dest)
{
    const uint8_t *rsp = nullptr;
    const int rc = readRequest(ctx, function, addr, nb, MODBUS_MAX_READ_REGISTERS, dest != nullptr, &rsp);
    if (rc < 0)
        return -1;
    for (int i = 0; i < nb; ++i)
        dest[i] = static_cast<uint16_t>((rsp[2 + 2 * i] << 8) | rsp[3 + 2 * i]);
    return rc;
}

} // namespace

} // namespace modbusext

// The extensions whose names and shapes the program's interface fixes.

using modbusext::detail::Extension;
using modbusext::detail::extensionOf;
using modbusext::splitNs;

void modbus_set_rx_dbg_handler(modbus_t *ctx, modbus_dbg_handler_t handler)
{
    if (Extension *e = extensionOf(ctx))
        e->rxHandler = handler;
}

void modbus_set_tx_dbg_handler(modbus_t *ctx, modbus_dbg_handler_t handler)
{
    if (Extension *e = extensionOf(ctx))
        e->txHandler = handler;
}

void modbus_set_dbg_context(modbus_t *ctx, const char *text)
{
    if (Extension *e = extensionOf(ctx))
        e->context.assign(text ? text : "");
}

const char *modbus_get_dbg_context(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e ? e->context.c_str() : "";
}

modbus_msg_t modbus_get_tx_msg(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e ? e->tx : modbus_msg_t{};
}

modbus_msg_t modbus_get_rx_msg(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e ? e->rx : modbus_msg_t{};
}

void modbus_get_response_time1(modbus_t *ctx, uint32_t *sec, uint32_t *usec)
{
    const Extension *e = extensionOf(ctx);
    splitNs(e ? e->time1Ns : 0, sec, usec);
}

void modbus_get_response_time2(modbus_t *ctx, uint32_t *sec, uint32_t *usec)
{
    const Extension *e = extensionOf(ctx);
    splitNs(e ? e->time2Ns : 0, sec, usec);
}

void modbus_clear_txrx_bufs(modbus_t *ctx)
{
    if (Extension *e = extensionOf(ctx)) {
        e->tx.length = 0;
        e->rx.length = 0;
    }
}

namespace modbusext {

bool isLinkError(int errnum)
{
    switch (errnum) {
    case ECONNRESET: case ECONNREFUSED: case ECONNABORTED: case EPIPE: case ENOTCONN:
    case EBADF: case ENETDOWN: case ENETUNREACH: case EHOSTUNREACH:
    case EIO: case ENODEV: case ENXIO:
        return true;
    default:
        return false;
    }
}

long raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

void waitRequestDelay(modbus_t *ctx, int delayMs)
{
    Extension *e = extensionOf(ctx);
    if (!e || delayMs <= 0)
        return;
    const int64_t from = e->lineFreeNs > 0 ? e->lineFreeNs : nowNs();
    sleepUntil(from + delayMs * kNsPerMs);
}

void setInterruptFd(int fd)
{
    t_interruptFd = fd;
    t_interruptSeen = false;
}

bool interrupted()
{
    return t_interruptSeen;
}

LineRecord lineRecord(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e ? e->record : LineRecord{};
}

int modbus_connect(modbus_t *ctx)
{
    if (!ctx)
        return fail(-EINVAL);
    Extension *e = extensionOf(ctx);
    e->dirty = false;
    e->carry = 0;
    e->staleTcp = 0;
    e->partialRtu = 0;
    e->unanswered = 0;
    e->afterTimeout = false;
    e->sentNs = 0;
    e->lineFreeNs = 0;
    if (!e->haveSettings)
        return ::modbus_connect(ctx);
    if (::modbus_get_socket(ctx) >= 0)
        modbusext::modbus_close(ctx);
    const int fd = e->backend->open(ctx, *e);
    if (fd < 0)
        return fail(fd);
    ::modbus_set_socket(ctx, fd);
    e->ownsDescriptor = true;
    return 0;
}

void modbus_close(modbus_t *ctx)
{
    if (!ctx)
        return;
    Extension *e = extensionOf(ctx);
    e->dirty = false;
    e->carry = 0;
    const int fd = ::modbus_get_socket(ctx);
    if (e->ownsDescriptor && fd >= 0) {
        e->backend->close(*e, fd);
        ::modbus_set_socket(ctx, -1);
    }
    e->ownsDescriptor = false;
    ::modbus_close(ctx);
}

void modbus_free(modbus_t *ctx)
{
    if (!ctx)
        return;
    registry().remove(ctx);
    ::modbus_free(ctx);
}

int modbus_flush(modbus_t *ctx)
{
    if (!ctx)
        return fail(-EINVAL);
    Extension *e = extensionOf(ctx);
    e->carry = 0;
    const int fd = ::modbus_get_socket(ctx);
    if (fd < 0)
        return fail(-EBADF);
    return e->backend->flush(*e, fd);
}

int modbus_set_response_timeout(modbus_t *ctx, uint32_t to_sec, uint32_t to_usec)
{
    return ::modbus_set_response_timeout(ctx, to_sec, to_usec);
}

int modbus_get_response_timeout(modbus_t *ctx, uint32_t *to_sec, uint32_t *to_usec)
{
    return ::modbus_get_response_timeout(ctx, to_sec, to_usec);
}

int modbus_set_byte_timeout(modbus_t *ctx, uint32_t to_sec, uint32_t to_usec)
{
    return ::modbus_set_byte_timeout(ctx, to_sec, to_usec);
}

int modbus_get_byte_timeout(modbus_t *ctx, uint32_t *to_sec, uint32_t *to_usec)
{
    return ::modbus_get_byte_timeout(ctx, to_sec, to_usec);
}

int modbus_set_slave(modbus_t *ctx, int slave)
{
    return ::modbus_set_slave(ctx, slave);
}

int modbus_read_bits(modbus_t *ctx, int addr, int nb, uint8_t *dest)
{
    return readBits(ctx, MODBUS_FC_READ_COILS, addr, nb, dest);
}

int modbus_read_input_bits(modbus_t *ctx, int addr, int nb, uint8_t *dest)
{
    return readBits(ctx, MODBUS_FC_READ_DISCRETE_INPUTS, addr, nb, dest);
}

int modbus_read_registers(modbus_t *ctx, int addr, int nb, uint16_t *dest)
{
    return readRegisters(ctx, MODBUS_FC_READ_HOLDING_REGISTERS, addr, nb, dest);
}

int modbus_read_input_registers(modbus_t *ctx, int addr, int nb, uint16_t *dest)
{
    return readRegisters(ctx, MODBUS_FC_READ_INPUT_REGISTERS, addr, nb, dest);
}

int modbus_write_bit(modbus_t *ctx, int coil_addr, int status)
{
    if (!validRange(ctx, coil_addr, 1, 1))
        return fail(-EINVAL);
    uint8_t pdu[5] = {MODBUS_FC_WRITE_SINGLE_COIL};
    putWord(pdu + 1, coil_addr);
    putWord(pdu + 3, status ? 0xFF00 : 0);
    const uint8_t *rsp = nullptr;
    return transact(ctx, pdu, sizeof pdu, &rsp);
}

int modbus_write_register(modbus_t *ctx, int reg_addr, uint16_t value)
{
    if (!validRange(ctx, reg_addr, 1, 1))
        return fail(-EINVAL);
    uint8_t pdu[5] = {MODBUS_FC_WRITE_SINGLE_REGISTER};
    putWord(pdu + 1, reg_addr);
    putWord(pdu + 3, value);
    const uint8_t *rsp = nullptr;
    return transact(ctx, pdu, sizeof pdu, &rsp);
}

int modbus_write_bits(modbus_t *ctx, int addr, int nb, const uint8_t *data)
{
    if (!validRange(ctx, addr, nb, MODBUS_MAX_WRITE_BITS) || !data)
        return fail(-EINVAL);
    uint8_t pdu[6 + MODBUS_MAX_WRITE_BITS / 8] = {MODBUS_FC_WRITE_MULTIPLE_COILS};
    putWord(pdu + 1, addr);
    putWord(pdu + 3, nb);
    const int byteCount = (nb + 7) / 8;
    pdu[5] = static_cast<uint8_t>(byteCount);
    std::memset(pdu + 6, 0, static_cast<size_t>(byteCount));
    for (int i = 0; i < nb; ++i) {
        if (data[i])
            pdu[6 + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    }
    const uint8_t *rsp = nullptr;
    return transact(ctx, pdu, 6 + byteCount, &rsp);
}

int modbus_write_registers(modbus_t *ctx, int addr, int nb, const uint16_t *data)
{
    if (!validRange(ctx, addr, nb, MODBUS_MAX_WRITE_REGISTERS) || !data)
        return fail(-EINVAL);
    uint8_t pdu[6 + MODBUS_MAX_WRITE_REGISTERS * 2] = {MODBUS_FC_WRITE_MULTIPLE_REGISTERS};
    putWord(pdu + 1, addr);
    putWord(pdu + 3, nb);
    pdu[5] = static_cast<uint8_t>(nb * 2);
    for (int i = 0; i < nb; ++i)
        putWord(pdu + 6 + 2 * i, data[i]);
    const uint8_t *rsp = nullptr;
    return transact(ctx, pdu, 6 + nb * 2, &rsp);
}

int modbus_report_slave_id(modbus_t *ctx, int max_dest, uint8_t *dest)
{
    if (!ctx || max_dest < 0 || (max_dest > 0 && !dest))
        return fail(-EINVAL);
    const uint8_t pdu[1] = {MODBUS_FC_REPORT_SLAVE_ID};
    const uint8_t *rsp = nullptr;
    const int rc = transact(ctx, pdu, sizeof pdu, &rsp);
    if (rc < 0)
        return -1;
    std::memcpy(dest, rsp + 2, static_cast<size_t>(std::min(rc, max_dest)));
    return rc;
}

int modbus_send_raw_request(modbus_t *ctx, const uint8_t *raw_req, int raw_req_length)
{
    if (!ctx || !raw_req || raw_req_length < 2 || raw_req_length > MODBUS_MAX_PDU_LENGTH + 1)
        return fail(-EINVAL);
    Extension *e = extensionOf(ctx);
    const int rc = sendFrame(ctx, *e, raw_req[0], raw_req + 1, raw_req_length - 1);
    if (rc < 0)
        return fail(rc);
    return static_cast<int>(e->tx.length);
}

int modbus_receive_confirmation(modbus_t *ctx, uint8_t *rsp)
{
    if (!ctx || !rsp)
        return fail(-EINVAL);
    Extension *e = extensionOf(ctx);
    const int length = receiveFrame(ctx, *e);
    if (length < 0)
        return fail(length);
    if (const int rc = e->backend->checkFrame(*e, length); rc < 0) {
        markDirty(ctx, *e, false);
        return fail(rc);
    }
    std::memcpy(rsp, e->rx.data, static_cast<size_t>(length));
    return length;
}

const char *modbus_strerror(int errnum)
{
    return ::modbus_strerror(errnum);
}

} // namespace modbusext
