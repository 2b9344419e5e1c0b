/*
 * Serves Modbus requests in a single thread, from several TCP clients or one serial line. run()
 * opens the transport and repeats pollOnce(), which waits on the signal pipe and the descriptors
 * and calls serve() for each that is ready. serve() receives a request, looks up its fault, lets
 * the device execute the PDU and sends the framed reply. With line timing, m_lineEndNs and
 * m_requestEndNs carry the simulated line's state from one request to the next. A delay or stall
 * holds up the other clients too.
 */
#include "simserver.h"

#include "simdevice.h"

#include <modbus.h>

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// The handler writes to end 1, and the poll calls watch end 0. The byte is never read out, so once
// a signal has come every later poll sees it.
int g_signalPipe[2] = {-1, -1};

// write() may be called in a signal handler, where most library functions may not. The pipe is
// non-blocking, so a full one cannot hang the handler.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void installSignalHandlers()
{
    if (g_signalPipe[0] >= 0)
        return;
    // The pipe must exist before the handlers that write to it. If it cannot be made, the signals
    // keep their previous action.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a client that has gone then fails with EPIPE, which writeAll() reports, instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// The Modbus RTU CRC: start value 0xFFFF and the reflected polynomial 0xA001, lowest bit first. On
// the line its low byte goes first.
uint16_t crc16(const QByteArray &data)
{
    uint16_t crc = 0xFFFF;
    for (const char c : data) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// write() may take just part of a frame, so the loop goes on from what is done. When the
// descriptor is full, it waits up to a second for room and tries again; other errors give up.
bool writeAll(int fd, const QByteArray &frame)
{
    int done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(fd, frame.constData() + done, static_cast<size_t>(frame.size() - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 1000);
        } else {
            return false;
        }
    }
    return true;
}

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The target is an absolute time on the clock of nowNs(), so an interrupted sleep resumes without
// growing longer, and a time already past returns at once.
void sleepUntil(int64_t ns)
{
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Indexed by the enum value, so the names must stay in the order of FaultRule::Kind.
const char *kindName(FaultRule::Kind kind)
{
    static const char *const names[] = {"delay", "silence", "exception", "garbage", "truncate",
                                        "bad-crc", "wrong-slave", "wrong-tid", "protocol-id",
                                        "wrong-echo", "extra", "drop", "stall"};
    return names[kind];
}

} // namespace

SimServer::SimServer(SimDevice &device, const SimOptions &options)
    : m_device(device)
    , m_options(options)
    , m_random(static_cast<std::mt19937::result_type>(options.seed))
{
    if (m_options.lineTiming) {
        // The line's characters are timed to a few microseconds, not to the kernel's
        // default slack of 50 us per sleep.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    if (m_options.baud > 0) {
        // At 9600 baud and 10 bits a character takes 1041666 ns, and the silence of 3.5 characters
        // is 3645831 ns. Above 19200 baud Modbus fixes the silence at 1.75 ms. The product needs
        // 64 bits: 10 * 1000000000 overflows an int.
        m_charNs = int64_t(m_options.lineBits) * 1000000000 / m_options.baud;
        m_silenceNs = m_options.baud > 19200 ? 1750000 : m_charNs * 7 / 2;
    }
}

SimServer::~SimServer()
{
    for (const int fd : m_clients)
        ::close(fd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_ctx) {
        // In TCP mode the context's socket is a client's, closed above or by closeClient(), so
        // modbus_close() would close that descriptor number a second time.
        if (!m_options.tcp)
            modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
}

bool SimServer::open()
{
    if (m_options.tcp) {
        // Loopback only: the simulator is a test peer, not a service.
        m_ctx = modbus_new_tcp("127.0.0.1", m_options.port);
        if (!m_ctx)
            return false;
        m_listenFd = modbus_tcp_listen(m_ctx, 16);
        if (m_listenFd < 0)
            return false;
        // With port 0 the kernel picks a free port; asking the socket gives the real number to
        // print.
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
        std::printf("port=%d\n", ntohs(address.sin_port));
    } else {
        m_ctx = modbus_new_rtu(m_options.device.toLocal8Bit().constData(), m_options.baud,
                               m_options.parity, m_options.dataBits, m_options.stopBits);
        if (!m_ctx || modbus_set_slave(m_ctx, m_options.slave) != 0 || modbus_connect(m_ctx) != 0)
            return false;
        std::printf("ready\n");
    }
    // Output to a pipe is buffered, so a program waiting for this line would not see it without
    // the flush. By now the listener or the line is open.
    std::fflush(stdout);
    return true;
}

int SimServer::run()
{
    installSignalHandlers();
    // The device's moving values count their seconds from here.
    m_clock.start();
    if (!open()) {
        std::fprintf(stderr, "polvane-sim: cannot open %s: %s\n",
                     m_options.tcp ? "the TCP listener" : qPrintable(m_options.device),
                     modbus_strerror(errno));
        return 1;
    }
    const QDeadlineTimer deadline = m_options.maxSeconds > 0
                                        ? QDeadlineTimer(qint64(m_options.maxSeconds * 1000))
                                        : QDeadlineTimer(QDeadlineTimer::Forever);
    while (!m_stop && !deadline.hasExpired()) {
        if (!pollOnce(deadline.isForever() ? -1 : deadline.remainingTime()))
            return 1;
    }
    return 0;
}

bool SimServer::pollOnce(int64_t timeoutMs)
{
    // The order matters below: the signal pipe is entry 0, the listener or serial line entry 1,
    // and the clients start at entry 2.
    std::vector<pollfd> fds{{g_signalPipe[0], POLLIN, 0}};
    if (m_options.tcp) {
        fds.push_back({m_listenFd, POLLIN, 0});
        for (const int fd : m_clients)
            fds.push_back({fd, POLLIN, 0});
    } else {
        fds.push_back({modbus_get_socket(m_ctx), POLLIN, 0});
    }
    // The limit keeps a long run time within poll's int, and run() simply polls again after it. -1
    // passes through and waits without end.
    const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(timeoutMs, 1 << 30)));
    // An interrupted poll is no failure: the next round finds the handler's byte in the pipe.
    if (rc < 0)
        return errno == EINTR;
    if (fds[0].revents) {
        m_stop = true;
        return true;
    }
    if (!m_options.tcp) {
        if (fds[1].revents && !serve(fds[1].fd)) {
            std::fprintf(stderr, "polvane-sim: serial line failed: %s\n", modbus_strerror(errno));
            return false;
        }
        return true;
    }
    // A new client gets its turn in the next round, as fds was filled before. Accepting ahead of
    // the loop also means that a descriptor closed in the loop is not handed out again while old
    // entries are still being served.
    if (fds[1].revents)
        acceptClient();
    for (size_t i = 2; i < fds.size() && !m_stop; ++i) {
        if (fds[i].revents && !serve(fds[i].fd))
            closeClient(fds[i].fd);
    }
    return true;
}

