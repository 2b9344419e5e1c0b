#pragma once
// Faults the simulator puts into its replies, chosen on the command line:
//
//   KIND[:ARG[-ARG2]][%P][@N | @addr=A]
//
// without "@" the fault hits every request; "@N" only the N-th request the simulator
// receives (counted from 1 over all connections); "@addr=A" requests whose start address
// is A. "%P" makes a matching rule hit P percent of the requests, drawn at random (from
// the --seed); "ARG-ARG2" draws the argument from that range. The first rule that hits a
// request applies. Kinds:
//
//   delay:MS      reply after MS milliseconds (also "late": a delay past the client's time-out)
//   silence       no reply
//   exception:C   exception reply with code C
//   garbage       a frame of bytes that is no Modbus reply
//   truncate      the reply without its last three bytes
//   bad-crc       the reply with a wrong CRC (serial lines)
//   wrong-slave   the reply from another slave address (or TCP unit)
//   wrong-tid     the reply with another TCP transaction id
//   protocol-id   the reply with TCP protocol id 1
//   wrong-echo    a write's echo with another value or quantity
//   extra         the reply followed by a copy of itself
//   drop          the TCP connection is closed instead of a reply
//   stall:MS      the reply's first half, then its rest after MS milliseconds

#include <QString>

#include <random>
#include <vector>

struct FaultRule
{
    enum Kind { Delay, Silence, Exception, Garbage, Truncate, BadCrc, WrongSlave, WrongTid,
                ProtocolId, WrongEcho, Extra, Drop, Stall };

    Kind kind = Delay;
    int argument = 0;
    int argumentMax = 0;   // > argument: the argument is drawn from argument..argumentMax
    int percent = 100;
    int requestNumber = 0; // 0: any
    int address = -1;      // -1: any

    bool matches(int number, int requestAddress) const;
};

bool parseFaultRule(const QString &text, FaultRule *rule, QString *error);

// The rule that hits the request, or none; *argument is its argument (drawn for a range).
const FaultRule *findFault(const std::vector<FaultRule> &rules, int number, int address, std::mt19937 &random,
                           int *argument);
