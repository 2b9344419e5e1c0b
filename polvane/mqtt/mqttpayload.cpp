/*
 * Turns tag values into the JSON messages of the publisher, and written messages back into text.
 * Outbound, valueJson() picks the notation by the server type and valueMessage() wraps it with the
 * quality name and the time from isoTime(). Inbound, writtenText() tries the payload as JSON, lets
 * jsonText() unwrap it, and falls back to plain text. The functions share no state between calls.
 */
#include "mqttpayload.h"

#include "clients/clientvalues.h"
#include "config/tag.h"
#include "config/valuetext.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// JSON has no number for NaN and the infinities: they are no value.
template<typename T>
QByteArray shortest(T x)
{
    return std::isfinite(x) ? ValueText::number(x) : QByteArrayLiteral("null");
}

bool jsonText(const QJsonValue &v, QString *text, QString *error)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        *text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    case QJsonValue::Double: {
        // The parser keeps whole numbers as 64-bit integers: 9007199254740993 keeps its last digit
        // here, which a double would lose.
        const QVariant number = v.toVariant();
        *text = number.typeId() == QMetaType::LongLong ? QString::number(number.toLongLong())
                                                        : QString::fromLatin1(ValueText::number(v.toDouble()));
        return true;
    }
    case QJsonValue::String:
        *text = v.toString();
        return true;
    case QJsonValue::Object: {
        const QJsonObject object = v.toObject();
        // Objects are unwrapped in turn: {"value": {"value": 5}} gives 5. contains() tells a
        // missing member from {"value": null}, which gets its own reason.
        if (object.contains(QLatin1String("value")))
            return jsonText(object.value(QLatin1String("value")), text, error);
        *error = QStringLiteral("a JSON object without \"value\"");
        return false;
    }
    case QJsonValue::Null:
        *error = QStringLiteral("no value (null)");
        return false;
    default:
        *error = QStringLiteral("a JSON array is no value");
        return false;
    }
}

} // namespace

namespace MqttPayload {

QByteArray valueJson(const QVariant &value, int serverType)
{
    const QVariant v = ClientValues::canonical(value, serverType);
    if (!v.isValid())
        return QByteArrayLiteral("null");
    switch (serverType) {
    case Tag::ServerBool:
        return v.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case Tag::ServerInt16:
    case Tag::ServerInt32:
        return QByteArray::number(v.toLongLong());
    case Tag::ServerUInt16:
    case Tag::ServerUInt32:
        return QByteArray::number(v.toULongLong());
    case Tag::ServerFloat32:
        // Kept as a float: widened to double, 0.1 would need many more digits to read back.
        return shortest(v.toFloat());
    case Tag::ServerFloat64:
        return shortest(v.toDouble());
    default:
        return QByteArrayLiteral("null");
    }
}

QByteArray isoTime(qint64 msecs)
{
    // Rounds down, so that the milliseconds stay within 0 to 999 before 1970 too: -1 gives second
    // -1 and 999 ms, written 1969-12-31T23:59:59.999Z.
    const time_t seconds = time_t(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    const int millis = int(msecs - qint64(seconds) * 1000);
    struct tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return QByteArray(buffer, n);
}

QByteArray valueMessage(const QVariant &value, int serverType, int quality, qint64 msecs)
{
    return valueMessage(valueJson(value, serverType), quality, msecs);
}

QByteArray valueMessage(const QByteArray &valueJson, int quality, qint64 msecs)
{
    QByteArray out;
    out.reserve(96);
    // Nothing is escaped here: the quality name must need no escaping, and valueJson must already
    // be valid JSON.
    out += "{\"quality\":\"";
    out += Tag::qualityName(quality).toLatin1();
    out += "\",\"ts\":\"";
    out += isoTime(msecs);
    out += "\",\"value\":";
    out += valueJson;
    out += '}';
    return out;
}

bool writtenText(const QByteArray &payload, QString *text, QString *error)
{
    const QByteArray trimmed = payload.trimmed();
    if (trimmed.isEmpty()) {
        *error = QStringLiteral("an empty message carries no value");
        return false;
    }
    // A JSON value alone is no JSON document: it is read as the one element of an array.
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + trimmed + "]", &parse);
    // 12 becomes [12] and is read as a number; 1,2 gives two elements and abc does not parse, so
    // both are taken as plain text. A payload [1] is an array within the array and is refused.
    if (parse.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1)
        return jsonText(doc.array().at(0), text, error);
    *text = QString::fromUtf8(trimmed);
    return true;
}

} // namespace MqttPayload