void SimServer::acceptClient()
{
    int listenFd = m_listenFd;
    const int fd = modbus_tcp_accept(m_ctx, &listenFd);
    if (fd >= 0)
        m_clients.push_back(fd);
}

void SimServer::closeClient(int fd)
{
    ::close(fd);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), fd), m_clients.end());
}

// What false means depends on the transport: a TCP client is closed, but on a serial line run()
// ends with exit code 1. Faults and damaged requests on a serial line therefore return true.
bool SimServer::serve(int fd)
{
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    // One context serves all the clients, so it must point at this one before modbus_receive().
    if (m_options.tcp)
        modbus_set_socket(m_ctx, fd);
    SimDevice *device = &m_device;
    int length = 0;
    const bool timed = !m_options.tcp && m_options.lineTiming;
    // modbus_receive() filters by the one slave address of the context, so further units need
    // receiveRtu(). Timing needs it too, to see each frame on the line, whomever it is for.
    if (!m_options.tcp && (!m_units.empty() || timed)) {
        // A request that came while a reply was delayed began to arrive back then.
        const int64_t pendingGap = std::exchange(m_pendingGapNs, -1);
        const int64_t arrival = nowNs();
        length = receiveRtu(fd, request);
        if (length < 0)
            return false;
        if (length == 0)
            return true;
        if (timed) {
            // A gap noted during a delay takes precedence: the reply sent since then has moved
            // m_lineEndNs, so the difference to arrival would no longer be the silence before this
            // request.
            const bool kept = keptSilence(pendingGap >= 0 ? pendingGap : arrival - m_lineEndNs);
            // The request's characters take their time on the line; the reply follows.
            m_requestEndNs = std::max(m_lineEndNs, arrival + length * m_charNs);
            // Set before the returns below, so that ignored requests and those for other slaves
            // still count as traffic when the next silence is checked.
            m_lineEndNs = m_requestEndNs;
            if (!kept)
                return true;
        }
        // The options' slave address and the broadcast address 0 go to m_device; others are looked
        // up among the added units.
        if (request[0] != m_options.slave && request[0] != 0) {
            if (m_units.empty())
                return true;
            const auto unit = m_units.find(request[0]);
            if (unit == m_units.end())
                return true; // a request for another slave on the line
            device = unit->second;
        }
    } else {
        length = modbus_receive(m_ctx, request);
    }
    if (length == 0)
        return true; // a request for another slave on the line
    if (length < 0) {
        if (m_options.tcp)
            return false;
        // A damaged request on a serial line: drop what is left of it, but a line that is
        // gone cannot be served any more.
        if (errno == EIO || errno == EBADF || errno == ENXIO || errno == ENODEV)
            return false;
        modbus_flush(m_ctx);
        return true;
    }

    // Requests for other slaves, damaged ones and those ignored for their silence have returned by
    // now, so they do not count towards a rule's "@N".
    ++m_requests;
    // TCP has a 7-byte header and no CRC; RTU has an address byte and two CRC bytes. A register
    // read is 12 bytes in TCP and 8 in RTU, and both leave a PDU of 5.
    const int header = m_options.tcp ? 7 : 1;
    const int trailer = m_options.tcp ? 0 : 2;
    const QByteArray pdu(reinterpret_cast<const char *>(request) + header, length - header - trailer);
    const int function = pdu.isEmpty() ? 0 : static_cast<uint8_t>(pdu[0]);
    // These functions carry their start address in the two bytes after the function code, high
    // byte first: 00 6B is 107. For others -1 is passed.
    const bool addressed = pdu.size() >= 3 && ((function >= 1 && function <= 6) || function == 15 || function == 16);
    const int address = addressed ? (static_cast<uint8_t>(pdu[1]) << 8 | static_cast<uint8_t>(pdu[2])) : -1;
    int faultArgument = 0;
    const FaultRule *fault = findFault(m_options.faults, m_requests, address, m_random, &faultArgument);
    if (m_options.verbose)
        std::fprintf(stderr, "request %d function %d address %d%s%s\n", m_requests, function, address,
                     fault ? " fault " : "", fault ? kindName(fault->kind) : "");

    // The wait comes before execution, so a delayed reply shows the device's values at the end of
    // the delay. If a stop arrives meanwhile, the request is neither executed nor answered.
    if (fault && fault->kind == FaultRule::Delay
        && !(timed ? waitWatchingLine(faultArgument, fd) : waitOrStop(faultArgument)))
        return true;
    // The request is not executed. A serial line has no connection to close, so there it goes
    // unanswered.
    if (fault && fault->kind == FaultRule::Drop)
        return !m_options.tcp;

    QByteArray replyPdu;
    // The exception is made up here without the device, so a write does not take effect. With
    // silence the request is executed and just the answer is missing.
    if (fault && fault->kind == FaultRule::Exception) {
        replyPdu.append(static_cast<char>(function | 0x80));
        replyPdu.append(static_cast<char>(faultArgument));
    } else {
        device->advance(static_cast<double>(m_clock.elapsed()) / 1000.0);
        replyPdu = device->execute(pdu);
    }
    if (fault && fault->kind == FaultRule::Silence)
        return true;
    if (!m_options.tcp && request[0] == 0)
        return true; // broadcast: executed, never answered
    // The normal reply to these writes has 5 bytes, the last being the low byte of the value or
    // quantity, so a quantity of 2 comes back as 3. The size test leaves 2-byte exception replies
    // alone.
    if (fault && fault->kind == FaultRule::WrongEcho && replyPdu.size() == 5
        && (function == 5 || function == 6 || function == 15 || function == 16))
        replyPdu[4] = static_cast<char>(replyPdu[4] ^ 0x01);
    const QByteArray reply = frameReply(request, replyPdu, fault);
    const auto send = [&](const QByteArray &part) {
        // The reply starts after the turnaround, or at once if that time has passed, as for the
        // second half of a stalled reply.
        if (timed)
            return writePaced(fd, part, std::max(nowNs(), m_requestEndNs + int64_t(m_options.turnaroundMs) * 1000000));
        return writeAll(fd, part) || !m_options.tcp;
    };
    if (fault && fault->kind == FaultRule::Stall) {
        // A reply of 13 bytes goes out as 6, then 7.
        const qsizetype half = reply.size() / 2;
        if (!send(reply.left(half)) || !waitOrStop(faultArgument))
            return !m_options.tcp;
        return send(reply.mid(half));
    }
    return send(reply);
}

