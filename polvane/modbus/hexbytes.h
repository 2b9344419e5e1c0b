#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Bytes as two lower-case hexadecimal digits each, separated by single blanks, with
// no trailing blank: "01 03 00 00 00 02".
QString hexBytes(const uint8_t *data, int length);
QString hexBytes(const QByteArray &bytes);

// The same text written to out, which has room for 3 * length - 1 characters (none
// when length is 0 or less); returns the end of what was written.
QChar *writeHexBytes(QChar *out, const uint8_t *data, int length);
