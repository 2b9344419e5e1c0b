// Values written by bus clients, as text, for every server type: a value outside the
// type is refused, and a value taken reads back as itself from the text the program
// shows for it.

#include "fuzzcheck.h"

#include "clients/clientvalues.h"
#include "config/tag.h"
#include "config/valuetext.h"

#include <cmath>
#include <limits>

namespace {

struct Range
{
    int serverType;
    qlonglong min;
    qlonglong max;
};

const Range kIntegers[] = {
    {Tag::ServerInt16, -32768, 32767},
    {Tag::ServerUInt16, 0, 65535},
    {Tag::ServerInt32, -2147483648LL, 2147483647LL},
    {Tag::ServerUInt32, 0, 4294967295LL},
};

// A value written goes to the tag in the form a poll gives it (a uint32 as a uint, so
// that the clients can read it back before the next poll); a client reads it in the
// type's canonical form, and the text shown for that writes the same value again.
// Returns what the client reads.
QVariant readBack(const QVariant &written, int serverType)
{
    if (serverType == Tag::ServerUInt32)
        FUZZ_CHECK(written.typeId() == QMetaType::UInt);
    const QVariant read = ClientValues::canonical(written, serverType);
    FUZZ_CHECK(read.isValid());
    const QVariant again = ClientValues::fromText(ValueText::text(read), serverType);
    FUZZ_CHECK(again.isValid());
    FUZZ_CHECK(again == written);
    return read;
}

void integers(const QString &text)
{
    bool isInteger = false;
    const qlonglong n = text.trimmed().toLongLong(&isInteger);
    for (const Range &range : kIntegers) {
        const QVariant value = ClientValues::fromText(text, range.serverType);
        const bool inRange = isInteger && n >= range.min && n <= range.max;
        FUZZ_CHECK(value.isValid() == inRange);
        if (!inRange)
            continue;
        FUZZ_CHECK(readBack(value, range.serverType).toLongLong() == n);
    }
}

void floats(const QString &text)
{
    bool isNumber = false;
    const double x = text.trimmed().toDouble(&isNumber);
    const bool finite = isNumber && std::isfinite(x);

    const QVariant wide = ClientValues::fromText(text, Tag::ServerFloat64);
    FUZZ_CHECK(wide.isValid() == finite);
    if (finite) {
        FUZZ_CHECK(wide.toDouble() == x);
        FUZZ_CHECK(readBack(wide, Tag::ServerFloat64).toDouble() == x);
    }

    const QVariant narrow = ClientValues::fromText(text, Tag::ServerFloat32);
    const bool fits = finite && std::fabs(x) <= double(std::numeric_limits<float>::max());
    FUZZ_CHECK(narrow.isValid() == fits);
    if (fits) {
        FUZZ_CHECK(std::isfinite(narrow.toFloat()));
        FUZZ_CHECK(narrow.toFloat() == float(x));
        FUZZ_CHECK(readBack(narrow, Tag::ServerFloat32).toFloat() == float(x));
    }
}

void booleans(const QString &text)
{
    const QString word = text.trimmed();
    const QVariant value = ClientValues::fromText(text, Tag::ServerBool);
    const bool isTrue = word == QLatin1String("1") || word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const bool isFalse = word == QLatin1String("0") || word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    FUZZ_CHECK(value.isValid() == (isTrue || isFalse));
    if (value.isValid()) {
        const QVariant read = readBack(value, Tag::ServerBool);
        FUZZ_CHECK(read.typeId() == QMetaType::Bool && read.toBool() == isTrue);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    integers(text);
    floats(text);
    booleans(text);
    // A type no tag has takes nothing.
    FUZZ_CHECK(!ClientValues::fromText(text, Tag::ServerFloat64 + 1).isValid());
    FUZZ_CHECK(!ClientValues::fromText(text, -1).isValid());
    return 0;
}
