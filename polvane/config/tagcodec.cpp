/*
 * Turns raw Modbus register or bit data into typed values and back, using free functions that keep
 * no state between calls. Register data passes through a byte array with the least significant
 * byte first. A read builds that array, permutes it, joins it into a 64-bit buffer, cuts out the
 * bit field if asked and then interprets the bits by device type. A write goes the opposite way
 * with the inverse permutation, so both directions depend on one shared routine that works out the
 * byte positions.
 */
#include "tagcodec.h"

#include <QVarLengthArray>

#include <cstring>

namespace TagCodec {

namespace {

constexpr int kBit = 0, kInt16 = 1, kUInt16 = 2, kInt32 = 3, kUInt32 = 4, kFloat32 = 5, kFloat64 = 6;

// Shift by an amount taken as an unsigned 8-bit number; 64 or more gives 0.
quint64 shiftLeft(quint64 v, int amount)
{
    // C++ leaves a 64-bit shift by 64 or more undefined, hence the test below. A small negative
    // amount wraps to a large one (-1 becomes 255) and gives 0 too.
    const auto n = static_cast<quint8>(amount);
    return n >= 64 ? 0 : v << n;
}

quint64 shiftRight(quint64 v, int amount)
{
    const auto n = static_cast<quint8>(amount);
    return n >= 64 ? 0 : v >> n;
}

quint64 extractBits(quint64 buffer, int first, int last)
{
    // Both limits are inclusive. With first 4 and last 7, count is 4: 0xAB is shifted left by 56
    // and right by 60, leaving 0xA. The field is not sign-extended, and the buffer's upper 32 bits
    // stay as they were.
    const int count = last - first + 1;
    const quint64 field = shiftRight(shiftLeft(buffer, 64 - count - first), 64 - count);
    return (buffer & Q_UINT64_C(0xFFFFFFFF00000000)) | (field & Q_UINT64_C(0xFFFFFFFF));
}

quint64 bufferOf(const QByteArray &leBytes)
{
    quint64 v = 0;
    for (int i = qMin<int>(8, static_cast<int>(leBytes.size())) - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(leBytes.at(i));
    return v;
}

// For each position of a value of `size` bytes, the byte a read puts there. Always a
// permutation of 0 .. size-1 (see applyByteOrder() for how unusable digits are taken).
using Sources = QVarLengthArray<qsizetype, 8>;

// Works in three passes, so that earlier claims win: usable digits, then positions keeping their
// own byte, then leftovers. For "0012" and four bytes, the second 0 is refused, position 1 finds
// its own byte taken by position 2, and it ends up with byte 3: 0, 3, 1, 2.
Sources byteSources(const QString &order, qsizetype size)
{
    Sources source(size, -1);
    QVarLengthArray<bool, 8> taken(size, false);
    const qsizetype named = qMin(order.size(), size);
    for (qsizetype i = 0; i < named; ++i) {
        const int digit = order.at(i).digitValue();
        if (digit >= 0 && digit < size && !taken[digit]) {
            source[i] = digit;
            taken[digit] = true;
        }
    }
    for (qsizetype i = 0; i < size; ++i) {
        if (source[i] < 0 && !taken[i]) {
            source[i] = i;
            taken[i] = true;
        }
    }
    // Needs no bounds check: there are as many open positions as unclaimed bytes. It never moves
    // back because a claimed byte is not released.
    qsizetype unclaimed = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (source[i] >= 0)
            continue;
        while (taken[unclaimed])
            ++unclaimed;
        source[i] = unclaimed;
        taken[unclaimed] = true;
    }
    return source;
}

} // namespace

int byteCount(int deviceType)
{
    switch (deviceType) {
    case kBit:
        return 1;
    case kInt16:
    case kUInt16:
        return 2;
    case kInt32:
    case kUInt32:
    case kFloat32:
        return 4;
    case kFloat64:
        return 8;
    // A size of 0 is what makes decodeRegisters() and encodeRegisters() turn an unknown type away.
    default:
        return 0;
    }
}

int registerCount(int deviceType)
{
    return deviceType == kBit ? 0 : byteCount(deviceType) / 2;
}

QByteArray reverseGroups(const QByteArray &bytes, int group)
{
    if (group <= 0 || bytes.size() % group != 0)
        return QByteArray();
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype base = 0; base < bytes.size(); base += group) {
        for (int i = 0; i < group; ++i)
            out[base + i] = bytes.at(base + group - 1 - i);
    }
    return out;
}

QByteArray applyByteOrder(const QByteArray &bytes, const QString &order)
{
    const Sources source = byteSources(order, bytes.size());
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = bytes.at(source.at(i));
    return out;
}

QByteArray applyByteOrderInverse(const QByteArray &bytes, const QString &order)
{
    const Sources source = byteSources(order, bytes.size());
    QByteArray out(bytes.size(), Qt::Uninitialized);
    // Fills the uninitialized array completely only because the sources are a permutation; a
    // repeated source would leave a byte unset.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[source.at(i)] = bytes.at(i);
    return out;
}

QVariant decodeBit(const QByteArray &raw)
{
    if (raw.isEmpty())
        return QVariant();
    return QVariant(raw.at(0) != 0);
}

