#pragma once
// The Modbus client layer of the program.
//
// Contexts are libmodbus's: libmodbus creates them, connects them (TCP socket, serial line
// settings), keeps their time-outs and slave address, closes and frees them. Every
// exchange, though, is framed, sent, received and checked here, so that
//  - the traffic hooks and the last-frame records see the bytes that really went over the
//    line (requests with their CRC or MBAP header, replies exactly as received, exception
//    replies and damaged frames included);
//  - a reply is accepted only when it answers the request that was sent: slave address,
//    function, byte count, quantity, the echo of writes, and on TCP the transaction and
//    protocol ids are checked;
//  - a reply that comes after its time-out never passes for the reply to the next request
//    (on a serial line the layer waits out one more response time and flushes before the
//    next request; on TCP replies with another transaction id are skipped).
//
// The program calls the functions of namespace modbusext only: those named after
// libmodbus's keep their names and shapes and return what libmodbus would: a count, or -1
// with errno set (libmodbus's EMBX* numbers for exception replies, so that modbus_strerror
// gives libmodbus's texts); the rest are our own. Outside the namespace are only the
// extensions whose names and shapes the platform interface fixes.
//
// The exchange is the same on every transport (modbusext.cpp); what a serial line spoken
// in RTU and a TCP connection do their own way is one backend each (rtu.cpp, tcp.cpp).
// This header deliberately does not include <modbus.h>: code that includes only this
// header cannot call libmodbus's own request functions by mistake.
//
// Threads: a context is used by one thread at a time; different contexts may be used from
// different threads at once. Contexts made with modbusext::modbus_new_rtu/new_tcp must be
// freed with modbusext::modbus_free.

#include <cerrno>
#include <cstdint>

typedef struct _modbus modbus_t;

// Called for every frame sent (tx) or received (rx) on a context, in the thread doing the
// exchange. A received frame is reported when its reception ends: complete, or cut short by
// a time-out, or skipped as a stale TCP reply.
typedef void (*modbus_dbg_handler_t)(modbus_t *ctx, const uint8_t *frame, int length);

// The last frame sent or received: up to 2048 bytes, then the length (0 when there is none).
struct modbus_msg_t
{
    uint8_t data[2048];
    uint32_t length;
};

void modbus_set_rx_dbg_handler(modbus_t *ctx, modbus_dbg_handler_t handler);
void modbus_set_tx_dbg_handler(modbus_t *ctx, modbus_dbg_handler_t handler);

// A caller's label kept with the context (copied). The returned text stays valid until the
// next call of modbus_set_dbg_context or modbus_free on that context; "" when none.
void modbus_set_dbg_context(modbus_t *ctx, const char *text);
const char *modbus_get_dbg_context(modbus_t *ctx);

// The frames of the last exchange. Sending a request empties the received record, so after
// a time-out with nothing received its length is 0.
modbus_msg_t modbus_get_tx_msg(modbus_t *ctx);
modbus_msg_t modbus_get_rx_msg(modbus_t *ctx);

// Timings of the last exchange, measured from the moment the request was completely
// written: time1 until the first byte of the reply arrived, time2 until the reply was
// complete (or its reception ended). Both are 0/0 when nothing arrived.
void modbus_get_response_time1(modbus_t *ctx, uint32_t *sec, uint32_t *usec);
void modbus_get_response_time2(modbus_t *ctx, uint32_t *sec, uint32_t *usec);

// Empties both last-frame records.
void modbus_clear_txrx_bufs(modbus_t *ctx);

