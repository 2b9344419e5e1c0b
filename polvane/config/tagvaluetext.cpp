/*
 * Shows a tag's value as decimal, hexadecimal and binary text, and turns typed text back into a
 * value of the tag's type. parse first asks recognise for the base, strips the base marker and
 * then branches by type: floats, bits, decimal integers, and last the bit patterns of integers.
 * Hexadecimal and binary input means raw bits, not a quantity, which mirrors what format shows. No
 * state is kept between calls apart from the compiled expressions.
 */
#include "tagvaluetext.h"

#include "config/tag.h"
#include "config/valuetext.h"

#include <QRegularExpression>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

const QRegularExpression &decimalForm()
{
    // \z, unlike $, does not let a trailing line end through.
    static const QRegularExpression re(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    return re;
}

const QRegularExpression &hexadecimalForm()
{
    // A marker is required, in front or behind, and no sign is allowed: "0x1F" and "1Fh" match,
    // while "1F" does not.
    static const QRegularExpression re(QStringLiteral("\\A(?:0[xX][0-9a-fA-F]+|[0-9a-fA-F]+[hH])\\z"));
    return re;
}

const QRegularExpression &binaryForm()
{
    // Without the trailing b, "101" is read as decimal.
    static const QRegularExpression re(QStringLiteral("\\A[01]+[bB]\\z"));
    return re;
}

QString threeBases(const QString &decimal, quint64 bits)
{
    // The arguments are binary, decimal, hexadecimal, and the numbered places put them in display
    // order: 5 gives "5 / 0x5 / 101b".
    return QStringLiteral("%2 / 0x%3 / %1b")
        .arg(QString::number(bits, 2), decimal, QString::number(bits, 16));
}

// The digits of text without the marker of its base.
QString digitsOf(const QString &text, int base)
{
    // Relies on recognise having accepted the text: a hexadecimal number without 0x must end in h,
    // so the last character can go.
    if (base == 16) {
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            return text.mid(2);
        return text.chopped(1);
    }
    if (base == 2)
        return text.chopped(1);
    return text;
}

// The bit pattern of hexadecimal or binary digits; false when it needs more than 64 bits.
bool patternOf(const QString &digits, int base, quint64 *pattern)
{
    bool ok = false;
    *pattern = digits.toULongLong(&ok, base);
    return ok;
}

} // namespace

int TagValueText::recognise(const QString &text, const QString &separator)
{
    if (text.isEmpty())
        return 0;
    // With the separator present, the text is a decimal fraction or nothing, and digits are needed
    // on both sides: "1.5" passes, "1." and ".5" do not. The separator is escaped because a plain
    // "." would match any character.
    if (!separator.isEmpty() && text.contains(separator)) {
        static const QString fraction = QStringLiteral("\\A[+-]?[0-9]+%1[0-9]+\\z");
        const QRegularExpression re(fraction.arg(QRegularExpression::escape(separator)));
        return re.match(text).hasMatch() ? 10 : 0;
    }
    if (decimalForm().match(text).hasMatch())
        return 10;
    // Hexadecimal before binary: "1bh" is a hexadecimal number.
    if (hexadecimalForm().match(text).hasMatch())
        return 16;
    if (binaryForm().match(text).hasMatch())
        return 2;
    return 0;
}

QString TagValueText::format(int deviceType, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (deviceType) {
    case Tag::DeviceBit: {
        const quint64 bit = value.toBool() ? 1 : 0;
        return threeBases(QString::number(bit), bit);
    }
    case Tag::DeviceInt16:
    case Tag::DeviceInt32: {
        // Widening to 64 bits extends the sign, so -2 shows as 0xfffffffffffffffe even for a
        // 16-bit type. parse accepts that form again.
        const qint64 v = value.toLongLong();
        return threeBases(QString::number(v), static_cast<quint64>(v));
    }
    case Tag::DeviceUInt16:
    case Tag::DeviceUInt32: {
        const quint64 v = value.toULongLong();
        return threeBases(QString::number(v), v);
    }
    case Tag::DeviceFloat32: {
        const float f = value.toFloat();
        quint32 bits;
        // Copies the bits; a cast would convert the number instead. For 1.0 the pattern is
        // 0x3f800000.
        std::memcpy(&bits, &f, sizeof bits);
        return threeBases(QString::fromLatin1(ValueText::number(f)), bits);
    }
    case Tag::DeviceFloat64: {
        const double d = value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        return threeBases(QString::fromLatin1(ValueText::number(d)), bits);
    }
    default:
        return value.toString();
    }
}

