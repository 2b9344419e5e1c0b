// The checks of reply frames that both transports share: the PDU against the request, and
// the public entry points, pure functions over bytes so that the tests can throw damaged
// frames at them. What differs per transport (length from the first bytes, CRC, MBAP) is
// in rtu.cpp and tcp.cpp.
#include "modbusext/backend.h"

#include <modbus.h>

#include <cstring>

namespace modbusext {

namespace detail {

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

} // namespace detail

int replyFrameLength(Transport transport, const uint8_t *buf, int have)
{
    if (!buf || have < 0)
        return kBadFrame;
    return transport == Transport::Rtu ? detail::rtuFrameLength(buf, have) : detail::tcpFrameLength(buf, have);
}

int checkReply(Transport transport, const uint8_t *req, int reqLength, const uint8_t *rsp, int rspLength)
{
    if (!req || !rsp)
        return -EINVAL;
    return transport == Transport::Rtu ? detail::checkRtuReply(req, reqLength, rsp, rspLength)
                                       : detail::checkTcpReply(req, reqLength, rsp, rspLength);
}

} // namespace modbusext
