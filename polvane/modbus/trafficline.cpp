/*
 * Builds one traffic line in a single allocation. trafficLine() first brings its input into range
 * and adds up the exact length, then the small writers fill the text from left to right, each
 * returning the position after its output. The length sum and the writes must agree character for
 * character, because the string starts uninitialized. currentMsecsOfDay() supplies the time of day
 * from a cache kept per thread.
 */
#include "trafficline.h"
#include "hexbytes.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr int kMsecsPerDay = 24 * 60 * 60 * 1000;

int digitCount(uint32_t value)
{
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

QChar *writeNumber(QChar *out, uint32_t value, int digits)
{
    // Filled from the right, with zeros in front where the value is shorter: 7 in 3 digits gives
    // "007".
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    return out + digits;
}

QChar *writeLatin1(QChar *out, const char *text)
{
    while (*text)
        *out++ = QLatin1Char(*text++);
    return out;
}

// "hh:mm:ss.zzz"
QChar *writeTimeOfDay(QChar *out, int msecsOfDay)
{
    const auto ms = static_cast<uint32_t>(msecsOfDay);
    out = writeNumber(out, ms / 3600000, 2);
    *out++ = QLatin1Char(':');
    out = writeNumber(out, ms / 60000 % 60, 2);
    *out++ = QLatin1Char(':');
    out = writeNumber(out, ms / 1000 % 60, 2);
    *out++ = QLatin1Char('.');
    return writeNumber(out, ms % 1000, 3);
}

} // namespace

int currentMsecsOfDay()
{
    struct SecondOfDay
    {
        time_t second = -1;
        int msecs = 0; // of the start of that second
    };
    // One cache per thread, so no lock is needed.
    thread_local SecondOfDay cache;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        cache.msecs = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000;
        cache.second = now.tv_sec;
    }
    // At 10:00:01.250 the cache holds 36001000 and the result is 36001250.
    return cache.msecs + static_cast<int>(now.tv_nsec / 1000000);
}

QString trafficLine(int msecsOfDay, const QString *label, TrafficDirection direction, const TrafficTimes &times,
                    const uint8_t *frame, int length)
{
    msecsOfDay %= kMsecsPerDay;
    // The remainder keeps the sign in C++: -1 becomes 86399999, shown as 23:59:59.999.
    if (msecsOfDay < 0)
        msecsOfDay += kMsecsPerDay;
    if (!frame || length < 0)
        length = 0;
    const uint32_t ms1 = times.usec1 / 1000, ms2 = times.usec2 / 1000;
    const int digits1 = times.shown ? digitCount(ms1) : 1;
    // Without times each dash of "-/-" counts as one digit, so the same sum fits both forms.
    const int digits2 = times.shown ? digitCount(ms2) : 1;
    const int labelSize = label ? 1 + static_cast<int>(label->size()) : 0;
    const int hexSize = length > 0 ? 3 * length - 1 : 0;

    // "hh:mm:ss.zzz" [" label"] " TX(" t1 "/" t2 "): " bytes
    QString line(12 + labelSize + 4 + digits1 + 1 + digits2 + 3 + hexSize, Qt::Uninitialized);
    QChar *out = writeTimeOfDay(line.data(), msecsOfDay);
    if (label) {
        *out++ = QLatin1Char(' ');
        out = std::copy(label->cbegin(), label->cend(), out);
    }
    out = writeLatin1(out, direction == TrafficDirection::Tx ? " TX(" : " RX(");
    if (times.shown) {
        out = writeNumber(out, ms1, digits1);
        *out++ = QLatin1Char('/');
        out = writeNumber(out, ms2, digits2);
    } else {
        out = writeLatin1(out, "-/-");
    }
    out = writeLatin1(out, "): ");
    writeHexBytes(out, frame, length);
    return line;
}
