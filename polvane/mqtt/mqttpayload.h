#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>

// The messages of the publisher.
//
// A value: a JSON object {"quality": "<quality name>", "ts": "<UTC time, ISO 8601 with
// milliseconds>", "value": <value>}, the value in the tag's server type: true/false for
// bool, an integer for the integer types, a number for the floating types (the shortest
// form that reads back as the same float or double), null when the tag has no value or
// its type cannot hold it.
//
// A write: a JSON value (a number, true/false, a string), a JSON object {"value": ...},
// or else plain text; it is taken as the text of the value and converted as every client
// interface converts written text.
namespace MqttPayload {

// value as polled; invalid for none.
QByteArray valueMessage(const QVariant &value, int serverType, int quality, qint64 msecsSinceEpoch);
// The same with the value already written by valueJson().
QByteArray valueMessage(const QByteArray &valueJson, int quality, qint64 msecsSinceEpoch);
// The "value" member alone, as valueMessage() writes it.
QByteArray valueJson(const QVariant &value, int serverType);
QByteArray isoTime(qint64 msecsSinceEpoch);

// The text of the value a write message carries; false with the reason when it carries none.
// The reasons are answers to programs (published on the result topic), in English.
bool writtenText(const QByteArray &payload, QString *text, QString *error);

} // namespace MqttPayload
