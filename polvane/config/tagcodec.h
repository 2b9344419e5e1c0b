#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Conversion between Modbus registers or bits and typed tag values.
//
// Register data is exchanged with the Modbus library as 16-bit values in machine
// order (register k in bytes 2k, low byte, and 2k+1, high byte). Values are in the
// standard big-endian Modbus order, register 0 the most significant word, unless a
// tag's byte-order string permutes the value's bytes.
namespace TagCodec {

// How a tag lays out its value on the device.
struct Layout
{
    int deviceType = 5;           // the tag's device type (0 bit ... 6 float64)
    bool byteOrderEnabled = false;
    QString byteOrder = QStringLiteral("0123");
    bool bitExtraction = false;
    int firstBit = 0;
    int lastBit = 0;
};

// Bytes a value of the device type occupies: 1 for a bit, 2, 4 or 8 for registers,
// 0 for an unknown type.
int byteCount(int deviceType);
int registerCount(int deviceType);

// Turns every `group` consecutive bytes around; a length that is not a multiple of
// the group gives an empty string.
QByteArray reverseGroups(const QByteArray &bytes, int group);

// Applies a byte-order string as a permutation, the way a read does:
// result[i] = bytes[digit i]. The string is always taken as a true permutation of
// the value's bytes, so that a write can undo it: a digit that names no byte of the
// value, or a byte an earlier digit already took, names nothing; so do the positions
// beyond the string's end. A position that names nothing keeps its own byte when no
// other position took it, and otherwise takes the lowest byte still unclaimed.
// Characters beyond the value's length are ignored.
QByteArray applyByteOrder(const QByteArray &bytes, const QString &order);
// The inverse of applyByteOrder() for the same string, the way a write does:
// applyByteOrder(applyByteOrderInverse(b, s), s) == b for every string s, so the
// device receives the bytes that a read of it turns back into the written value.
QByteArray applyByteOrderInverse(const QByteArray &bytes, const QString &order);

struct Decoded
{
    QVariant value;      // invalid when the raw data does not fit the layout
    QByteArray rawData;  // the value's bytes, least significant first, after the byte order
};

// A read of a register tag: `libraryRaw` holds the registers as the library returned them.
Decoded decodeRegisters(const Layout &layout, const QByteArray &libraryRaw);
// A read of a bit tag: true when the first byte is not 0.
QVariant decodeBit(const QByteArray &raw);

// A write of a register tag: the registers in the library's raw form; empty for an
// unknown device type.
QByteArray encodeRegisters(const Layout &layout, const QVariant &value);
// A write of a bit tag: one byte, 1 when the value converts to true.
QByteArray encodeBit(const QVariant &value);

// The library raw form as 16-bit registers and back.
QByteArray registersToRaw(const quint16 *registers, int count);
void rawToRegisters(const QByteArray &raw, quint16 *registers);

} // namespace TagCodec
