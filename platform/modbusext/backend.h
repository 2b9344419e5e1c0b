#pragma once
// Inside the Modbus client layer: what the layer keeps with each context, and the table of
// what differs between a serial line spoken in RTU (rtu.cpp) and a TCP connection
// (tcp.cpp). The exchange itself, the same for both, is in modbusext.cpp; it calls the
// transport through the context's backend, as libmodbus does.

#include "modbusext/modbusext.h"

#include <termios.h>

#include <cstdint>
#include <string>

namespace modbusext::detail {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
// What one look at a line takes at most before a request: a frame's worth.
constexpr int kDrainLimit = 256;

struct Backend;

// What the layer keeps with each context beside libmodbus's own state.
struct Extension
{
    Transport transport = Transport::Tcp;
    const Backend *backend = nullptr;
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
    // The end of the last frame on the line, 0 while nothing was on it.
    int64_t lineFreeNs = 0;
    int64_t sentNs = 0; // when the request in tx was completely written
    LineRecord record{};

    // What modbus_connect needs; libmodbus keeps it too, but does not tell.
    bool haveSettings = false;
    bool ownsDescriptor = false;

    // TCP (tcp.cpp).
    uint16_t transactionId = 0;
    std::string host;
    int tcpPort = 0;
    // The bytes still owed by a reply that stopped in the middle; when they come they are
    // skipped, so that the next reply is read from its first byte.
    int staleTcp = 0;

    // Serial line (rtu.cpp).
    std::string device;
    int baud = 0;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    // The serial line's settings before we opened it, restored when it is closed.
    termios savedTios{};
    // One character's time on the wire (start, data, parity and stop bits) and the
    // silence that must part two frames.
    int64_t charNs = 0;
    int64_t silenceNs = 0;
    // A reply that stopped in the middle; its rest is drained by the silence.
    int partialRtu = 0;
    // Late replies.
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
    LateReplyHandler lateHandler = nullptr;
    void *lateUser = nullptr;
};

// What a transport does its own way. Every function is called in the thread doing the
// exchange; errors are returned as -errno.
struct Backend
{
    // Bytes in front of the PDU: the slave address, or the MBAP header.
    int headerLength;
    // The longest frame.
    int maxAdu;
    // A read may take more than the frame it waits for: the stream keeps its order (TCP);
    // a serial line is read no further than the frame, so that nothing of the next is taken.
    bool readsPastFrame;

    // Opens the line or connection from the context's settings: the descriptor.
    int (*open)(modbus_t *ctx, Extension &e);
    // Gives back what open() made.
    void (*close)(Extension &e, int fd);
    // What is there, without waiting: a count, 0 for nothing, -errno.
    int (*read)(int fd, uint8_t *buf, int size);
    // One write without waiting, as write(2) returns it.
    long (*write)(int fd, const uint8_t *buf, int length);
    // Throws away what came in.
    void (*discardInput)(Extension &e, int fd);
    // modbus_flush(): a count of bytes thrown away, or -1 with errno set.
    int (*flush)(Extension &e, int fd);

    // Puts the request for `slave` into e.tx around the PDU; returns the frame's length.
    int (*frame)(Extension &e, int slave, const uint8_t *pdu, int pduLength);
    // Before a request: takes what a failed exchange may still have coming (shown to the
    // rx handler). False when there was nothing to settle and the input stays as it is.
    bool (*drain)(modbus_t *ctx, Extension &e, int fd, int64_t startNs);
    // Waits, before a request is written, for the silence that parts two frames.
    void (*awaitSilence)(Extension &e);
    // `n` bytes were read into buf at `have`: those still owed by an earlier reply are cut
    // out. Returns what is left of n.
    int (*dropStale)(Extension &e, uint8_t *buf, int have, int n);
    // False for a complete frame that answers another request (it is skipped).
    bool (*belongs)(const Extension &e, const uint8_t *frame);
    // After a complete reply: true when another frame follows it, so that the reply taken
    // was a late one and this exchange fails.
    bool (*anotherFrameFollows)(modbus_t *ctx, Extension &e, int fd, int64_t startNs, bool bytesAfterFrame);
    // The request got no reply in time (the time-out guard is on).
    void (*noteTimeout)(Extension &e, bool followsTimeout);
    // A reply stopped in the middle after `have` bytes.
    void (*noteBrokenReply)(modbus_t *ctx, Extension &e, int have);
    // When a failed exchange's rest is waited for until, 0 for not at all.
    int64_t (*drainDeadline)(modbus_t *ctx, const Extension &e, bool waitOutResponse);
    // The integrity of the received frame of `length` bytes: 0 or -errno.
    int (*checkFrame)(const Extension &e, int length);
};

const Backend &rtuBackend();
const Backend &tcpBackend();

// Shared by the exchange and the backends (modbusext.cpp).
int64_t nowNs();
// Sleeps until the deadline, or until the thread's interrupt comes (interrupted()).
void sleepUntil(int64_t deadlineNs);
int64_t responseTimeoutNs(modbus_t *ctx);
// The gap between bytes that ends a frame; libmodbus's byte time-out, or the response
// time-out when the byte time-out is switched off.
int64_t byteTimeoutNs(modbus_t *ctx);
// Waits until fd is ready for `events` or the deadline passes. Returns 1 ready, 0 time-out,
// -errno on failure, -ECANCELED when the thread's interrupt came (setInterruptFd).
int waitFd(int fd, short events, int64_t deadlineNs);
// What is there on the line, through the backend; a byte read marks the line busy until now.
int readSome(Extension &e, int fd, uint8_t *buf, int size);
// Records the received frame of `length` bytes and shows it to the rx handler.
void reportRx(modbus_t *ctx, Extension &e, int length);
// Reads what is on the line until `deadlineNs` (at most kDrainLimit bytes) into e.rx and
// shows it to the rx handler. Returns the byte count; *firstNs is when the first came.
int drainLine(modbus_t *ctx, Extension &e, int fd, int64_t deadlineNs, int64_t *firstNs);
// Marks the line as possibly carrying the rest of a failed exchange.
void markDirty(modbus_t *ctx, Extension &e, bool waitOutResponse);
// The context's extension, nullptr for a null context.
Extension *extensionOf(modbus_t *ctx);
// Makes the extension of a context just made.
Extension *registerContext(modbus_t *ctx, Transport transport);

// The checks of reply frames (replycheck.cpp, rtu.cpp, tcp.cpp).
int rtuFrameLength(const uint8_t *buf, int have);
int tcpFrameLength(const uint8_t *buf, int have);
int checkRtuReply(const uint8_t *req, int reqLength, const uint8_t *rsp, int rspLength);
int checkTcpReply(const uint8_t *req, int reqLength, const uint8_t *rsp, int rspLength);
// The reply's PDU against the request's PDU (function code first in both).
int checkPdu(const uint8_t *reqPdu, int reqPduLength, const uint8_t *pdu, int pduLength);
inline int word(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

} // namespace modbusext::detail
