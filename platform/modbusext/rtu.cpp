// The serial line spoken in RTU: frames with their CRC, the silence between frames, the
// guard after a time-out that waits out late replies, the drain of stalled frames, and the
// line opened for this context alone with its settings checked.
#include "modbusext/backend.h"

#include <modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace modbusext {

using namespace detail;

namespace {

constexpr int kRtuMaxAdu = 256;
constexpr int kRtuHeader = 1; // slave address
constexpr int kRtuCrc = 2;

constexpr std::array<uint16_t, 256> makeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

bool validRtuFrame(const uint8_t *frame, int length)
{
    return length >= 4 && rtuCrc(frame, length - 2) == (frame[length - 2] | (frame[length - 1] << 8));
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

// --- Late replies -------------------------------------------------------------------

// The widened part of the guard after a time-out: the largest lateness seen plus a margin.
int64_t lateGuardNs(modbus_t *ctx, const Extension &e)
{
    if (e.maxLateNs <= 0)
        return 0;
    const int64_t margin = std::max<int64_t>(responseTimeoutNs(ctx) / 2, 50 * kNsPerMs);
    return std::min<int64_t>(e.maxLateNs + margin, kMaxLateGuardMs * kNsPerMs);
}

// Bytes came that no request was waiting for: a slave on the line answers late. The guard
// after time-outs grows to cover the largest lateness seen.
void noteLateReply(modbus_t *ctx, Extension &e, int slave, int64_t latenessNs)
{
    // Bytes found after a long quiet spell tell nothing of when they came: counted, but
    // the guard is not stretched to the spell.
    const bool known = latenessNs <= kMaxLateGuardMs * kNsPerMs;
    latenessNs = std::clamp<int64_t>(latenessNs, 0, kMaxLateGuardMs * kNsPerMs);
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

// --- Draining ---------------------------------------------------------------------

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
        const int need = have > 0 ? rtuFrameLength(buf, have) : 0;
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

// After a time-out the owed replies are waited for until the guard's end, and no longer
// than they take to come: once they came, the line is trusted again. Bytes waiting when
// no request was outstanding are a late reply.
bool drain(modbus_t *ctx, Extension &e, int fd, int64_t startNs)
{
    int64_t firstNs = 0;
    if (e.dirty && e.drainingLate) {
        drainFrames(ctx, e, fd, 0, std::max(1, e.unanswered), e.drainUntilNs, true);
    } else if (e.dirty && e.partialRtu > 0) {
        // The rest of a reply that stopped in the middle: drained until it is complete
        // and the silence follows, or the line keeps quiet for a response time-out.
        drainFrames(ctx, e, fd, e.partialRtu, 1, e.drainUntilNs, false);
    } else if (e.dirty) {
        drainLine(ctx, e, fd, e.drainUntilNs, &firstNs);
    } else if (e.sentNs > 0) {
        if (drainLine(ctx, e, fd, startNs, &firstNs) > 0)
            noteLateReply(ctx, e, e.rx.data[0], startNs - (e.timedOutSentNs > 0 ? e.timedOutSentNs : e.sentNs));
    }
    return true;
}

// A serial line has nothing like a transaction id, so a late reply is waited out: one more
// response time-out, or as long as the latest reply seen on this line took.
int64_t drainDeadline(modbus_t *ctx, const Extension &e, bool waitOutResponse)
{
    if (!waitOutResponse)
        return 0;
    return std::max(nowNs() + responseTimeoutNs(ctx),
                    (e.drainingLate ? e.timedOutSentNs : e.sentNs) + lateGuardNs(ctx, e));
}

// `followsTimeout`: the exchange before timed out too and its reply has not been seen, so
// a reply that comes now is more likely that earlier request's: lateness is counted from
// the first of the run (within the largest guard).
void noteTimeout(Extension &e, bool followsTimeout)
{
    const bool chained = followsTimeout && e.timedOutSentNs > 0
        && e.sentNs - e.timedOutSentNs < kMaxLateGuardMs * kNsPerMs;
    if (!chained) {
        e.timedOutSentNs = e.sentNs;
        e.timedOutSlave = e.tx.data[0];
        e.timedOutFunction = e.tx.data[1];
    }
    e.drainingLate = true;
    oweReply(e, e.sentNs);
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
        const int64_t lateness = std::min<int64_t>(firstByteNs - e.timedOutSentNs, kMaxLateGuardMs * kNsPerMs);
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

// The rest of a stalled frame is drained until the frame is complete and the silence
// follows, within a response time-out.
void noteBrokenReply(modbus_t *ctx, Extension &e, int have)
{
    e.partialRtu = have;
    e.dirty = true;
    e.drainUntilNs = nowNs() + responseTimeoutNs(ctx);
}

// --- Framing ------------------------------------------------------------------------

int frame(Extension &e, int slave, const uint8_t *pdu, int pduLength)
{
    uint8_t *frame = e.tx.data;
    frame[0] = static_cast<uint8_t>(slave);
    std::memcpy(frame + 1, pdu, static_cast<size_t>(pduLength));
    const uint16_t crc = rtuCrc(frame, pduLength + 1);
    frame[pduLength + 1] = static_cast<uint8_t>(crc & 0xFF);
    frame[pduLength + 2] = static_cast<uint8_t>(crc >> 8);
    return pduLength + 3;
}

void awaitSilence(Extension &e)
{
    if (e.lineFreeNs <= 0)
        return;
    const int64_t quietUntil = e.lineFreeNs + e.silenceNs;
    if (quietUntil > nowNs()) {
        ++e.record.silenceWaits;
        sleepPreciselyUntil(quietUntil);
    }
}

int dropStale(Extension &, uint8_t *, int, int n)
{
    return n;
}

bool belongs(const Extension &, const uint8_t *)
{
    return true;
}

int checkFrame(const Extension &e, int length)
{
    return validRtuFrame(e.rx.data, length) ? 0 : -EMBBADCRC;
}

// --- The line -----------------------------------------------------------------------

int readLine(int fd, uint8_t *buf, int size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -errno;
    }
}

long writeLine(int fd, const uint8_t *buf, int length)
{
    return ::write(fd, buf, static_cast<size_t>(length));
}

void discardInput(Extension &, int fd)
{
    tcflush(fd, TCIFLUSH);
}

int flushLine(Extension &, int fd)
{
    return tcflush(fd, TCIOFLUSH) == 0 ? 0 : -1;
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
int openLine(modbus_t *, Extension &e)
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

void closeContextLine(Extension &e, int fd)
{
    tcsetattr(fd, TCSANOW, &e.savedTios);
    closeLine(fd, true);
}

const Backend kRtu = {
    kRtuHeader,
    kRtuMaxAdu,
    false,
    &openLine,
    &closeContextLine,
    &readLine,
    &writeLine,
    &discardInput,
    &flushLine,
    &frame,
    &drain,
    &awaitSilence,
    &dropStale,
    &belongs,
    &anotherFrameFollows,
    &noteTimeout,
    &noteBrokenReply,
    &drainDeadline,
    &checkFrame,
};

} // namespace

namespace detail {

const Backend &rtuBackend()
{
    return kRtu;
}

// Length of an RTU reply from its first bytes.
int rtuFrameLength(const uint8_t *buf, int have)
{
    if (have < 2)
        return 0;
    const int function = buf[1];
    int length = kUnknownLength;
    if (function & 0x80) {
        length = 5;
    } else {
        switch (function) {
        case 1: case 2: case 3: case 4: case 12: case 17: case 20: case 21: case 23:
            if (have < 3)
                return 0;
            length = 3 + buf[2] + kRtuCrc;
            break;
        case 5: case 6: case 8: case 11: case 15: case 16:
            length = 8;
            break;
        case 7:
            length = 5;
            break;
        case 22:
            length = 10;
            break;
        case 24:
            if (have < 4)
                return 0;
            length = 4 + word(buf + 2) + kRtuCrc;
            break;
        default:
            return kUnknownLength;
        }
    }
    return length <= kRtuMaxAdu ? length : kBadFrame;
}

int checkRtuReply(const uint8_t *req, int reqLength, const uint8_t *rsp, int rspLength)
{
    if (reqLength < kRtuHeader + 1 + kRtuCrc || rspLength < kRtuHeader + 1 + kRtuCrc || rspLength > kRtuMaxAdu)
        return -EMBBADDATA;
    const uint16_t crc = rtuCrc(rsp, rspLength - kRtuCrc);
    if (rsp[rspLength - 2] != (crc & 0xFF) || rsp[rspLength - 1] != (crc >> 8))
        return -EMBBADCRC;
    if (rsp[0] != req[0])
        return -EMBBADSLAVE;
    return checkPdu(req + kRtuHeader, reqLength - kRtuHeader - kRtuCrc, rsp + kRtuHeader,
                    rspLength - kRtuHeader - kRtuCrc);
}

} // namespace detail

uint16_t rtuCrc(const uint8_t *data, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

void setLateReplyHandler(modbus_t *ctx, LateReplyHandler handler, void *user)
{
    if (Extension *e = extensionOf(ctx)) {
        e->lateHandler = handler;
        e->lateUser = user;
    }
}

void setLateReplyGuard(modbus_t *ctx, int latenessMs)
{
    if (Extension *e = extensionOf(ctx))
        e->maxLateNs = std::clamp<int64_t>(latenessMs, 0, kMaxLateGuardMs) * kNsPerMs;
}

int lateReplyGuard(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e ? static_cast<int>(e->maxLateNs / kNsPerMs) : 0;
}

void setTimeoutGuard(modbus_t *ctx, bool enabled)
{
    if (Extension *e = extensionOf(ctx))
        e->timeoutGuard = enabled;
}

int64_t frameSilenceNs(modbus_t *ctx)
{
    const Extension *e = extensionOf(ctx);
    return e && e->transport == Transport::Rtu ? e->silenceNs : 0;
}

modbus_t *modbus_new_rtu(const char *device, int baud, char parity, int data_bit, int stop_bit)
{
    modbus_t *ctx = ::modbus_new_rtu(device, baud, parity, data_bit, stop_bit);
    if (!ctx)
        return nullptr;
    Extension *e = registerContext(ctx, Transport::Rtu);
    e->haveSettings = true;
    e->device = device;
    e->baud = baud;
    e->parity = parity;
    e->dataBits = data_bit;
    e->stopBits = stop_bit;
    // A character is a start bit, the data bits, the parity bit and the stop bits. Frames
    // are parted by 3.5 characters of silence; above 19,200 baud by a fixed 1.75 ms.
    if (baud > 0) {
        const int bits = 1 + data_bit + (parity == 'N' ? 0 : 1) + stop_bit;
        e->charNs = bits * kNsPerSec / baud;
        e->silenceNs = baud > 19200 ? 1750000 : e->charNs * 7 / 2;
    }
    return ctx;
}

} // namespace modbusext
