// The text of a test write on the tag page, for every device type and both decimal
// separators: the first byte chooses the type (its value modulo 8; 7 is a type no tag has)
// and the separator (a comma when its bit 3 is set), the rest is the text. In the seed
// corpus "1..." is an int16 text with a point, "9..." one with a comma. parse() takes only what recognise() calls a complete form, a value
// taken lies in its type and reads back as itself from each of the three texts format()
// shows for it, decimal and bit-pattern texts are taken exactly when their number fits
// the type, and every refusal says why.

#include "fuzzcheck.h"

#include "config/tag.h"
#include "config/tagvaluetext.h"

#include <QRegularExpression>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNoType = Tag::DeviceFloat64 + 1;

bool isInteger(int type)
{
    return type >= Tag::DeviceBit && type <= Tag::DeviceUInt32;
}

bool isSigned(int type)
{
    return type == Tag::DeviceInt16 || type == Tag::DeviceInt32;
}

int widthOf(int type)
{
    switch (type) {
    case Tag::DeviceBit:
        return 1;
    case Tag::DeviceInt16:
    case Tag::DeviceUInt16:
        return 16;
    case Tag::DeviceFloat64:
        return 64;
    default:
        return 32;
    }
}

QString withoutMarker(const QString &text, int base)
{
    if (base == 16)
        return text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2) : text.chopped(1);
    return base == 2 ? text.chopped(1) : text;
}

// The number of bits hexadecimal or binary digits need, counted from the digits alone.
int bitsNeeded(const QString &digits, int base)
{
    qsizetype first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    if (first == digits.size())
        return 0;
    const qsizetype rest = digits.size() - first - 1;
    if (base == 2)
        return int(qMin<qsizetype>(rest + 1, 1000));
    const int lead = QStringView(digits).mid(first, 1).toInt(nullptr, 16);
    int leadBits = 0;
    for (int v = lead; v != 0; v >>= 1)
        ++leadBits;
    return int(qMin<qsizetype>(4 * rest + leadBits, 1000));
}

