#include "modbusext/modbusext.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

using modbusext::Transport;

namespace {

constexpr int kTcpHeader = 7;
constexpr int kRtuMaxAdu = 256;
constexpr int64_t kNsPerSec = 1000000000;

// What the layer keeps with each context beside libmodbus's own state.
struct Extension
{
    Transport transport = Transport::Tcp;
    uint16_t transactionId = 0;
    modbus_dbg_handler_t rxHandler = nullptr;
    modbus_dbg_handler_t txHandler = nullptr;
    std::string context;
    modbus_msg_t tx{};
    modbus_msg_t rx{};
    int64_t time1Ns = 0;
    int64_t time2Ns = 0;
    // After a failed exchange the line may still carry bytes meant for it: they are
    // drained until this moment and the input is flushed before the next request.
    bool dirty = false;
    int64_t drainUntilNs = 0;
    // Bytes read past the end of a frame, kept for the next frame of the same exchange.
    int carry = 0;
    // TCP: the bytes still owed by a reply that stopped in the middle; when they come they
    // are skipped, so that the next reply is read from its first byte.
    int staleTcp = 0;
    // Serial line: a reply that stopped in the middle; its rest is drained by the silence.
    int partialRtu = 0;

    // The line's timing: one character's time on the wire (start, data, parity and stop
    // bits) and the silence that must part two frames; the end of the last frame on the
    // line, 0 while nothing was on it.
    int64_t charNs = 0;
    int64_t silenceNs = 0;
    int64_t lineFreeNs = 0;
    modbusext::LineRecord record{};

    // What modbus_connect needs; libmodbus keeps it too, but does not tell.
    bool haveSettings = false;
    std::string host;
    int tcpPort = 0;
    std::string device;
    int baud = 0;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    // The serial line's settings before we opened it, restored when it is closed.
    termios savedTios{};
    bool ownsDescriptor = false;

