#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// The one rule by which a tag's value becomes text, wherever it is shown, sent or
// logged (the tag table, the tag page, DDE, MQTT, the diagnostic log).
//
// A float32 value is written with the fewest digits that read back as the same
// float32, a float64 value with the fewest that read back as the same double: a
// float32 3.1415927 is "3.1415927", not the "3.1415927410125732" of its widening to
// double. Numbers are in the C locale (a point, no group separators), in fixed or
// exponent form, whichever is shorter ("0.001", "1e+20"). The values that are no
// numbers are "nan", "inf" and "-inf".
namespace ValueText {

QByteArray number(float value);
QByteArray number(double value);

// The text of a tag value: floating types by number(), a bool as "true" or "false",
// any other type as its own text; empty for no value.
QString text(const QVariant &value);

} // namespace ValueText
