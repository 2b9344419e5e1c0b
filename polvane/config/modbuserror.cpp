#include "modbuserror.h"

#include <cstring>
#include <iterator>
#include <mutex>

namespace {

// Indexed by the number above kModbusErrorBase; null where libmodbus has no text of its own.
const char *const kModbusTexts[] = {
    nullptr,
    "Illegal function",
    "Illegal data address",
    "Illegal data value",
    "Slave device or server failure",
    "Acknowledge",
    "Slave device or server is busy",
    "Negative acknowledge",
    "Memory parity error",
    nullptr,
    "Gateway path unavailable",
    "Target device failed to respond",
    "Invalid CRC",
    "Invalid data",
    "Invalid exception code",
    nullptr,
    "Too many data",
    "Response not from requested slave",
};

} // namespace

QString modbusErrorText(int errnum)
{
    const int index = errnum - kModbusErrorBase;
    if (index >= 0 && index < int(std::size(kModbusTexts)) && kModbusTexts[index])
        return QString::fromLatin1(kModbusTexts[index]);
    // strerror()'s buffer is shared between threads; worker threads ask for texts
    // concurrently.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    return QString::fromLocal8Bit(std::strerror(errnum));
}
