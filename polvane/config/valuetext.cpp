/*
 * Turns a tag value into text: text() sends float and double to the matching number() overload, so
 * that each is printed at its own precision, and both overloads share one template around
 * std::to_chars.
 */
#include "valuetext.h"

#include <charconv>
#include <cmath>

namespace {

template<typename T>
QByteArray shortest(T value)
{
    // The sign of a NaN carries nothing a reader could use.
    if (std::isnan(value))
        return QByteArrayLiteral("nan");
    char buffer[64];
    // std::to_chars takes no notice of the locale and writes no terminating zero, so the length
    // comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, qsizetype(result.ptr - buffer));
}

} // namespace

namespace ValueText {

QByteArray number(float value)
{
    return shortest(value);
}

QByteArray number(double value)
{
    return shortest(value);
}

QString text(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Float:
        return QString::fromLatin1(number(value.toFloat()));
    case QMetaType::Double:
        return QString::fromLatin1(number(value.toDouble()));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return value.toString();
    }
}

} // namespace ValueText
