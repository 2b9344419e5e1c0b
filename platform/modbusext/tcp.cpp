// Modbus over TCP: frames with their MBAP header, replies told apart by transaction id
// (late replies to earlier requests are skipped), the rest of a stalled reply skipped by
// the length its header gave, and a connect that waits with poll().
#include "modbusext/backend.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace modbusext {

using namespace detail;

namespace {

constexpr int kTcpHeader = 7; // MBAP: transaction, protocol, length, unit
constexpr int kTidGapAfterFailure = 16;

bool sameTransaction(const Extension &e, const uint8_t *frame)
{
    return frame[0] == e.tx.data[0] && frame[1] == e.tx.data[1];
}

int frame(Extension &e, int slave, const uint8_t *pdu, int pduLength)
{
    uint8_t *frame = e.tx.data;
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
    return kTcpHeader + pduLength;
}

// The transaction id tells late replies apart, so what a failed exchange left is only
// read (and shown) and flushed; a clean connection is left as it is. The ids jump ahead
// after a failed exchange: a reply its request still owes may come with an id off by a few
// (a slave answering one request with the next one's id), and must never carry the id of
// the request that follows.
bool drain(modbus_t *ctx, Extension &e, int fd, int64_t)
{
    if (!e.dirty)
        return false;
    int64_t firstNs = 0;
    drainLine(ctx, e, fd, e.drainUntilNs, &firstNs);
    e.transactionId = static_cast<uint16_t>(e.transactionId + kTidGapAfterFailure);
    return true;
}

void awaitSilence(Extension &)
{
}

// A reply that stopped in the middle of an earlier exchange sends its rest first.
int dropStale(Extension &e, uint8_t *buf, int have, int n)
{
    if (e.staleTcp > 0 && have == 0 && n >= 4 && sameTransaction(e, buf) && buf[2] == 0 && buf[3] == 0)
        e.staleTcp = 0; // the reply that stopped never went on: this is the next one
    if (e.staleTcp > 0) {
        const int stale = std::min(n, e.staleTcp);
        std::memmove(buf + have, buf + have + stale, static_cast<size_t>(n - stale));
        n -= stale;
        e.staleTcp -= stale;
    }
    return n;
}

bool belongs(const Extension &e, const uint8_t *frame)
{
    return sameTransaction(e, frame);
}

bool anotherFrameFollows(modbus_t *, Extension &, int, int64_t, bool)
{
    return false;
}

void noteTimeout(Extension &, bool)
{
}

// The header tells how many bytes are owed: the next exchange skips them.
void noteBrokenReply(modbus_t *ctx, Extension &e, int have)
{
    const int total = have >= 6 ? 6 + ((e.rx.data[4] << 8) | e.rx.data[5]) : 0;
    if (total > have && total <= MODBUS_TCP_MAX_ADU_LENGTH)
        e.staleTcp = total - have;
    else
        markDirty(ctx, e, false);
}

int64_t drainDeadline(modbus_t *, const Extension &, bool)
{
    return 0;
}

int checkFrame(const Extension &e, int)
{
    return e.rx.data[2] != 0 || e.rx.data[3] != 0 ? -EMBBADDATA : 0; // protocol id
}

int readSocket(int fd, uint8_t *buf, int size)
{
    for (;;) {
        const ssize_t n = ::recv(fd, buf, static_cast<size_t>(size), MSG_DONTWAIT);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return -ECONNRESET;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -errno;
    }
}

long writeSocket(int fd, const uint8_t *buf, int length)
{
    return ::send(fd, buf, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void discardInput(Extension &e, int fd)
{
    uint8_t sink[MODBUS_TCP_MAX_ADU_LENGTH];
    while (readSome(e, fd, sink, sizeof sink) > 0) {
    }
    e.staleTcp = 0;
}

// libmodbus's flush waits with select(); this one only takes what is there.
int flushSocket(Extension &e, int fd)
{
    int count = 0;
    uint8_t sink[MODBUS_TCP_MAX_ADU_LENGTH];
    for (int n; (n = readSome(e, fd, sink, sizeof sink)) > 0;)
        count += n;
    return count;
}

// A non-blocking connect, waited for with poll() within the response time-out.
int openSocket(modbus_t *ctx, Extension &e)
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
                err = kTimeoutErrno;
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

void closeSocket(Extension &, int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

const Backend kTcp = {
    kTcpHeader,
    MODBUS_TCP_MAX_ADU_LENGTH,
    true,
    &openSocket,
    &closeSocket,
    &readSocket,
    &writeSocket,
    &discardInput,
    &flushSocket,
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

const Backend &tcpBackend()
{
    return kTcp;
}

int tcpFrameLength(const uint8_t *buf, int have)
{
    if (have < 6)
        return 0;
    const int length = word(buf + 4); // unit id and PDU
    if (length < 2 || length > MODBUS_MAX_PDU_LENGTH + 1)
        return kBadFrame;
    return 6 + length;
}

int checkTcpReply(const uint8_t *req, int reqLength, const uint8_t *rsp, int rspLength)
{
    if (reqLength < kTcpHeader + 1 || rspLength < kTcpHeader + 1 || rspLength > MODBUS_TCP_MAX_ADU_LENGTH)
        return -EMBBADDATA;
    if (rsp[0] != req[0] || rsp[1] != req[1]) // transaction id
        return -EMBBADDATA;
    if (rsp[2] != 0 || rsp[3] != 0) // protocol id
        return -EMBBADDATA;
    if (word(rsp + 4) != rspLength - 6)
        return -EMBBADDATA;
    // A request to unit 0xFF addresses whatever answers at that IP address.
    if (rsp[6] != req[6] && req[6] != MODBUS_TCP_SLAVE)
        return -EMBBADSLAVE;
    return checkPdu(req + kTcpHeader, reqLength - kTcpHeader, rsp + kTcpHeader, rspLength - kTcpHeader);
}

} // namespace detail

modbus_t *modbus_new_tcp(const char *ip_address, int port)
{
    modbus_t *ctx = ::modbus_new_tcp(ip_address, port);
    if (!ctx)
        return nullptr;
    Extension *e = registerContext(ctx, Transport::Tcp);
    e->haveSettings = ip_address != nullptr;
    e->host = ip_address ? ip_address : "";
    e->tcpPort = port;
    return ctx;
}

} // namespace modbusext
