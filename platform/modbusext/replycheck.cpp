// Framing and checking of reply frames: pure functions over bytes, shared by the exchange
// code and by the tests that throw damaged frames at them.
#include "modbusext/modbusext.h"

#include <modbus.h>

#include <array>
#include <cstring>

namespace modbusext {

namespace {

constexpr int kRtuMaxAdu = 256;
constexpr int kTcpHeader = 7; // MBAP: transaction, protocol, length, unit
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

int word(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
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

int tcpFrameLength(const uint8_t *buf, int have)
{
    if (have < 6)
        return 0;
    const int length = word(buf + 4); // unit id and PDU
    if (length < 2 || length > MODBUS_MAX_PDU_LENGTH + 1)
        return kBadFrame;
    return 6 + length;
}

// The reply's PDU against the request's PDU (function code first in both).
int checkPdu(const uint8_t *reqPdu, int reqPduLength, const uint8_t *pdu, int pduLength)
{
    if (reqPduLength < 1 || pduLength < 1)
        return -EMBBADDATA;
    const int function = reqPdu[0];
    if (pdu[0] == (function | 0x80)) {
        if (pduLength != 2)
            return -EMBBADDATA;
        const int code = pdu[1];
        if (code >= 1 && code < MODBUS_EXCEPTION_MAX)
            return -(MODBUS_ENOBASE + code);
        return -EMBBADEXC;
    }
    if (pdu[0] != function)
        return -EMBBADDATA;

    switch (function) {
    case 1: case 2: case 3: case 4: {
        if (reqPduLength < 5)
            return -EMBBADDATA;
        const int nb = word(reqPdu + 3);
        const int byteCount = function <= 2 ? (nb + 7) / 8 : nb * 2;
        if (pduLength < 2 || pdu[1] != byteCount || pduLength != 2 + byteCount)
            return -EMBBADDATA;
        return nb;
    }
    case 5: case 6: case 15: case 16:
        // Single writes echo address and value, multiple writes address and quantity.
        if (reqPduLength < 5 || pduLength != 5 || std::memcmp(pdu + 1, reqPdu + 1, 4) != 0)
            return -EMBBADDATA;
        return function <= 6 ? 1 : word(reqPdu + 3);
    case 17:
        if (pduLength < 2 || pdu[1] != pduLength - 2)
            return -EMBBADDATA;
        return pdu[1];
    default:
        return pduLength;
    }
}

} // namespace

uint16_t rtuCrc(const uint8_t *data, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

int replyFrameLength(Transport transport, const uint8_t *buf, int have)
{
    if (!buf || have < 0)
        return kBadFrame;
    return transport == Transport::Rtu ? rtuFrameLength(buf, have) : tcpFrameLength(buf, have);
}

int checkReply(Transport transport, const uint8_t *req, int reqLength, const uint8_t *rsp,
               int rspLength)
{
    if (!req || !rsp)
        return -EINVAL;
    if (transport == Transport::Rtu) {
        if (reqLength < kRtuHeader + 1 + kRtuCrc || rspLength < kRtuHeader + 1 + kRtuCrc
            || rspLength > kRtuMaxAdu)
            return -EMBBADDATA;
        const uint16_t crc = rtuCrc(rsp, rspLength - kRtuCrc);
        if (rsp[rspLength - 2] != (crc & 0xFF) || rsp[rspLength - 1] != (crc >> 8))
            return -EMBBADCRC;
        if (rsp[0] != req[0])
            return -EMBBADSLAVE;
        return checkPdu(req + kRtuHeader, reqLength - kRtuHeader - kRtuCrc, rsp + kRtuHeader,
                        rspLength - kRtuHeader - kRtuCrc);
    }

    if (reqLength < kTcpHeader + 1 || rspLength < kTcpHeader + 1
        || rspLength > MODBUS_TCP_MAX_ADU_LENGTH)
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
    return checkPdu(req + kTcpHeader, reqLength - kTcpHeader, rsp + kTcpHeader,
                    rspLength - kTcpHeader);
}

} // namespace modbusext
