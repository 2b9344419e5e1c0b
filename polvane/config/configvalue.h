#pragma once

// Conversions of values read from a configuration object to what a key needs.
// Configuration files are outside input: every conversion accepts any variant
// (wrong JSON types included) and yields a usable value, never throws and never
// overflows. An absent member (an invalid variant) reads as empty, 0 or false.

#include <QVariant>

class QChar;
class QString;

namespace polvane::config {

// Numbers become their decimal text, booleans "true"/"false"; lists, maps and
// absent members become an empty string.
QString toText(const QVariant &value);

// Integers and floating-point numbers are clamped into the int range (floating
// point is rounded to the nearest integer); a string reads as its integer value
// or 0; booleans read as 0 or 1; anything else reads as 0.
int toInt(const QVariant &value);

// As the toolkit converts: non-zero numbers and the strings "true"/"1" are true.
bool toBool(const QVariant &value);

// A number becomes the character with that code (0 when outside 0..0xFFFF);
// a string gives its first character; anything else the null character.
QChar toChar(const QVariant &value);

// A list or map when the value is one, else an empty one.
QVariantList toList(const QVariant &value);
QVariantMap toMap(const QVariant &value);

// For a member whose text names one of a fixed set of values: when the object has
// the member and its text is not `takenAs` (the name of the value it was read as),
// the text named none of them and the default was taken; logs a warning naming the
// item's path, the key and the text. An absent member is no news: it reads as the
// default by rule.
void warnUnknownName(const QString &itemPath, const QVariantMap &object, const QString &key,
                     const QString &takenAs);
// The same for a member already looked up (nullptr: absent).
void warnUnknownName(const QString &itemPath, const QVariant *member, const QString &key,
                     const QString &takenAs);

} // namespace polvane::config