namespace modbusext {

// The error number of a request that got no reply in time.
constexpr int kTimeoutErrno = ETIMEDOUT;

// Raises the process's soft limit of open descriptors to its hard limit, so that a server
// with many ports does not run out; returns the soft limit in force afterwards. Every wait
// of this layer uses poll(), so descriptors of 1024 and above are fine here.
long raiseDescriptorLimit();

// Called, in the thread doing the exchange, when bytes arrive on a serial line that no
// request is waiting for: in the guard after a time-out, between exchanges, or right after
// a reply in the exchange that follows a time-out (the late reply to the earlier request,
// then the reply to this one). `slave` is the address in the late frame, `latenessMs` the
// time from the request that timed out (or, without one, the last request) to the bytes.
typedef void (*LateReplyHandler)(modbus_t *ctx, void *user, int slave, int latenessMs);
void setLateReplyHandler(modbus_t *ctx, LateReplyHandler handler, void *user);
// The guard after a time-out on a serial line: the line is drained for twice the response
// time-out from the request, or longer once late replies were seen: the largest lateness
// seen plus half a response time-out (at least 50 ms), at most kMaxLateGuardMs. A caller
// that opens a line again hands over the largest lateness it saw before; 0 clears it.
constexpr int kMaxLateGuardMs = 10000;
void setLateReplyGuard(modbus_t *ctx, int latenessMs);
int lateReplyGuard(modbus_t *ctx);
// The guard after a time-out on a serial line (on by default). A device search, which sends
// every request to another slave address, switches it off: a reply that comes late carries
// the address of the slave that was asked before and never passes for the reply to the
// next request, so a silent address costs one response time-out and no more. The input is
// still flushed before the next request.
void setTimeoutGuard(modbus_t *ctx, bool enabled);

// The timing of a serial line. Frames are parted by a silence of 3.5 characters (1.75 ms
// above 19,200 baud), a character being the start bit, the data bits, the parity bit and
// the stop bits at the context's speed. Every request waits for that silence after the end
// of the last frame on the line: the last byte of a reply received, or the last byte of a
// request on the wire (computed from its length, since the driver takes the bytes before
// they are sent). 0 for TCP contexts.
int64_t frameSilenceNs(modbus_t *ctx);
// A caller's pause before a request (a tag's request delay), counted from the end of the
// last frame on the line, as the silence is, so that the two never add up; from now when
// nothing was on the line yet. On TCP the end of the last reply or request counts.
void waitRequestDelay(modbus_t *ctx, int delayMs);

// Ending a thread's exchanges from another thread (a stop that must not wait out a
// time-out). Every wait of the calling thread's exchanges (the reply, the guard after a
// time-out, the silence, a request delay, a TCP connect) also watches `fd`, -1 for none:
// once it is readable, the exchange under way ends at once with ECANCELED, and so does
// every later one of this thread until the next call. Nothing reads fd. The line is left
// as after a time-out: what the cut request still has coming is drained before the next
// request on the context, whichever thread sends it.
void setInterruptFd(int fd);
// Whether an exchange of the calling thread was cut short by its interrupt.
bool interrupted();

// What the context's exchanges cost in waiting, since it was made.
struct LineRecord
{
    uint64_t silenceWaits = 0; // requests that waited for the silence after a frame
    uint64_t guardNs = 0;      // time spent draining a failed exchange or checking that no
                               // late reply follows a reply
    uint64_t lateFrames = 0;   // late replies seen
};
LineRecord lineRecord(modbus_t *ctx);

// True for error numbers after which the connection can never work again and must be
// closed and opened afresh: ECONNRESET, ECONNREFUSED, ECONNABORTED, EPIPE, ENOTCONN, EBADF
// (closed or never opened), ENETDOWN, ENETUNREACH, EHOSTUNREACH, and for serial devices that
// went away EIO, ENODEV and ENXIO. Time-outs and Modbus errors are not link errors.
bool isLinkError(int errnum);

modbus_t *modbus_new_rtu(const char *device, int baud, char parity, int data_bit, int stop_bit);
modbus_t *modbus_new_tcp(const char *ip_address, int port);
// Connects with poll() (libmodbus's own connect waits with select(), which cannot take a
// descriptor of 1024 or more). TCP: a non-blocking connect within the response time-out;
// the host must be an IPv4 address (EINVAL otherwise). Serial lines are opened for this
// context alone: a line that another context or program holds fails with EBUSY (the
// line is locked with flock() and TIOCEXCL, so that privileged processes are kept out as
// well); speed, data bits, parity and stop bits are checked after they are set and a line
// that does not take them fails with EINVAL (pseudo terminals, which always carry 8 bits
// without parity, are checked for speed and stop bits only). Running out of descriptors
// gives EMFILE or ENFILE. Returns 0, or -1 with errno set.
int modbus_connect(modbus_t *ctx);
void modbus_close(modbus_t *ctx);
void modbus_free(modbus_t *ctx);
int modbus_flush(modbus_t *ctx);

int modbus_set_response_timeout(modbus_t *ctx, uint32_t to_sec, uint32_t to_usec);
int modbus_get_response_timeout(modbus_t *ctx, uint32_t *to_sec, uint32_t *to_usec);
int modbus_set_byte_timeout(modbus_t *ctx, uint32_t to_sec, uint32_t to_usec);
int modbus_get_byte_timeout(modbus_t *ctx, uint32_t *to_sec, uint32_t *to_usec);
int modbus_set_slave(modbus_t *ctx, int slave);

int modbus_read_bits(modbus_t *ctx, int addr, int nb, uint8_t *dest);
int modbus_read_input_bits(modbus_t *ctx, int addr, int nb, uint8_t *dest);
int modbus_read_registers(modbus_t *ctx, int addr, int nb, uint16_t *dest);
int modbus_read_input_registers(modbus_t *ctx, int addr, int nb, uint16_t *dest);
int modbus_write_bit(modbus_t *ctx, int coil_addr, int status);
int modbus_write_register(modbus_t *ctx, int reg_addr, uint16_t value);
int modbus_write_bits(modbus_t *ctx, int addr, int nb, const uint8_t *data);
int modbus_write_registers(modbus_t *ctx, int addr, int nb, const uint16_t *data);
// dest holds max_dest bytes (the program passes 256); returns the reply's byte count.
int modbus_report_slave_id(modbus_t *ctx, int max_dest, uint8_t *dest);

// raw_req is slave address, function and data; the checksum or MBAP header is added here.
// Returns the length of the frame sent.
int modbus_send_raw_request(modbus_t *ctx, const uint8_t *raw_req, int raw_req_length);
// Receives the reply to the last raw request into rsp (at least 260 bytes; the program
// passes 1024) and returns its length. The frame is checked for integrity only (CRC, TCP
// header and transaction id); its content, exception replies included, is the caller's.
int modbus_receive_confirmation(modbus_t *ctx, uint8_t *rsp);

const char *modbus_strerror(int errnum);

// The reply checks, as pure functions over frames, so that they can be tried on any bytes.

enum class Transport { Rtu, Tcp };

// Length of the reply frame that starts with the `have` bytes at buf: > 0 the whole frame's
// length, 0 when more bytes are needed to tell, kUnknownLength when the function is not one
// whose length can be told (the frame ends with the line's silence), kBadFrame when the
// bytes cannot start a valid frame.
constexpr int kUnknownLength = -1;
constexpr int kBadFrame = -2;
int replyFrameLength(Transport transport, const uint8_t *buf, int have);

// Checks the complete reply frame rsp against the request frame req (both whole frames as
// on the line). Returns the number of items the reply carries (bits or registers read,
// the quantity written, 1 for single writes, the byte count for function 17), or
// -errno: EMBX* for a valid exception reply, EMBBADCRC, EMBBADSLAVE, EMBBADEXC, EMBBADDATA
// for anything else that does not answer the request.
int checkReply(Transport transport, const uint8_t *req, int reqLength, const uint8_t *rsp,
               int rspLength);

// CRC-16 of RTU frames, as sent: low byte first.
uint16_t rtuCrc(const uint8_t *data, int length);

} // namespace modbusext
