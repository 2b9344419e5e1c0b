#pragma once

#include "serialportsettings.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QStringList>

// What one device search covers: every port, speed and character format, and in each
// the slave addresses from addressFrom to addressTo, asked with Report Slave ID
// (function 17) and/or a read of one holding register (function 3).
struct ScanParameters
{
    // A slave's default time from the end of a request to the start of its reply.
    static constexpr int DefaultTurnaroundMs = 50;
    // No request waits less for its reply, however fast the line.
    static constexpr int MinimumTimeoutMs = 20;
    static constexpr int MaximumTurnaroundMs = 5000;

    QStringList ports;                  // searched in this order
    QSet<int> speeds;                   // searched in ascending order
    QList<SerialPortProtocol> protocols; // searched in this order
    bool useFunction3 = false;
    int function3Register = 0;
    bool useFunction17 = true;
    int addressFrom = 1;
    int addressTo = 1;
    int turnaroundMs = DefaultTurnaroundMs;

    QList<int> orderedSpeeds() const;
    // Addresses per line; 0 when the range runs backwards.
    int addressCount() const;
    int functionCount() const { return (useFunction3 ? 1 : 0) + (useFunction17 ? 1 : 0); }
    // One step per port, speed, format and address; 0 when no function is chosen.
    int totalSteps() const;

    // How long a request at this speed and format waits for the first byte of its reply.
    // The layer counts the wait from the moment the request was handed to the line, so
    // it covers the request's own time on the wire, one character of the reply and the
    // slave's turnaround; the rest of a reply is held together by the byte time-out.
    // Never less than MinimumTimeoutMs. A silent address costs exactly this wait per
    // function, so it decides how long a search takes.
    int responseTimeoutMs(int speed, const SerialPortProtocol &protocol) const;
    // The wait for the rest of a reply once its first byte came.
    int byteTimeoutMs(int speed, const SerialPortProtocol &protocol) const;
    // The longest a search can take: every address silent on every line.
    qint64 longestScanMs() const;
};

Q_DECLARE_METATYPE(ScanParameters)
