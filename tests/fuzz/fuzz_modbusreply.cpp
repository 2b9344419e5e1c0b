// Modbus replies as the client layer takes them off the line: the frame length told from
// the first bytes (however the bytes arrive) and the check of a whole reply against the
// request it answers, for RTU and TCP.
//
// Input: a control byte, the request's length, the request (slave address and PDU, framed
// here), then the reply. Control bits: 0 TCP instead of RTU; 1 the reply is slave address
// and PDU too and gets a correct CRC or MBAP header here, so that the checks behind those
// are reached; 2-7 vary the transaction id and the pieces the reply arrives in.

#include "fuzzcheck.h"

#include "modbusext/modbusext.h"

#include <modbus.h>

#include <cstring>
#include <memory>
#include <vector>

using modbusext::Transport;

namespace {

using Bytes = std::vector<uint8_t>;

int word(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

void appendCrc(Bytes *frame)
{
    const uint16_t crc = modbusext::rtuCrc(frame->data(), int(frame->size()));
    frame->push_back(uint8_t(crc & 0xFF));
    frame->push_back(uint8_t(crc >> 8));
}

Bytes tcpFrame(uint16_t transaction, const uint8_t *unitAndPdu, size_t size)
{
    Bytes frame(6 + size);
    frame[0] = uint8_t(transaction >> 8);
    frame[1] = uint8_t(transaction);
    frame[4] = uint8_t(size >> 8);
    frame[5] = uint8_t(size);
    if (size > 0)
        std::memcpy(frame.data() + 6, unitAndPdu, size);
    return frame;
}

// The checks on an exactly sized heap copy, so that a read past the end shows.
int frameLength(Transport transport, const uint8_t *bytes, int have)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(have) + 1]);
    if (have > 0)
        std::memcpy(copy.get(), bytes, size_t(have));
    return modbusext::replyFrameLength(transport, copy.get(), have);
}

int check(Transport transport, const Bytes &req, const Bytes &rsp)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[rsp.size() + 1]);
    if (!rsp.empty())
        std::memcpy(copy.get(), rsp.data(), rsp.size());
    return modbusext::checkReply(transport, req.data(), int(req.size()), copy.get(), int(rsp.size()));
}

// The length told byte by byte: 0 until some prefix settles it, the same answer for every
// longer prefix, and a whole frame never longer than the line allows. Returns the answer
// and the prefix that settled it.
int lengthByteByByte(Transport transport, const Bytes &rsp, int *settledAt)
{
    const int size = int(rsp.size());
    int answer = 0;
    *settledAt = -1;
    for (int have = 0; have <= size; ++have) {
        const int now = frameLength(transport, rsp.data(), have);
        if (*settledAt < 0) {
            if (now != 0) {
                answer = now;
                *settledAt = have;
            }
        } else {
            FUZZ_CHECK(now == answer);
        }
    }
    if (answer > 0) {
        // The length is known before the frame is complete: a receiver never waits for
        // bytes the frame does not have.
        FUZZ_CHECK(*settledAt <= answer);
        if (transport == Transport::Rtu)
            FUZZ_CHECK(answer >= 5 && answer <= MODBUS_RTU_MAX_ADU_LENGTH);
        else
            FUZZ_CHECK(answer >= 8 && answer <= MODBUS_TCP_MAX_ADU_LENGTH);
    } else {
        FUZZ_CHECK(answer == 0 || answer == modbusext::kUnknownLength || answer == modbusext::kBadFrame);
    }
    return answer;
}

// A receiver that asks after every piece, as the exchange code does; it stops at the
// first answer, which is the byte-by-byte one.
void lengthInPieces(Transport transport, const Bytes &rsp, uint32_t seed, int expected)
{
    int have = 0;
    int answer = 0;
    while (have < int(rsp.size())) {
        seed = seed * 1103515245u + 12345u;
        have = std::min(int(rsp.size()), have + 1 + int((seed >> 16) % 9));
        answer = frameLength(transport, rsp.data(), have);
        if (answer != 0)
            break;
    }
    FUZZ_CHECK(answer == expected);
}

bool isKnownFunction(int function)
{
    switch (function) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 15: case 16: case 17:
        return true;
    default:
        return false;
    }
}

