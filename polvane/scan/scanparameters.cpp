/*
 * Works out how many addresses a search asks and how long it may wait for them. The wait for one
 * reply comes from the time its bytes take on the wire at the given speed and format plus the
 * slave's turnaround. The longest search adds that wait up over speeds and formats and multiplies
 * it by the ports.
 */
#include "scanparameters.h"

#include <algorithm>
#include <cmath>

namespace {

// Request frames on the line: slave, function, CRC (Report Slave ID); slave, function,
// register, quantity, CRC (a read of one holding register).
constexpr int kFunction17RequestBytes = 4;
constexpr int kFunction3RequestBytes = 8;

double wireMs(int bytes, int speed, const SerialPortProtocol &protocol)
{
    if (speed <= 0)
        return 0;
    return 1000.0 * bytes * protocol.bitsPerCharacter() / speed;
}

} // namespace

QList<int> ScanParameters::orderedSpeeds() const
{
    QList<int> result(speeds.cbegin(), speeds.cend());
    std::sort(result.begin(), result.end());
    return result;
}

int ScanParameters::addressCount() const
{
    return std::max(0, addressTo - addressFrom + 1);
}

int ScanParameters::totalSteps() const
{
    if (functionCount() == 0)
        return 0;
    return int(ports.size()) * int(speeds.size()) * int(protocols.size()) * addressCount();
}

int ScanParameters::responseTimeoutMs(int speed, const SerialPortProtocol &protocol) const
{
    // With both functions on, the longer request sets the wait for both. Function 3 at 9600 8N1
    // with 50 ms turnaround: 9 characters of 10 bits take 9.375 ms, so 59.375 is rounded up to 60.
    const int requestBytes = useFunction3 ? kFunction3RequestBytes : kFunction17RequestBytes;
    const double ms = wireMs(requestBytes + 1, speed, protocol) + std::clamp(turnaroundMs, 0, MaximumTurnaroundMs);
    return std::max(MinimumTimeoutMs, int(std::ceil(ms)));
}

int ScanParameters::byteTimeoutMs(int speed, const SerialPortProtocol &protocol) const
{
    return responseTimeoutMs(speed, protocol);
}

qint64 ScanParameters::longestScanMs() const
{
    qint64 total = 0;
    for (const int speed : speeds) {
        for (const SerialPortProtocol &protocol : protocols)
            total += qint64(responseTimeoutMs(speed, protocol)) * functionCount() * addressCount();
    }
    return total * ports.size();
}