Decoded decodeRegisters(const Layout &layout, const QByteArray &libraryRaw)
{
    Decoded result;
    const int n = byteCount(layout.deviceType);
    // Bits and unknown types stop here, as does a reply of the wrong length; the result then has
    // an invalid value and empty raw data.
    if (n < 2 || libraryRaw.size() != n)
        return result;

    // Each register to its wire order (high byte first), then the whole value around:
    // the value's bytes least significant first, register 0 the most significant word.
    QByteArray bytes(n, Qt::Uninitialized);
    // For n = 4 the indexes are 2, 3, 0, 1. Registers 0x3F80 and 0x0000 (1.0 as a float) arrive as
    // 80 3F 00 00 and become 00 00 80 3F.
    for (int i = 0; i < n; ++i)
        bytes[i] = libraryRaw.at((n - 1 - i) ^ 1);
    if (layout.byteOrderEnabled)
        bytes = applyByteOrder(bytes, layout.byteOrder);
    // Taken before the bit field is cut out, so the raw data shows the whole value.
    result.rawData = bytes;

    quint64 buffer = bufferOf(bytes);
    if (layout.bitExtraction)
        buffer = extractBits(buffer, layout.firstBit, layout.lastBit);

    const auto low32 = static_cast<quint32>(buffer);
    switch (layout.deviceType) {
    case kInt16:
        // The step through qint16 carries the sign: 0xFFFE becomes -2 rather than 65534.
        result.value = QVariant(static_cast<int>(static_cast<qint16>(buffer & 0xFFFF)));
        break;
    case kUInt16:
        result.value = QVariant(static_cast<int>(buffer & 0xFFFF));
        break;
    case kInt32:
        result.value = QVariant(static_cast<int>(static_cast<qint32>(low32)));
        break;
    case kUInt32:
        result.value = QVariant(low32);
        break;
    case kFloat32: {
        float f;
        // Copies the bit pattern; a cast would convert the number instead.
        std::memcpy(&f, &low32, sizeof f);
        result.value = QVariant(f);
        break;
    }
    case kFloat64: {
        // Published in double precision: rounding to single would corrupt counters
        // and totals that need more than 24 bits of mantissa.
        double d;
        std::memcpy(&d, &buffer, sizeof d);
        result.value = QVariant(d);
        break;
    }
    default:
        break;
    }
    return result;
}

QByteArray encodeBit(const QVariant &value)
{
    return QByteArray(1, value.toBool() ? '\1' : '\0');
}

// The layout's bit field plays no part here: the value fills all registers of the type. A value
// that QVariant cannot convert is encoded as 0.
QByteArray encodeRegisters(const Layout &layout, const QVariant &value)
{
    const int n = byteCount(layout.deviceType);
    if (n < 2)
        return QByteArray();

    quint64 buffer = 0;
    switch (layout.deviceType) {
    case kInt16:
        // Keeps the low 16 bits, so 70000 is encoded as 4464.
        buffer = static_cast<quint16>(value.toInt());
        break;
    case kUInt16:
        buffer = static_cast<quint16>(value.toUInt());
        break;
    case kInt32:
        buffer = static_cast<quint32>(value.toInt());
        break;
    case kUInt32:
        buffer = value.toUInt();
        break;
    case kFloat32: {
        const float f = value.toFloat();
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        buffer = bits;
        break;
    }
    case kFloat64: {
        const double d = value.toDouble();
        std::memcpy(&buffer, &d, sizeof buffer);
        break;
    }
    default:
        return QByteArray();
    }

    QByteArray bytes(n, Qt::Uninitialized);
    // Shifting, unlike copying memory, gives the same order on any host.
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((buffer >> (8 * i)) & 0xFF);
    // The inverse of the read's permutation: what is written reads back as written.
    if (layout.byteOrderEnabled)
        bytes = applyByteOrderInverse(bytes, layout.byteOrder);
    // Undoes the index mapping of decodeRegisters(): 00 00 80 3F turns into 3F 80 00 00, then
    // pairwise into 80 3F 00 00.
    return reverseGroups(reverseGroups(bytes, n), 2);
}

QByteArray registersToRaw(const quint16 *registers, int count)
{
    QByteArray raw(2 * count, Qt::Uninitialized);
    for (int k = 0; k < count; ++k) {
        raw[2 * k] = static_cast<char>(registers[k] & 0xFF);
        raw[2 * k + 1] = static_cast<char>(registers[k] >> 8);
    }
    return raw;
}

void rawToRegisters(const QByteArray &raw, quint16 *registers)
{
    // The caller provides room for raw.size() / 2 registers; an odd last byte is ignored. Without
    // the quint8 casts a signed char would spread its sign, and a low byte of 0x80 would overwrite
    // the high byte with 0xFF.
    for (qsizetype k = 0; 2 * k + 1 < raw.size(); ++k)
        registers[k] = static_cast<quint16>(static_cast<quint8>(raw.at(2 * k))
                                            | (static_cast<quint8>(raw.at(2 * k + 1)) << 8));
}

} // namespace TagCodec