bool SimServer::keptSilence(int64_t gapNs)
{
    // An m_lineEndNs of 0 means that no frame has been on the line yet, so there is no silence to
    // judge.
    if (m_lineEndNs == 0 || gapNs >= m_silenceNs)
        return true;
    ++m_violations;
    std::fprintf(stderr, "silence violation %d: a request began %lld us after the last frame (silence %lld us)%s\n",
                 m_violations, static_cast<long long>(gapNs / 1000), static_cast<long long>(m_silenceNs / 1000),
                 m_options.strictSilence ? ", ignored" : "");
    return !m_options.strictSilence;
}

bool SimServer::writePaced(int fd, const QByteArray &frame, int64_t startNs)
{
    // Each character is in the receiver's hands when its last bit is on the line. The
    // frame's end is taken before its last character is written: the reader cannot have
    // it earlier, however long this process waits for the processor after the write.
    for (qsizetype i = 0; i < frame.size(); ++i) {
        // Each target is counted from startNs, so one late character does not shift those after
        // it.
        sleepUntil(startNs + (i + 1) * m_charNs);
        m_lineEndNs = nowNs();
        if (!writeAll(fd, frame.mid(i, 1)))
            return false;
    }
    return true;
}

bool SimServer::waitWatchingLine(int ms, int fd)
{
    const int64_t end = nowNs() + int64_t(ms) * 1000000;
    bool watching = true;
    for (;;) {
        const int64_t left = end - nowNs();
        if (left <= 0)
            return !m_stop;
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        // Rounded up, since a remainder below a millisecond would become a timeout of 0 and make
        // the loop spin.
        const int rc = ::poll(fds, watching ? 2 : 1, static_cast<int>((left + 999999) / 1000000));
        if (rc < 0 && errno != EINTR)
            return !m_stop;
        if (rc > 0 && fds[0].revents) {
            m_stop = true;
            return false;
        }
        if (rc > 0 && watching && fds[1].revents) {
            m_pendingGapNs = nowNs() - m_lineEndNs;
            // The request stays unread until serve() comes back to it, so polling the line further
            // would return at once each time.
            watching = false;
        }
    }
}