quint64 bitsOf(const QVariant &value, int type)
{
    if (type == Tag::DeviceFloat32) {
        const float f = value.toFloat();
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    const double d = value.toDouble();
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

bool sameValue(const QVariant &a, const QVariant &b, int type)
{
    if (a.typeId() != b.typeId())
        return false;
    if (isInteger(type))
        return a == b;
    return bitsOf(a, type) == bitsOf(b, type);
}

void checkType(const QVariant &value, int type, int base)
{
    switch (type) {
    case Tag::DeviceBit:
        FUZZ_CHECK(value.typeId() == QMetaType::Bool);
        break;
    case Tag::DeviceInt16:
        FUZZ_CHECK(value.typeId() == QMetaType::Int);
        FUZZ_CHECK(value.toInt() >= -32768 && value.toInt() <= 32767);
        break;
    case Tag::DeviceUInt16:
        FUZZ_CHECK(value.typeId() == QMetaType::UInt);
        FUZZ_CHECK(value.toUInt() <= 65535);
        break;
    case Tag::DeviceInt32:
        FUZZ_CHECK(value.typeId() == QMetaType::Int);
        break;
    case Tag::DeviceUInt32:
        FUZZ_CHECK(value.typeId() == QMetaType::UInt);
        break;
    case Tag::DeviceFloat32:
        FUZZ_CHECK(value.typeId() == QMetaType::Float);
        // Only a bit pattern can give a value that is no finite number.
        FUZZ_CHECK(base != 10 || std::isfinite(value.toFloat()));
        break;
    case Tag::DeviceFloat64:
        FUZZ_CHECK(value.typeId() == QMetaType::Double);
        FUZZ_CHECK(base != 10 || std::isfinite(value.toDouble()));
        break;
    default:
        FUZZ_CHECK(!"a type no tag has takes a value");
    }
}

// Decimal integer text, judged from its digits: taken exactly when its number lies in
// the type (unsigned types take no minus sign), and then as that number.
void checkDecimalInteger(const QString &text, int type, const TagValueText::Parsed &parsed)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    QStringView digits(text);
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    while (digits.size() > 1 && digits.front() == QLatin1Char('0'))
        digits = digits.mid(1);
    bool fits = false;
    const quint64 magnitude = digits.size() <= 19 ? digits.toULongLong(&fits) : 0;
    qint64 min = 0, max = 1;
    switch (type) {
    case Tag::DeviceInt16: min = -32768; max = 32767; break;
    case Tag::DeviceUInt16: max = 65535; break;
    case Tag::DeviceInt32: min = -2147483648LL; max = 2147483647LL; break;
    case Tag::DeviceUInt32: max = 4294967295LL; break;
    default: break;
    }
    if (negative && !isSigned(type) && type != Tag::DeviceBit)
        fits = false;
    const qint64 n = negative ? -qint64(magnitude) : qint64(magnitude);
    fits = fits && n >= min && n <= max;
    FUZZ_CHECK(parsed.ok == fits);
    if (fits)
        FUZZ_CHECK(parsed.value.toLongLong() == n);
}

// A bit pattern is taken exactly when it fits the type's width (for the signed types,
// also as the 64-bit sign extension the page shows for a negative value).
void checkPattern(const QString &text, int type, int base, const TagValueText::Parsed &parsed)
{
    const int needed = bitsNeeded(withoutMarker(text, base), base);
    const int width = widthOf(type);
    if (!isSigned(type) && type != Tag::DeviceBit) {
        FUZZ_CHECK(parsed.ok == (needed <= width));
    } else {
        if (needed <= width)
            FUZZ_CHECK(parsed.ok);
        if (needed > 64)
            FUZZ_CHECK(!parsed.ok);
    }
}

// The float decimal text, read by the C library: taken exactly when its number is
// finite and within the type, and then as that number rounded to the type. A number
// too small for any double other than 0 is refused, not written as 0.
void checkDecimalFloat(const QString &text, const QString &separator, int type,
                       const TagValueText::Parsed &parsed)
{
    QString c = text;
    c.replace(separator, QStringLiteral("."));
    const QByteArray latin = c.toLatin1();
    const double x = std::strtod(latin.constData(), nullptr);
    const bool single = type == Tag::DeviceFloat32;
    const bool underflow = x == 0 && text.contains(QRegularExpression(QStringLiteral("[1-9]")));
    const bool fits = std::isfinite(x) && !underflow && (!single || std::fabs(x) <= double(FLT_MAX));
    FUZZ_CHECK(parsed.ok == fits);
    if (!fits)
        return;
    if (single)
        FUZZ_CHECK(bitsOf(parsed.value, type) == bitsOf(QVariant(float(x)), type));
    else
        FUZZ_CHECK(bitsOf(parsed.value, type) == bitsOf(QVariant(x), type));
}

// Each of the texts the page shows for a value, written back, gives the same value. The
// decimal text of a float is in the C locale and may be in exponent form, which is no
// input form: it is written back with the separator where it is a plain number.
void checkReadsBack(const QVariant &value, int type, const QString &separator)
{
    const QStringList parts = TagValueText::format(type, value).split(QStringLiteral(" / "));
    FUZZ_CHECK(parts.size() == 3);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString shown = parts.at(i);
        if (i == 0 && !isInteger(type)) {
            shown.replace(QLatin1Char('.'), separator);
            if (TagValueText::recognise(shown, separator) == 0)
                continue;
        }
        const TagValueText::Parsed again = TagValueText::parse(type, shown, separator);
        FUZZ_CHECK(again.ok);
        FUZZ_CHECK(sameValue(again.value, value, type));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int type = data[0] % 8;
    const QString separator = (data[0] & 8) != 0 ? QStringLiteral(",") : QStringLiteral(".");
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const int base = TagValueText::recognise(text, separator);
    FUZZ_CHECK(base == 0 || base == 2 || base == 10 || base == 16);
    const TagValueText::Parsed parsed = TagValueText::parse(type, text, separator);

    if (!parsed.ok) {
        FUZZ_CHECK(!parsed.error.isEmpty());
        FUZZ_CHECK(!parsed.value.isValid());
        if (base == 0 || type == kNoType)
            return 0;
    } else {
        FUZZ_CHECK(base != 0 && type != kNoType);
        FUZZ_CHECK(parsed.base == base);
        FUZZ_CHECK(parsed.error.isEmpty());
        checkType(parsed.value, type, base);
        checkReadsBack(parsed.value, type, separator);
    }

    const bool fraction = base == 10 && text.contains(separator);
    if (isInteger(type)) {
        if (fraction)
            FUZZ_CHECK(!parsed.ok);
        else if (base == 10)
            checkDecimalInteger(text, type, parsed);
        else
            checkPattern(text, type, base, parsed);
    } else if (base == 10) {
        checkDecimalFloat(text, separator, type, parsed);
    } else {
        checkPattern(text, type, base, parsed);
    }
    return 0;
}