TagValueText::Parsed TagValueText::parse(int deviceType, const QString &text, const QString &decimalSeparator)
{
    Parsed result;
    if (text.isEmpty()) {
        result.error = tr("Enter a value to write.");
        return result;
    }
    const int base = recognise(text, decimalSeparator);
    result.base = base;
    if (base == 0) {
        result.error = tr("\"%1\" is not a complete number.").arg(text);
        return result;
    }
    const QString digits = digitsOf(text, base);
    const bool fraction = base == 10 && !decimalSeparator.isEmpty() && text.contains(decimalSeparator);
    const int bytes = Tag::deviceTypeBytes(deviceType);
    const QString outOfRange = tr("%1 is out of the range of %2.").arg(text, Tag::deviceTypeName(deviceType));

    if (deviceType == Tag::DeviceFloat32 || deviceType == Tag::DeviceFloat64) {
        const bool single = deviceType == Tag::DeviceFloat32;
        // The digits are the float's bits: 0x3F800000 gives 1.0, not 1065353216. The pattern is
        // taken as it is; the test for finite numbers further down applies to decimal input.
        if (base != 10) {
            quint64 pattern = 0;
            if (!patternOf(digits, base, &pattern) || (single && pattern > 0xFFFFFFFFull)) {
                result.error = tr("%1 has more bits than a %2 value.").arg(text, Tag::deviceTypeName(deviceType));
                return result;
            }
            if (single) {
                const auto bits = static_cast<quint32>(pattern);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                result.value = QVariant(f);
            } else {
                double d;
                std::memcpy(&d, &pattern, sizeof d);
                result.value = QVariant(d);
            }
            result.ok = true;
            return result;
        }
        QString decimal = digits;
        if (fraction)
            decimal.replace(decimalSeparator, QStringLiteral("."));
        bool ok = false;
        const double d = decimal.toDouble(&ok);
        // The range is checked on the double, before the cast to float, because casting a value
        // beyond the float range is undefined.
        if (!ok || !std::isfinite(d) || (single && std::fabs(d) > FLT_MAX)) {
            result.error = outOfRange;
            return result;
        }
        result.value = single ? QVariant(static_cast<float>(d)) : QVariant(d);
        result.ok = true;
        return result;
    }

    // Refused by form, not by value: "2.0" is no integer here either.
    if (fraction) {
        result.error = tr("A %1 value takes no fraction.").arg(Tag::deviceTypeName(deviceType));
        return result;
    }
    const bool isSigned = deviceType == Tag::DeviceInt16 || deviceType == Tag::DeviceInt32;
    const int bits = 8 * bytes;
    // A type without a width is refused here whatever the digits, so the shifts below get a width
    // above zero. For a bit, "1", "0x1" and "1b" all mean true.
    if (deviceType == Tag::DeviceBit || bits == 0) {
        bool ok = false;
        const qlonglong v = digits.toLongLong(&ok, base);
        if (!ok || v < 0 || v > 1 || bits == 0) {
            result.error = tr("A bit takes 0 or 1.");
            return result;
        }
        result.value = QVariant(v == 1);
        result.ok = true;
        return result;
    }

    if (base == 10) {
        bool ok = false;
        if (isSigned) {
            const qlonglong v = digits.toLongLong(&ok, 10);
            // For 16 bits the limit is 32768, so -32768 to 32767 passes. The shift is done in 64
            // bits, so it cannot overflow for 32-bit types.
            const qlonglong limit = qlonglong(1) << (bits - 1);
            if (!ok || v < -limit || v >= limit) {
                result.error = outOfRange;
                return result;
            }
            result.value = QVariant(static_cast<int>(v));
        } else {
            // Tested before the conversion so that a minus sign gets its own message; "-0" is
            // refused too.
            if (digits.startsWith(QLatin1Char('-'))) {
                result.error = tr("A %1 value cannot be negative.").arg(Tag::deviceTypeName(deviceType));
                return result;
            }
            const qulonglong v = digits.toULongLong(&ok, 10);
            // For 16 bits, 65535 passes and 65536 does not. With 32 bits the bound itself needs
            // more than 32 bits, hence the wide type.
            if (!ok || v >= (qulonglong(1) << bits)) {
                result.error = outOfRange;
                return result;
            }
            result.value = QVariant(static_cast<uint>(v));
        }
        result.ok = true;
        return result;
    }

    // A bit pattern: it fits the width, or (signed types) it is the sign extension
    // of a pattern that does, as the page shows a negative value.
    quint64 pattern = 0;
    const quint64 mask = (quint64(1) << bits) - 1;
    bool fits = patternOf(digits, base, &pattern) && pattern <= mask;
    // Takes back what format shows for negatives. For 16 bits, 0xfffffffffffffffe is -2 as a
    // signed number and fits; 0x1FFFF is positive and too wide, and 0xffffffffffff0000 is -65536,
    // below -32768, so both are refused.
    if (!fits && isSigned && pattern > mask) {
        const auto extended = static_cast<qint64>(pattern);
        fits = patternOf(digits, base, &pattern) && extended < 0 && extended >= -(qint64(1) << (bits - 1));
    }
    if (!fits) {
        result.error = tr("%1 has more bits than a %2 value.").arg(text, Tag::deviceTypeName(deviceType));
        return result;
    }
    // Drops the extended sign bits, leaving 0xfffe in that example. The cast to the type's own
    // width then reads the top bit as the sign: 0xfffe becomes -2 and 0x8000 becomes -32768.
    pattern &= mask;
    if (isSigned) {
        const qint64 v = bits == 16 ? qint64(static_cast<qint16>(pattern)) : qint64(static_cast<qint32>(pattern));
        result.value = QVariant(static_cast<int>(v));
    } else {
        result.value = QVariant(static_cast<uint>(pattern));
    }
    result.ok = true;
    return result;
}