namespace {

// The length of an RTU request frame from its first bytes; 0 while too few are in, -1 for a
// function whose length only the silence after it tells.
int requestLength(const uint8_t *frame, int have)
{
    if (have < 2)
        return 0;
    switch (frame[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        return 8;
    case 15: case 16:
        // The byte count is the seventh byte. Around the data stand 7 bytes before and 2 of CRC
        // after: writing two registers has a count of 4 and a frame of 13 bytes.
        return have < 7 ? 0 : 9 + frame[6];
    case 7: case 11: case 12: case 17:
        return 4;
    default:
        return -1;
    }
}

} // namespace

int SimServer::receiveRtu(int fd, uint8_t *frame)
{
    // Senders write a frame at once; a pause this long inside one means it ended.
    constexpr int kGapMs = 20;
    int have = 0;
    int need = 0;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // The caller has already seen the line readable, so the first poll does not wait.
        const int rc = ::poll(&pfd, 1, have == 0 ? 0 : kGapMs);
        if (rc < 0)
            return errno == EINTR ? 0 : -1;
        if (rc == 0)
            break;
        if (pfd.revents & (POLLERR | POLLNVAL))
            return -1;
        const ssize_t n = ::read(fd, frame + have, static_cast<size_t>(MODBUS_RTU_MAX_ADU_LENGTH - have));
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        // End of file before the first byte means the line is gone; inside a frame, only that
        // frame is dropped.
        if (n == 0)
            return have == 0 ? -1 : 0;
        have += static_cast<int>(n);
        // Once -1 is set it stays, and the frame then ends at the pause or at the maximum length.
        if (need == 0)
            need = requestLength(frame, have);
        if ((need > 0 && have >= need) || have >= MODBUS_RTU_MAX_ADU_LENGTH)
            break;
    }
    if (need > 0 && have > need)
        have = need; // the rest is noise
    // The shortest frame has an address, a function code and two CRC bytes. This also keeps the
    // CRC indexes below in range.
    if (have < 4)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(frame), have - 2);
    const uint16_t crc = crc16(body);
    if (frame[have - 2] != (crc & 0xFF) || frame[have - 1] != (crc >> 8))
        return 0;
    return have;
}