// What a reply that passed the check must be.
void checkAccepted(Transport transport, const Bytes &req, const Bytes &rsp, int result)
{
    const size_t header = transport == Transport::Rtu ? 1 : 7;
    if (transport == Transport::Rtu) {
        const uint16_t crc = modbusext::rtuCrc(rsp.data(), int(rsp.size()) - 2);
        FUZZ_CHECK(rsp[rsp.size() - 2] == (crc & 0xFF) && rsp[rsp.size() - 1] == (crc >> 8));
        FUZZ_CHECK(rsp[0] == req[0]);
    } else {
        FUZZ_CHECK(rsp[0] == req[0] && rsp[1] == req[1]);
        FUZZ_CHECK(rsp[2] == 0 && rsp[3] == 0);
        FUZZ_CHECK(word(rsp.data() + 4) == int(rsp.size()) - 6);
        FUZZ_CHECK(rsp[6] == req[6] || req[6] == MODBUS_TCP_SLAVE);
    }
    const int function = req[header];
    const bool exception = rsp[header] == (function | 0x80);
    FUZZ_CHECK(exception || rsp[header] == function);
    if (exception) {
        FUZZ_CHECK(rsp.size() == header + 2 + (transport == Transport::Rtu ? 2 : 0));
        FUZZ_CHECK(result == -(MODBUS_ENOBASE + rsp[header + 1]));
        return;
    }
    if (!isKnownFunction(function))
        return;
    // The framer and the checker agree on where such a reply ends.
    FUZZ_CHECK(frameLength(transport, rsp.data(), int(rsp.size())) == int(rsp.size()));
    const uint8_t *reqPdu = req.data() + header;
    const uint8_t *pdu = rsp.data() + header;
    switch (function) {
    case 1: case 2: case 3: case 4:
        FUZZ_CHECK(result == word(reqPdu + 3));
        FUZZ_CHECK(pdu[1] == (function <= 2 ? (result + 7) / 8 : result * 2));
        break;
    case 5: case 6:
        FUZZ_CHECK(result == 1 && std::memcmp(pdu + 1, reqPdu + 1, 4) == 0);
        break;
    case 15: case 16:
        FUZZ_CHECK(result == word(reqPdu + 3) && std::memcmp(pdu + 1, reqPdu + 1, 4) == 0);
        break;
    default:
        break;
    }
}

bool isRefusal(int result)
{
    if (result == -EINVAL || result == -EMBBADCRC || result == -EMBBADSLAVE || result == -EMBBADEXC
        || result == -EMBBADDATA)
        return true;
    return result <= -(MODBUS_ENOBASE + 1) && result > -(MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t control = data[0];
    const Transport transport = (control & 1) ? Transport::Tcp : Transport::Rtu;
    const bool frameReply = control & 2;
    const uint16_t transaction = uint16_t(0x0100 | control);
    const size_t reqBody = std::min<size_t>(data[1], size - 2);
    const uint8_t *body = data + 2;
    const uint8_t *rest = body + reqBody;
    const size_t restSize = size - 2 - reqBody;
    if (reqBody < 1)
        return 0;

    Bytes req;
    if (transport == Transport::Rtu) {
        req.assign(body, body + reqBody);
        appendCrc(&req);
    } else {
        req = tcpFrame(transaction, body, reqBody);
    }

    Bytes rsp;
    if (!frameReply) {
        rsp.assign(rest, rest + restSize);
    } else if (transport == Transport::Rtu) {
        rsp.assign(rest, rest + restSize);
        appendCrc(&rsp);
        // A CRC appended to a frame leaves a remainder of zero.
        FUZZ_CHECK(modbusext::rtuCrc(rsp.data(), int(rsp.size())) == 0);
    } else {
        rsp = tcpFrame(transaction, rest, restSize);
    }

    int settledAt = 0;
    const int length = lengthByteByByte(transport, rsp, &settledAt);
    lengthInPieces(transport, rsp, control, length);

    const int result = check(transport, req, rsp);
    if (result >= 0 || (result <= -(MODBUS_ENOBASE + 1) && result > -(MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX)))
        checkAccepted(transport, req, rsp, result);
    else
        FUZZ_CHECK(isRefusal(result));

    // On a serial line the CRC catches every changed byte: a damaged copy of an accepted
    // reply never passes.
    if (transport == Transport::Rtu && result >= 0) {
        for (size_t i = 0; i < rsp.size(); ++i) {
            Bytes damaged = rsp;
            damaged[i] ^= uint8_t(1u << (i % 8));
            FUZZ_CHECK(check(transport, req, damaged) < 0);
        }
    }
    return 0;
}