    // Late replies on serial lines.
    int64_t sentNs = 0;           // when the request in tx was completely written
    int64_t timedOutSentNs = 0;   // when the last request that timed out was written
    uint8_t timedOutSlave = 0;    // and the slave address and function it carried
    uint8_t timedOutFunction = 0;
    bool drainingLate = false;    // the drain under way follows a time-out
    // Requests that timed out and whose replies were not seen, oldest first: when each was
    // written. A slave answers one request after the other, so a run of time-outs may owe a
    // reply each; a few at most are kept.
    static constexpr int kMaxOwed = 4;
    int64_t owedSentNs[kMaxOwed] = {};
    int unanswered = 0;
    bool afterTimeout = false;    // the exchange under way follows such a time-out
    bool timeoutGuard = true;     // a time-out is waited out before the next request
    int64_t maxLateNs = 0;
    modbusext::modbus_late_reply_handler_t lateHandler = nullptr;
    void *lateUser = nullptr;
};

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

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

void sleepUntil(int64_t deadlineNs)
{
    const timespec ts{static_cast<time_t>(deadlineNs / kNsPerSec), static_cast<long>(deadlineNs % kNsPerSec)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The silence before a request is a matter of a few hundred microseconds at high speeds:
// it is slept without the kernel's default slack of 50 us, which is put back afterwards.
void sleepPreciselyUntil(int64_t deadlineNs)
{
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    const bool changed = slack > 1 && ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    sleepUntil(deadlineNs);
    if (changed)
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
}

// A character is a start bit, the data bits, the parity bit and the stop bits. Frames are
// parted by 3.5 characters of silence; above 19,200 baud by a fixed 1.75 ms.
void setLineTiming(Extension &e)
{
    if (e.baud <= 0)
        return;
    const int bits = 1 + e.dataBits + (e.parity == 'N' ? 0 : 1) + e.stopBits;
    e.charNs = bits * kNsPerSec / e.baud;
    e.silenceNs = e.baud > 19200 ? 1750000 : e.charNs * 7 / 2;
}

int64_t toNs(uint32_t sec, uint32_t usec)
{
    return static_cast<int64_t>(sec) * kNsPerSec + static_cast<int64_t>(usec) * 1000;
}

int64_t responseTimeoutNs(modbus_t *ctx)
{
    uint32_t sec = 0, usec = 0;
    ::modbus_get_response_timeout(ctx, &sec, &usec);
    return toNs(sec, usec);
}

// The gap between bytes that ends a frame; libmodbus's byte time-out, or the response
// time-out when the byte time-out is switched off.
int64_t byteTimeoutNs(modbus_t *ctx)
{
    uint32_t sec = 0, usec = 0;
    ::modbus_get_byte_timeout(ctx, &sec, &usec);
    const int64_t ns = toNs(sec, usec);
    return ns > 0 ? ns : responseTimeoutNs(ctx);
}

void splitNs(int64_t ns, uint32_t *sec, uint32_t *usec)
{
    if (sec)
        *sec = static_cast<uint32_t>(ns / kNsPerSec);
    if (usec)
        *usec = static_cast<uint32_t>((ns % kNsPerSec) / 1000);
}

// Waits until fd is ready for `events` or the deadline passes. Returns 1 ready, 0 time-out,
// -errno on failure.
int waitFd(int fd, short events, int64_t deadlineNs)
{
    for (;;) {
        const int64_t left = std::max<int64_t>(0, deadlineNs - nowNs());
        timespec ts{static_cast<time_t>(left / kNsPerSec), static_cast<long>(left % kNsPerSec)};
        pollfd pfd{fd, events, 0};
        const int rc = ppoll(&pfd, 1, &ts, nullptr);
        if (rc > 0) {
            if (pfd.revents & POLLNVAL)
                return -EBADF;
            return 1; // errors and hang-ups show up in the following read or write
        }
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -errno;
    }
}

int readSome(Extension &e, int fd, uint8_t *buf, int size)
{
    for (;;) {
        const ssize_t n = e.transport == Transport::Tcp ? ::recv(fd, buf, size, MSG_DONTWAIT)
                                                        : ::read(fd, buf, size);
        if (n > 0) {
            // The bytes were on the line until now at the latest.
            e.lineFreeNs = nowNs();
            return static_cast<int>(n);
        }
        if (n == 0)
            return e.transport == Transport::Tcp ? -ECONNRESET : 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -errno;
    }
}

int writeAll(const Extension &e, int fd, const uint8_t *buf, int length, int64_t deadlineNs)
{
    int done = 0;
    while (done < length) {
        const ssize_t n = e.transport == Transport::Tcp
                              ? ::send(fd, buf + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(fd, buf + done, length - done);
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

void reportRx(modbus_t *ctx, Extension &e, int length)
{
    e.rx.length = static_cast<uint32_t>(length);
    if (e.rxHandler && length > 0)
        e.rxHandler(ctx, e.rx.data, length);
}

void discardInput(Extension &e, int fd)
{
    if (e.transport == Transport::Rtu) {
        tcflush(fd, TCIFLUSH);
        return;
    }
    uint8_t sink[MODBUS_TCP_MAX_ADU_LENGTH];
    while (readSome(e, fd, sink, sizeof sink) > 0) {
    }
    e.staleTcp = 0;
}

constexpr int64_t kNsPerMs = 1000000;

// The widened part of the guard after a time-out: the largest lateness seen plus a margin.
int64_t lateGuardNs(modbus_t *ctx, const Extension &e)
{
    if (e.maxLateNs <= 0)
        return 0;
    const int64_t margin = std::max<int64_t>(responseTimeoutNs(ctx) / 2, 50 * kNsPerMs);
    return std::min<int64_t>(e.maxLateNs + margin, modbusext::kMaxLateGuardMs * kNsPerMs);
}

// Bytes came that no request was waiting for: a slave on the line answers late. The guard
// after time-outs grows to cover the largest lateness seen.
void noteLateReply(modbus_t *ctx, Extension &e, int slave, int64_t latenessNs)
{
    // Bytes found after a long quiet spell tell nothing of when they came: counted, but
    // the guard is not stretched to the spell.
    const bool known = latenessNs <= modbusext::kMaxLateGuardMs * kNsPerMs;
    latenessNs = std::clamp<int64_t>(latenessNs, 0, modbusext::kMaxLateGuardMs * kNsPerMs);
    if (known)
        e.maxLateNs = std::max(e.maxLateNs, latenessNs);
    if (e.lateHandler)
        e.lateHandler(ctx, e.lateUser, slave, static_cast<int>(latenessNs / kNsPerMs));
}

// A request timed out: its reply is owed.
void oweReply(Extension &e, int64_t sentNs)
{
    if (e.unanswered == Extension::kMaxOwed) {
        std::copy(e.owedSentNs + 1, e.owedSentNs + e.unanswered, e.owedSentNs);
        --e.unanswered;
    }
    e.owedSentNs[e.unanswered++] = sentNs;
}

// A late reply came: it answers the oldest request that owed one. Returns when that
// request was written.
int64_t settleOwed(Extension &e)
{
    if (e.unanswered == 0)
        return e.timedOutSentNs;
    const int64_t sentNs = e.owedSentNs[0];
    std::copy(e.owedSentNs + 1, e.owedSentNs + e.unanswered, e.owedSentNs);
    --e.unanswered;
    return sentNs;
}

// Reads what is on the line until `deadlineNs` (at most one frame's worth) into e.rx and
// shows it to the rx handler. Returns the byte count; *firstNs is when the first came.
int drainLine(modbus_t *ctx, Extension &e, int fd, int64_t deadlineNs, int64_t *firstNs)
{
    int have = 0;
    *firstNs = 0;
    for (;;) {
        if (have >= kRtuMaxAdu || waitFd(fd, POLLIN, deadlineNs) <= 0)
            break;
        const int n = readSome(e, fd, e.rx.data + have, kRtuMaxAdu - have);
        if (n <= 0)
            break;
        if (have == 0)
            *firstNs = nowNs();
        have += n;
    }
    reportRx(ctx, e, have);
    return have;
}

bool validRtuFrame(const uint8_t *frame, int length)
{
    return length >= 4 && modbusext::rtuCrc(frame, length - 2) == (frame[length - 2] | (frame[length - 1] << 8));
}

// Takes the frames still coming on a serial line after a failed exchange, each shown to
// the rx handler. `have` bytes of a frame are in e.rx already. A frame ends when its
// length is complete or the line keeps quiet for the byte time-out. The drain ends at
// `deadlineNs`, or, once `owed` valid frames came, when the line then keeps its silence.
// With `late`, every valid frame is a late reply to a request that timed out. Returns the
// number of valid frames.
int drainFrames(modbus_t *ctx, Extension &e, int fd, int have, int owed, int64_t deadlineNs, bool late)
{
    uint8_t *buf = e.rx.data;
    const int64_t gap = byteTimeoutNs(ctx);
    // At least a little, for the scheduler of a loaded machine between two frames.
    const int64_t quiet = std::max<int64_t>(e.silenceNs, 2 * kNsPerMs);
    int64_t firstNs = have > 0 ? nowNs() : 0;
    int64_t lastNs = firstNs;
    int frames = 0;
    const auto endFrame = [&](int length) {
        reportRx(ctx, e, length);
        if (validRtuFrame(buf, length)) {
            ++frames;
            if (late) {
                ++e.record.lateFrames;
                noteLateReply(ctx, e, buf[0], firstNs - settleOwed(e));
            }
            if (frames >= owed)
                deadlineNs = std::min(deadlineNs, nowNs() + quiet);
        }
        std::memmove(buf, buf + length, static_cast<size_t>(have - length));
        have -= length;
        firstNs = have > 0 ? nowNs() : 0;
    };
    for (;;) {
        const int need = have > 0 ? modbusext::replyFrameLength(Transport::Rtu, buf, have) : 0;
        if ((need > 0 && have >= need) || have >= kRtuMaxAdu) {
            endFrame(need > 0 ? need : have);
            continue;
        }
        const int rc = waitFd(fd, POLLIN, have > 0 ? std::min(deadlineNs, lastNs + gap) : deadlineNs);
        if (rc < 0)
            break;
        if (rc == 0) {
            if (have == 0 || nowNs() >= deadlineNs)
                break;
            endFrame(have); // a frame that ended with the line's quiet
            continue;
        }
        const int n = readSome(e, fd, buf + have, kRtuMaxAdu - have);
        if (n <= 0)
            break;
        lastNs = nowNs();
        if (have == 0)
            firstNs = lastNs;
        have += n;
    }
    if (have > 0)
        reportRx(ctx, e, have);
    return frames;
}

// Makes the line quiet before a request: what a failed exchange may still have coming is
// read (and shown to the rx handler), then the input is flushed. After a time-out on a
// serial line the owed replies are waited for until the guard's end, and no longer than
// they take to come: once they came, the line is trusted again. Bytes waiting when no
// request was outstanding are a late reply.
void settleLine(modbus_t *ctx, Extension &e, int fd)
{
    if (!e.dirty && e.transport == Transport::Tcp)
        return;
    int64_t firstNs = 0;
    const int64_t start = nowNs();
    if (e.dirty && e.transport == Transport::Rtu && e.drainingLate) {
        drainFrames(ctx, e, fd, 0, std::max(1, e.unanswered), e.drainUntilNs, true);
    } else if (e.dirty && e.transport == Transport::Rtu && e.partialRtu > 0) {
        // The rest of a reply that stopped in the middle: drained until it is complete
        // and the silence follows, or the line keeps quiet for a response time-out.
        drainFrames(ctx, e, fd, e.partialRtu, 1, e.drainUntilNs, false);
    } else if (e.dirty) {
        drainLine(ctx, e, fd, e.drainUntilNs, &firstNs);
    } else if (e.sentNs > 0) {
        if (drainLine(ctx, e, fd, start, &firstNs) > 0)
            noteLateReply(ctx, e, e.rx.data[0], start - (e.timedOutSentNs > 0 ? e.timedOutSentNs : e.sentNs));
    }
    e.record.guardNs += static_cast<uint64_t>(nowNs() - start);
    discardInput(e, fd);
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

    uint8_t *frame = e.tx.data;
    int length = 0;
    if (e.transport == Transport::Rtu) {
        frame[0] = static_cast<uint8_t>(slave);
        std::memcpy(frame + 1, pdu, static_cast<size_t>(pduLength));
        const uint16_t crc = modbusext::rtuCrc(frame, pduLength + 1);
        frame[pduLength + 1] = static_cast<uint8_t>(crc & 0xFF);
        frame[pduLength + 2] = static_cast<uint8_t>(crc >> 8);
        length = pduLength + 3;
    } else {
        const uint16_t tid = ++e.transactionId;
        const int mbapLength = pduLength + 1;
        frame[0] = static_cast<uint8_t>(tid >> 8);
        frame[1] = static_cast<uint8_t>(tid & 0xFF);
        frame[2] = 0;
        frame[3] = 0;
        frame[4] = static_cast<uint8_t>(mbapLength >> 8);
        frame[5] = static_cast<uint8_t>(mbapLength & 0xFF);
        frame[6] = static_cast<uint8_t>(slave);
        std::memcpy(frame + kTcpHeader, pdu, static_cast<size_t>(pduLength));
        length = kTcpHeader + pduLength;
    }
    e.tx.length = static_cast<uint32_t>(length);
    e.rx.length = 0;
    e.time1Ns = 0;
    e.time2Ns = 0;
    e.carry = 0;
    e.afterTimeout = e.transport == Transport::Rtu && e.unanswered > 0;
    if (e.txHandler)
        e.txHandler(ctx, frame, length);

    if (e.transport == Transport::Rtu && e.lineFreeNs > 0) {
        const int64_t quietUntil = e.lineFreeNs + e.silenceNs;
        const int64_t before = nowNs();
        if (quietUntil > before) {
            ++e.record.silenceWaits;
            sleepPreciselyUntil(quietUntil);
        }
    }
    const int64_t writeStart = nowNs();
    const int rc = writeAll(e, fd, frame, length, writeStart + responseTimeoutNs(ctx));
    e.sentNs = nowNs();
    // A serial driver takes the bytes before they are on the wire: the frame ends when its
    // characters have been sent.
    e.lineFreeNs = std::max(e.sentNs, writeStart + length * e.charNs);
    return rc < 0 ? rc : 0;
}

// Marks the line as possibly carrying the rest of a failed exchange.
void markDirty(modbus_t *ctx, Extension &e, bool waitOutResponse)
{
    e.dirty = true;
    // On TCP the transaction id tells late replies apart, so flushing is enough; a serial
    // line has nothing of the kind, so a late reply is waited out: one more response
    // time-out, or as long as the latest reply seen on this line took.
    e.drainUntilNs = 0;
    if (waitOutResponse && e.transport == Transport::Rtu)
        e.drainUntilNs = std::max(nowNs() + responseTimeoutNs(ctx),
                                  (e.drainingLate ? e.timedOutSentNs : e.sentNs) + lateGuardNs(ctx, e));
}

// The request under way got no reply in time; on a serial line its reply may still come.
// `followsTimeout`: the exchange before timed out too and its reply has not been seen, so
// a reply that comes now is more likely that earlier request's: lateness is counted from
// the first of the run (within the largest guard).
void noteTimeout(modbus_t *ctx, Extension &e, bool followsTimeout)
{
    if (!e.timeoutGuard) {
        // The caller sends every request to another slave: what comes late is told apart
        // by its slave address, and the next request goes out at once.
        markDirty(ctx, e, false);
        return;
    }
    if (e.transport == Transport::Rtu) {
        const bool chained = followsTimeout && e.timedOutSentNs > 0
            && e.sentNs - e.timedOutSentNs < modbusext::kMaxLateGuardMs * kNsPerMs;
        if (!chained) {
            e.timedOutSentNs = e.sentNs;
            e.timedOutSlave = e.tx.data[0];
            e.timedOutFunction = e.tx.data[1];
        }
        e.drainingLate = true;
        oweReply(e, e.sentNs);
    }
    markDirty(ctx, e, true);
}

// In the exchange that follows a time-out whose reply was not seen, the reply just
// received may be the late reply to the earlier request, with the reply to this one on
// its heels. The reply is trusted only when the line stays quiet for a response time-out
// after it; when it carries the slave address and function of the request that timed out,
// the line must stay quiet as long as that slave would have been late: a slave that
// answers every request late, one request after the other, sends the reply to this request
// that much after the reply it is still busy with. A reply so trusted ends the wariness.
bool anotherFrameFollows(modbus_t *ctx, Extension &e, int fd, int64_t startNs, bool bytesAfterFrame)
{
    if (!e.afterTimeout)
        return false;
    e.afterTimeout = false;
    const int64_t firstByteNs = startNs + e.time1Ns;
    int64_t quietUntil = nowNs() + responseTimeoutNs(ctx);
    if (e.rx.data[0] == e.timedOutSlave && (e.rx.data[1] & 0x7F) == e.timedOutFunction) {
        const int64_t lateness = std::min<int64_t>(firstByteNs - e.timedOutSentNs,
                                                   modbusext::kMaxLateGuardMs * kNsPerMs);
        const int64_t margin = std::max<int64_t>(responseTimeoutNs(ctx) / 2, 50 * kNsPerMs);
        quietUntil = std::max(quietUntil, firstByteNs + lateness + margin);
    }
    const int64_t waitStart = nowNs();
    const bool more = bytesAfterFrame || waitFd(fd, POLLIN, quietUntil) > 0;
    e.record.guardNs += static_cast<uint64_t>(nowNs() - waitStart);
    if (!more) {
        e.unanswered = 0;
        return false;
    }
    ++e.record.lateFrames;
    noteLateReply(ctx, e, e.rx.data[0], firstByteNs - settleOwed(e));
    // The frame taken was a late reply; the one on its heels answers this request and is
    // drained as such.
    oweReply(e, e.sentNs);
    e.drainingLate = true;
    markDirty(ctx, e, true);
    return true;
}

bool sameTransaction(const Extension &e, const uint8_t *frame)
{
    return frame[0] == e.tx.data[0] && frame[1] == e.tx.data[1];
}

// A reply stopped in the middle (its byte time-out passed). Its rest may still come: on
// TCP the header tells how many bytes are owed, and the next exchange skips them; on a
// serial line the rest is drained until the frame is complete and the silence follows,
// within a response time-out.
void noteBrokenReply(modbus_t *ctx, Extension &e, int have)
{
    if (e.transport == Transport::Tcp) {
        const int total = have >= 6 ? 6 + ((e.rx.data[4] << 8) | e.rx.data[5]) : 0;
        if (total > have && total <= MODBUS_TCP_MAX_ADU_LENGTH)
            e.staleTcp = total - have;
        else
            markDirty(ctx, e, false);
        return;
    }
    e.partialRtu = have;
    e.dirty = true;
    e.drainUntilNs = nowNs() + responseTimeoutNs(ctx);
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
    const int limit = e.transport == Transport::Rtu ? kRtuMaxAdu : MODBUS_TCP_MAX_ADU_LENGTH;
    uint8_t *buf = e.rx.data;
    int have = e.carry;
    e.carry = 0;
    int64_t lastByte = 0;

    for (;;) {
        int need = have > 0 ? modbusext::replyFrameLength(e.transport, buf, have) : 0;
        if (need == modbusext::kBadFrame) {
            reportRx(ctx, e, have);
            markDirty(ctx, e, false);
            return -EMBBADDATA;
        }
        if (need > 0 && have >= need) {
            if (e.transport == Transport::Tcp && !sameTransaction(e, buf)) {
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
            if (e.transport == Transport::Rtu && anotherFrameFollows(ctx, e, fd, start, bytesAfterFrame))
                return -EMBBADDATA;
            e.afterTimeout = false;
            return need;
        }

        const int64_t deadline = have == 0 ? responseDeadline : lastByte + gap;
        const int rc = waitFd(fd, POLLIN, deadline);
        if (rc < 0) {
            reportRx(ctx, e, have);
            return rc;
        }
        if (rc == 0) {
            e.time2Ns = have > 0 ? nowNs() - start : 0;
            reportRx(ctx, e, have);
            const bool followsTimeout = e.afterTimeout;
            e.afterTimeout = false;
            if (have > 0 && need == modbusext::kUnknownLength)
                return have; // a frame of a function we cannot measure ends with silence
            if (have == 0) {
                noteTimeout(ctx, e, followsTimeout);
                return -modbusext::kTimeoutErrno;
            }
            noteBrokenReply(ctx, e, have);
            return -EMBBADDATA;
        }
        // Read no further than the frame when its length is known, so that nothing of a
        // following frame is consumed on a serial line.
        const int want = (need > 0 ? need : limit) - have;
        int n = readSome(e, fd, buf + have, e.transport == Transport::Tcp ? limit - have : want);
        if (n < 0) {
            reportRx(ctx, e, have);
            return n;
        }
        if (n > 0 && e.staleTcp > 0 && have == 0 && n >= 4 && sameTransaction(e, buf) && buf[2] == 0 && buf[3] == 0)
            e.staleTcp = 0; // the reply that stopped never went on: this is the next one
        if (n > 0 && e.staleTcp > 0) {
            // The rest of a reply that stopped in the middle of an earlier exchange.
            const int stale = std::min(n, e.staleTcp);
            std::memmove(buf + have, buf + have + stale, static_cast<size_t>(n - stale));
            n -= stale;
            e.staleTcp -= stale;
        }
        if (n > 0) {
            lastByte = nowNs();
            if (have == 0 && e.time1Ns == 0)
                e.time1Ns = lastByte - start;
            have += n;
        }
        if (have >= limit && modbusext::replyFrameLength(e.transport, buf, have) <= 0) {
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
    rc = modbusext::checkReply(e->transport, e->tx.data, static_cast<int>(e->tx.length), e->rx.data, rc);
    if (rc < 0) {
        // A valid exception reply leaves the line clean; anything else may be followed by
        // more of the same.
        if (-rc <= MODBUS_ENOBASE || -rc >= EMBBADCRC)
            markDirty(ctx, *e, false);
        return fail(rc);
    }
    *rspPdu = e->rx.data + (e->transport == Transport::Rtu ? 1 : kTcpHeader);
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

speed_t speedOf(int baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
    }
}

// The raw line settings of an RTU context (as libmodbus would make them); false when the
// context asks for something a serial line cannot do.
bool lineSettings(const Extension &e, termios *tios)
{
    const speed_t speed = speedOf(e.baud);
    if (speed == B0 || e.dataBits < 5 || e.dataBits > 8 || (e.stopBits != 1 && e.stopBits != 2)
        || (e.parity != 'N' && e.parity != 'E' && e.parity != 'O'))
        return false;
    std::memset(tios, 0, sizeof *tios);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tios->c_cflag = CREAD | CLOCAL | sizes[e.dataBits - 5] | (e.stopBits == 2 ? CSTOPB : 0);
    if (e.parity != 'N')
        tios->c_cflag |= PARENB | (e.parity == 'O' ? PARODD : 0);
    cfsetispeed(tios, speed);
    cfsetospeed(tios, speed);
    tios->c_iflag = e.parity == 'N' ? 0 : INPCK;
    tios->c_cc[VMIN] = 0;
    tios->c_cc[VTIME] = 0;
    return true;
}

// Unix 98 pseudo terminal slaves; their driver always carries 8 bits without parity.
bool isPseudoTerminal(int fd)
{
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

bool settingsTaken(const termios &wanted, const termios &actual, bool pseudoTerminal)
{
    if (cfgetispeed(&actual) != cfgetispeed(&wanted) || cfgetospeed(&actual) != cfgetospeed(&wanted)
        || (actual.c_cflag & CSTOPB) != (wanted.c_cflag & CSTOPB))
        return false;
    if (pseudoTerminal)
        return true;
    const tcflag_t frame = CSIZE | PARENB | ((wanted.c_cflag & PARENB) ? PARODD : 0);
    return (actual.c_cflag & frame) == (wanted.c_cflag & frame);
}

void closeLine(int fd, bool exclusive)
{
    // The exclusive flag belongs to the terminal, not to our descriptor: a pseudo terminal
    // would keep it after we are gone.
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// Opens the serial line for this context alone and puts the context's settings on it.
// Returns the descriptor or -errno.
int openLine(Extension &e)
{
    termios tios{};
    if (!lineSettings(e, &tios))
        return -EINVAL;
    const int fd = ::open(e.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno; // EBUSY: another holder made the line exclusive
    // TIOCEXCL refuses later opens by unprivileged processes only; the lock is what keeps
    // out a privileged one (another port of ours, or the same program started twice).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return -err;
    }
    termios old{};
    if (::ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &old) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    termios actual{};
    if (tcsetattr(fd, TCSANOW, &tios) != 0 || tcgetattr(fd, &actual) != 0) {
        const int err = errno;
        closeLine(fd, true);
        return -err;
    }
    if (!settingsTaken(tios, actual, isPseudoTerminal(fd))) {
        tcsetattr(fd, TCSANOW, &old);
        closeLine(fd, true);
        return -EINVAL;
    }
    e.savedTios = old;
    return fd;
}

// A non-blocking connect, waited for with poll() within the response time-out. Returns the
// descriptor or -errno.
int openTcp(modbus_t *ctx, const Extension &e)
{
    in_addr address{};
    if (inet_aton(e.host.c_str(), &address) == 0)
        return -EINVAL;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno; // EMFILE or ENFILE when descriptors run out
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int tos = IPTOS_LOWDELAY;
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(e.tcpPort));
    peer.sin_addr = address;
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            const int rc = waitFd(fd, POLLOUT, nowNs() + responseTimeoutNs(ctx));
            socklen_t length = sizeof err;
            if (rc == 0)
                err = modbusext::kTimeoutErrno;
            else if (rc < 0)
                err = -rc;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                err = errno;
        }
    }
    if (err != 0) {
        ::close(fd);
        return -err;
    }
    return fd;
}

} // namespace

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

void modbus_set_late_reply_handler(modbus_t *ctx, modbus_late_reply_handler_t handler, void *user)
{
    if (Extension *e = extensionOf(ctx)) {
        e->lateHandler = handler;
        e->lateUser = user;
    }
}

void modbus_set_late_reply_guard(modbus_t *ctx, int latenessMs)
{
    if (Extension *e = extensionOf(ctx))
        e->maxLateNs = std::clamp<int64_t>(latenessMs, 0, kMaxLateGuardMs) * kNsPerMs;
}

void modbus_set_timeout_guard(modbus_t *ctx, bool enabled)
{
    if (Extension *e = extensionOf(ctx))
        e->timeoutGuard = enabled;
}

int modbus_get_late_reply_guard(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e ? static_cast<int>(e->maxLateNs / kNsPerMs) : 0;
}

int64_t frameSilenceNs(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e && e->transport == Transport::Rtu ? e->silenceNs : 0;
}

void waitRequestDelay(modbus_t *ctx, int delayMs)
{
    Extension *e = extensionOf(ctx);
    if (!e || delayMs <= 0)
        return;
    const int64_t from = e->lineFreeNs > 0 ? e->lineFreeNs : nowNs();
    sleepUntil(from + delayMs * kNsPerMs);
}

LineRecord lineRecord(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e ? e->record : LineRecord{};
}

modbus_t *modbus_new_rtu(const char *device, int baud, char parity, int data_bit, int stop_bit)
{
    modbus_t *ctx = ::modbus_new_rtu(device, baud, parity, data_bit, stop_bit);
    if (ctx) {
        Extension *e = registry().add(ctx, Transport::Rtu);
        e->haveSettings = true;
        e->device = device;
        e->baud = baud;
        e->parity = parity;
        e->dataBits = data_bit;
        e->stopBits = stop_bit;
        setLineTiming(*e);
    }
    return ctx;
}

modbus_t *modbus_new_tcp(const char *ip_address, int port)
{
    modbus_t *ctx = ::modbus_new_tcp(ip_address, port);
    if (ctx) {
        Extension *e = registry().add(ctx, Transport::Tcp);
        e->haveSettings = ip_address != nullptr;
        e->host = ip_address ? ip_address : "";
        e->tcpPort = port;
    }
    return ctx;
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
    const int fd = e->transport == Transport::Rtu ? openLine(*e) : openTcp(ctx, *e);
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
        if (e->transport == Transport::Rtu) {
            tcsetattr(fd, TCSANOW, &e->savedTios);
            closeLine(fd, true);
        } else {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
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
    if (e->transport == Transport::Rtu)
        return tcflush(fd, TCIOFLUSH) == 0 ? 0 : -1;
    // libmodbus's flush waits with select(); this one only takes what is there.
    int count = 0;
    uint8_t sink[MODBUS_TCP_MAX_ADU_LENGTH];
    for (int n; (n = readSome(*e, fd, sink, sizeof sink)) > 0;)
        count += n;
    return count;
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
    if (e->transport == Transport::Rtu) {
        const bool valid = length >= 4 && rtuCrc(e->rx.data, length - 2)
            == (e->rx.data[length - 2] | (e->rx.data[length - 1] << 8));
        if (!valid) {
            markDirty(ctx, *e, false);
            return fail(-EMBBADCRC);
        }
    } else if (e->rx.data[2] != 0 || e->rx.data[3] != 0) {
        markDirty(ctx, *e, false);
        return fail(-EMBBADDATA);
    }
    std::memcpy(rsp, e->rx.data, static_cast<size_t>(length));
    return length;
}

const char *modbus_strerror(int errnum)
{
    return ::modbus_strerror(errnum);
}

} // namespace modbusext