QByteArray SimServer::frameReply(const uint8_t *request, const QByteArray &pdu, const FaultRule *fault) const
{
    // Without a fault the kind is Delay, which changes nothing in the frame.
    const FaultRule::Kind kind = fault ? fault->kind : FaultRule::Delay;
    if (kind == FaultRule::Garbage)
        return QByteArray::fromHex("deadbeef0013377fe1");

    QByteArray frame;
    if (m_options.tcp) {
        // The reply repeats the request's transaction id. 0xFFFF plus 1 wraps to 0, as just the
        // low 16 bits are written.
        const int tid = ((request[0] << 8) | request[1]) + (kind == FaultRule::WrongTid ? 1 : 0);
        // The length field counts the unit id as well, so a PDU of 5 bytes gives 6.
        const int length = static_cast<int>(pdu.size()) + 1;
        frame.append(static_cast<char>((tid >> 8) & 0xFF));
        frame.append(static_cast<char>(tid & 0xFF));
        frame.append('\0');
        frame.append(kind == FaultRule::ProtocolId ? '\x01' : '\0');
        frame.append(static_cast<char>(length >> 8));
        frame.append(static_cast<char>(length & 0xFF));
        frame.append(static_cast<char>(request[6] + (kind == FaultRule::WrongSlave ? 1 : 0)));
        frame.append(pdu);
    } else {
        frame.append(static_cast<char>(request[0] + (kind == FaultRule::WrongSlave ? 1 : 0)));
        frame.append(pdu);
        // Computed over the changed address, so a wrong-slave reply still has a valid CRC and
        // differs in its address alone.
        uint16_t crc = crc16(frame);
        if (kind == FaultRule::BadCrc)
            crc ^= 0xFFFF;
        frame.append(static_cast<char>(crc & 0xFF));
        frame.append(static_cast<char>(crc >> 8));
    }
    // At least one byte is left. The TCP length field still names the full length, so the client
    // waits for bytes that do not come.
    if (kind == FaultRule::Truncate)
        frame.chop(std::min<qsizetype>(3, frame.size() - 1));
    if (kind == FaultRule::Extra)
        frame += frame;
    return frame;
}

// A sleep that a stop signal can end early: poll watches the signal pipe, and its timeout is the
// wait.
bool SimServer::waitOrStop(int ms)
{
    pollfd pfd{g_signalPipe[0], POLLIN, 0};
    const int rc = ::poll(&pfd, 1, ms);
    if (rc > 0)
        m_stop = true;
    return !m_stop;
}
