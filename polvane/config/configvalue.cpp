/*
 * Reads variants of unknown type by checking the stored type before converting, so a value of the
 * wrong kind ends as a neutral result. Numbers go through toInt(), which narrows them with the
 * clampToInt() overloads, and toChar() builds on it for character codes. The warning functions run
 * after a name has been read and compare its text with the name that was settled on.
 */
#include "configvalue.h"

#include "frame/debuglog.h"

#include <QChar>
#include <QString>

#include <cmath>
#include <limits>

namespace polvane::config {

namespace {

int clampToInt(qint64 v)
{
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

int clampToInt(double v)
{
    // NaN compares false with both limits, so it has to be caught first. The limit tests then keep
    // lround() inside the int range: 2.5 gives 3, -2.5 gives -3, 1e12 gives the largest int.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(std::lround(v));
}

// Asked before QVariant converts, because QVariant turns a string list with one element into that
// element's text.
bool isContainer(const QVariant &value)
{
    const int id = value.typeId();
    return id == QMetaType::QVariantList || id == QMetaType::QVariantMap
        || id == QMetaType::QStringList || id == QMetaType::QVariantHash;
}

} // namespace

QString toText(const QVariant &value)
{
    if (!value.isValid() || isContainer(value))
        return QString();
    return value.toString();
}

int toInt(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        // Compared while still unsigned: through qint64, values from 2^63 up would turn negative
        // and clamp to the wrong end.
        const qulonglong v = value.toULongLong();
        return v > static_cast<qulonglong>(std::numeric_limits<int>::max())
            ? std::numeric_limits<int>::max()
            : static_cast<int>(v);
    }
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return clampToInt(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return clampToInt(value.toDouble());
    case QMetaType::QString: {
        bool ok = false;
        // Parsed in 64 bits, then clamped: " 42 " gives 42 and "99999999999" the largest int,
        // while "12.5" or a number too long for 64 bits fails and gives 0.
        const qint64 v = value.toString().trimmed().toLongLong(&ok);
        return ok ? clampToInt(v) : 0;
    }
    default:
        return 0;
    }
}

bool toBool(const QVariant &value)
{
    if (!value.isValid() || isContainer(value))
        return false;
    return value.toBool();
}

QChar toChar(const QVariant &value)
{
    if (value.typeId() == QMetaType::QChar)
        return value.toChar();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        return text.isEmpty() ? QChar() : text.at(0);
    }
    if (!value.isValid() || isContainer(value) || value.typeId() == QMetaType::Bool)
        return QChar();
    // Strings were handled above, so the number 65 gives 'A' but the text "65" gives '6'. Clamping
    // in toInt() keeps a huge number out of range instead of wrapping it to a valid code.
    const int code = toInt(value);
    return code >= 0 && code <= 0xFFFF ? QChar(static_cast<char16_t>(code)) : QChar();
}

QVariantList toList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (value.typeId() == QMetaType::QStringList)
        return value.toList();
    return QVariantList();
}

QVariantMap toMap(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash)
        return value.toMap();
    return QVariantMap();
}

void warnUnknownName(const QString &itemPath, const QVariantMap &object, const QString &key,
                     const QString &takenAs)
{
    const auto member = object.constFind(key);
    warnUnknownName(itemPath, member == object.constEnd() ? nullptr : &*member, key, takenAs);
}

void warnUnknownName(const QString &itemPath, const QVariant *member, const QString &key,
                     const QString &takenAs)
{
    if (!member)
        return;
    const QString text = toText(*member);
    // The match is exact, case included. A member that holds a list reads as empty text and is
    // reported as such.
    if (text == takenAs)
        return;
    PV_WARN(QStringLiteral("'%1': unknown %2 '%3' in the configuration, taken as '%4'")
                .arg(itemPath, key, text, takenAs));
}

} // namespace polvane::config
