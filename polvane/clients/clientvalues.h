#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

class Tag;

// Values as every client interface sees them, so that a value read or written means the
// same whichever way it came (OPC, DDE, MQTT).
namespace ClientValues {

// value (a tag's value as polled) in the canonical type of serverType, as an OPC read
// without a requested type gives it; invalid when there is none or the type cannot
// hold it.
QVariant canonical(const QVariant &value, int serverType);
// The tag's current value, canonical().
QVariant canonicalValue(const Tag *tag);

// Text written by a client as the tag's value to write, or invalid when the text is no
// value of serverType. Blanks around the text are ignored. Numbers are read in the C
// locale: integers only for the integer types, in their range; finite numbers in range
// for the floating types. A bool is "0", "1", "true" or "false" in any case.
QVariant fromText(const QString &text, int serverType);

} // namespace ClientValues
