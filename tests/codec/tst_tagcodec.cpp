/*
 * Checks TagCodec, which turns device registers into typed values and back under a Layout of type,
 * byte order and bit field. Table rows go through raw() into decodeRegisters, or from
 * encodeRegisters through registers() into a list that can be compared. The byte-order tests write
 * a value, compare the registers with an expectation where the row has one, and decode them again,
 * because a round trip alone would also pass if both directions were wrong in the same way. For
 * full-length orders the expectation comes from registersForRead, which works without calling
 * TagCodec.
 */
#include "config/tagcodec.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>

using TagCodec::Layout;

namespace {

using Registers = QList<quint16>;

QByteArray raw(const Registers &regs)
{
    return TagCodec::registersToRaw(regs.constData(), static_cast<int>(regs.size()));
}

Registers registers(const QByteArray &raw)
{
    // rawToRegisters gets only a bare pointer, so the list must have its full length, one register
    // per two bytes, before the call.
    Registers regs(raw.size() / 2);
    TagCodec::rawToRegisters(raw, regs.data());
    return regs;
}

// An empty order leaves byte ordering switched off, so this helper cannot describe a layout that
// has it on with an empty string. A negative first bit means no bit field. Both bit numbers are
// inclusive: 4 and 7 select four bits.
Layout layout(int deviceType, const QString &order = QString(), int first = -1, int last = -1)
{
    Layout l;
    l.deviceType = deviceType;
    l.byteOrderEnabled = !order.isEmpty();
    if (!order.isEmpty())
        l.byteOrder = order;
    l.bitExtraction = first >= 0;
    l.firstBit = first;
    l.lastBit = last;
    return l;
}

// These values are handed to TagCodec as Layout::deviceType, so their order matters: inserting or
// moving an entry makes the rows test another type.
enum { Bit, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// A value whose bytes all differ, so that every permutation of them is seen.
QVariant distinctBytesValue(int deviceType)
{
    switch (deviceType) {
    case UInt16:
        return QVariant(0xA1B2);
    case UInt32:
        return QVariant(0xA1B2C3D4u);
    default: {
        // This pattern is a finite double, so it can travel through QVariant as an ordinary
        // number, and memcpy sets its bits without a numeric conversion.
        const quint64 bits = Q_UINT64_C(0x0123456789ABCDEF);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
    }
    }
}

quint64 bitsOf(const QVariant &value, int deviceType)
{
    // Integers are compared by number, whatever integer type the QVariant holds. A Float64 is
    // compared by its bit pattern, as toULongLong would round the tiny test double to 0.
    if (deviceType != Float64)
        return value.toULongLong();
    const double d = value.toDouble();
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The registers a device must hold for a read with the byte-order string to give
// `value`, worked out from the definition of the string alone: a read takes the
// registers as one big-endian number W (register 0 most significant) and makes
// value byte i from byte order[i] of W, so W's byte order[i] is value byte i.
Registers registersForRead(quint64 value, const QString &order)
{
    const int n = static_cast<int>(order.size());
    quint64 wire = 0;
    for (int i = 0; i < n; ++i) {
        const quint64 byte = (value >> (8 * i)) & 0xFF;
        // With value 0xA1B2C3D4 and order "2301", byte 0 (D4) moves to byte 2, C3 to byte 3, B2 to
        // byte 0 and A1 to byte 1, so wire becomes 0xC3D4A1B2. Each digit must be below n and
        // occur once, or bytes would overlap or fall outside the value.
        wire |= byte << (8 * order.at(i).digitValue());
    }
    Registers regs;
    // Register 0 is the most significant word, hence the count down: 0xC3D4A1B2 gives C3D4, then
    // A1B2.
    for (int k = n / 2 - 1; k >= 0; --k)
        regs.append(static_cast<quint16>(wire >> (16 * k)));
    return regs;
}

} // namespace

// Lets a Layout be stored in a test table column. The macro specialises a Qt template and so has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Layout)

class TestTagCodec : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void roundTrip_data();
    void roundTrip();
    void everyPermutationWritesWhatReadsBack_data();
    void everyPermutationWritesWhatReadsBack();
    void shortOrderStringsWriteWhatReadsBack_data();
    void shortOrderStringsWriteWhatReadsBack();
    void bits();
    void reverseGroupsRejectsPartialGroups();
    void wrongLengthGivesNoValue();
};

void TestTagCodec::decode_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<Registers>("regs");
    QTest::addColumn<QVariant>("expected");

    // Read as one number this is 0x12345678, or 305419896. With "2301" the two words trade places,
    // giving 0x56781234, and with "1032" the bytes within each word do, giving 0x34127856.
    const Registers r = {0x1234, 0x5678};
    QTest::newRow("int32 big-endian") << layout(Int32) << r << QVariant(305419896);
    QTest::newRow("int32 2301") << layout(Int32, "2301") << r << QVariant(1450709556);
    QTest::newRow("int32 1032") << layout(Int32, "1032") << r << QVariant(873625686);
    QTest::newRow("int32 3210") << layout(Int32, "3210") << r << QVariant(2018915346);
    QTest::newRow("int32 0123 unchanged") << layout(Int32, "0123") << r << QVariant(305419896);
    QTest::newRow("uint16 FFFF") << layout(UInt16) << Registers{0xFFFF} << QVariant(65535);
    QTest::newRow("int16 FFFF") << layout(Int16) << Registers{0xFFFF} << QVariant(-1);
    QTest::newRow("uint32 top bit") << layout(UInt32) << Registers{0x8000, 0x0001} << QVariant(2147483649u);
    QTest::newRow("int32 negative") << layout(Int32) << Registers{0xFFFF, 0xFFFE} << QVariant(-2);
    QTest::newRow("bits 4..7 of 00F0") << layout(UInt16, {}, 4, 7) << Registers{0x00F0} << QVariant(15);
    QTest::newRow("bits 0..15 of 8000 sign-extend") << layout(Int16, {}, 0, 15) << Registers{0x8000}
                                                    << QVariant(-32768);
    // Compare the row above: the full 16-bit field takes the sign, while this one-bit field gives
    // 1 and not -1.
    QTest::newRow("bit 15 of 8000") << layout(Int16, {}, 15, 15) << Registers{0x8000} << QVariant(1);
    QTest::newRow("bits 16..31 of int32") << layout(Int32, {}, 16, 31) << r << QVariant(0x1234);
    // Swapping first turns 0x1234 into 0x3412, whose low byte is 0x12. Extracting the bits first
    // would give 0x34.
    QTest::newRow("byte order before bit field") << layout(UInt16, "10", 0, 7) << Registers{0x1234}
                                                 << QVariant(0x12);
    QTest::newRow("float32 pi") << layout(Float32) << Registers{0x4049, 0x0FDB}
                                << QVariant(3.1415927f);
    // The value is 2^52 + 2^51 + 1. Its last 1 needs more digits than a float has, so a detour
    // through float would lose it.
    QTest::newRow("float64 keeps double precision")
        << layout(Float64) << Registers{0x4338, 0x0000, 0x0000, 0x0001} << QVariant(6755399441055745.0);
    QTest::newRow("float64 word swapped") << layout(Float64, "67452301")
                                          << Registers{0x0001, 0x0000, 0x0000, 0x4338}
                                          << QVariant(6755399441055745.0);
}

void TestTagCodec::decode()
{
    QFETCH(Layout, layout);
    QFETCH(Registers, regs);
    QFETCH(QVariant, expected);
    const TagCodec::Decoded decoded = TagCodec::decodeRegisters(layout, raw(regs));
    // QVariant can find an int and a uint of the same number equal, so the type gets its own
    // check. The rows fix int as the result for 16-bit types and uint for UInt32.
    QCOMPARE(decoded.value.metaType(), expected.metaType());
    QCOMPARE(decoded.value, expected);
    // rawData covers the whole value even when a bit field picks out only part of it.
    QCOMPARE(decoded.rawData.size(), qsizetype(TagCodec::byteCount(layout.deviceType)));
}

void TestTagCodec::encode_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Registers>("expected");

    QTest::newRow("float32 1.5") << layout(Float32) << QVariant(1.5) << Registers{0x3FC0, 0x0000};
    QTest::newRow("int16 -2") << layout(Int16) << QVariant(-2) << Registers{0xFFFE};
    QTest::newRow("int32") << layout(Int32) << QVariant(305419896) << Registers{0x1234, 0x5678};
    QTest::newRow("int32 2301") << layout(Int32, "2301") << QVariant(305419896) << Registers{0x5678, 0x1234};
    QTest::newRow("uint16 from text") << layout(UInt16) << QVariant(QStringLiteral("12")) << Registers{12};
    QTest::newRow("int16 from non-numeric text") << layout(Int16) << QVariant(QStringLiteral("abc"))
                                                 << Registers{0};
    // A negative number wraps to the unsigned pattern with the same bits and is not clamped to 0.
    QTest::newRow("uint32 from client -1") << layout(UInt32) << QVariant(-1) << Registers{0xFFFF, 0xFFFF};
    QTest::newRow("float64") << layout(Float64) << QVariant(6755399441055745.0)
                             << Registers{0x4338, 0x0000, 0x0000, 0x0001};
}

void TestTagCodec::encode()
{
    QFETCH(Layout, layout);
    QFETCH(QVariant, value);
    QTEST(registers(TagCodec::encodeRegisters(layout, value)), "expected");
}

void TestTagCodec::roundTrip_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QVariant>("value");
    for (const char *order : {"0123", "1032", "2301", "3210"}) {
        QTest::addRow("int32 %s", order) << layout(Int32, order) << QVariant(-123456789);
        QTest::addRow("float32 %s", order) << layout(Float32, order) << QVariant(-42.25f);
        // 4000000000 lies above the int maximum, so reading it back as a signed number would show.
        QTest::addRow("uint32 %s", order) << layout(UInt32, order) << QVariant(4000000000u);
    }
    QTest::newRow("int16") << layout(Int16) << QVariant(-300);
    QTest::newRow("int16 swapped") << layout(Int16, "10") << QVariant(-300);
    QTest::newRow("float64") << layout(Float64) << QVariant(1234567.891);
}

void TestTagCodec::roundTrip()
{
    QFETCH(Layout, layout);
    QFETCH(QVariant, value);
    const QByteArray written = TagCodec::encodeRegisters(layout, value);
    QCOMPARE(TagCodec::decodeRegisters(layout, written).value, value);
}

void TestTagCodec::everyPermutationWritesWhatReadsBack_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Registers>("deviceRegisters");

    // Every byte-order string the editor accepts at full length, for each value size.
    for (const int type : {UInt16, UInt32, Float64}) {
        const int n = TagCodec::byteCount(type);
        QByteArray digits = QByteArray("01234567").left(n);
        const QVariant value = distinctBytesValue(type);
        // next_permutation visits all orders only when it starts from ascending digits, and it
        // returns false once it wraps round. Testing at the end keeps the unchanged order as a
        // row. This makes 2 + 24 + 40320 rows.
        do {
            const QString order = QString::fromLatin1(digits);
            QTest::addRow("%d bytes %s", n, digits.constData())
                << layout(type, order) << value << registersForRead(bitsOf(value, type), order);
        } while (std::next_permutation(digits.begin(), digits.end()));
    }
}

void TestTagCodec::everyPermutationWritesWhatReadsBack()
{
    QFETCH(Layout, layout);
    QFETCH(QVariant, value);
    QFETCH(Registers, deviceRegisters);

    const QByteArray written = TagCodec::encodeRegisters(layout, value);
    QCOMPARE(registers(written), deviceRegisters);
    const QVariant readBack = TagCodec::decodeRegisters(layout, written).value;
    // Compares bits, so a double must come back exactly and a 16-bit value may come back as
    // another integer type.
    QCOMPARE(bitsOf(readBack, layout.deviceType), bitsOf(value, layout.deviceType));
}

void TestTagCodec::shortOrderStringsWriteWhatReadsBack_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<Registers>("deviceRegisters"); // empty: only the round trip is checked

    // The editor also accepts shorter strings of distinct digits.
    QTest::newRow("empty") << "" << Registers{0xA1B2, 0xC3D4};
    QTest::newRow("10 swaps the low bytes") << "10" << Registers{0xA1B2, 0xD4C3};
    // The lowest value byte comes from the top byte; the top byte from what is left.
    QTest::newRow("3 registers") << "3" << Registers{0xD4B2, 0xC3A1};
    QTest::newRow("1 swaps like 10") << "1" << Registers{0xA1B2, 0xD4C3};
    // Value bytes 0 and 1 (D4, C3) go to bytes 3 and 2. Bytes 2 and 3 find their own places taken
    // and fill the free ones in ascending order: B2 goes to byte 0 and A1 to byte 1.
    QTest::newRow("32 registers") << "32" << Registers{0xD4C3, 0xA1B2};
    const QString digits = QStringLiteral("0123");
    for (const QChar a : digits) {
        QTest::addRow("%c", a.toLatin1()) << QString(a) << Registers();
        for (const QChar b : digits) {
            // Digits stay distinct, and strings stop at three of them, since the permutation test
            // already covers all four.
            if (b == a)
                continue;
            QTest::addRow("%c%c", a.toLatin1(), b.toLatin1()) << (QString(a) + b) << Registers();
            for (const QChar c : digits) {
                if (c != a && c != b)
                    QTest::addRow("%c%c%c", a.toLatin1(), b.toLatin1(), c.toLatin1())
                        << (QString(a) + b + c) << Registers();
            }
        }
    }
}

void TestTagCodec::shortOrderStringsWriteWhatReadsBack()
{
    QFETCH(QString, order);
    QFETCH(Registers, deviceRegisters);

    Layout l = layout(UInt32);
    // Set by hand because layout() would switch byte ordering off for the empty string, which is
    // one of the rows.
    l.byteOrderEnabled = true;
    l.byteOrder = order;
    const QVariant value(0xA1B2C3D4u);
    const QByteArray written = TagCodec::encodeRegisters(l, value);
    if (!deviceRegisters.isEmpty())
        QCOMPARE(registers(written), deviceRegisters);
    QCOMPARE(TagCodec::decodeRegisters(l, written).value, value);
}

void TestTagCodec::bits()
{
    QCOMPARE(TagCodec::decodeBit(QByteArray(1, '\1')), QVariant(true));
    QCOMPARE(TagCodec::decodeBit(QByteArray(1, '\0')), QVariant(false));
    // No byte means no value, which differs from a bit that is false.
    QVERIFY(!TagCodec::decodeBit(QByteArray()).isValid());
    QCOMPARE(TagCodec::encodeBit(QVariant(true)), QByteArray(1, '\1'));
    // A nonzero number counts as true and is written as 1, so -1 does not become 0xFF.
    QCOMPARE(TagCodec::encodeBit(QVariant(-1)), QByteArray(1, '\1'));
    QCOMPARE(TagCodec::encodeBit(QVariant(0)), QByteArray(1, '\0'));
}

void TestTagCodec::reverseGroupsRejectsPartialGroups()
{
    QCOMPARE(TagCodec::reverseGroups(QByteArray("abcd"), 2), QByteArray("badc"));
    QCOMPARE(TagCodec::reverseGroups(QByteArray("abcd"), 4), QByteArray("dcba"));
    // Three bytes do not divide into pairs, and the result is empty instead of a partly swapped
    // array.
    QVERIFY(TagCodec::reverseGroups(QByteArray("abc"), 2).isEmpty());
    // Byte-order strings from a file may be longer than the value, name bytes it does
    // not have or repeat a digit: the result is still a permutation of the bytes, and
    // the inverse undoes it.
    const struct
    {
        const char *bytes;
        const char *order;
        const char *read;
    } orders[] = {
        {"ab", "1032", "ba"}, {"abcd", "9x", "abcd"}, {"abcd", "3", "dbca"},
        {"abcd", "0012", "adbc"}, {"abcd", "3210765", "dcba"}, {"ab", "3210", "ab"},
    };
    // read[i] is bytes[order[i]] where that digit is usable. For "0012" the second 0 is a repeat,
    // so position 1 waits, positions 2 and 3 take b and c, and position 1 gets the leftover d:
    // "adbc". With "9x" no digit is usable and the bytes keep their order.
    for (const auto &o : orders) {
        const QString order = QString::fromLatin1(o.order);
        QCOMPARE(TagCodec::applyByteOrder(QByteArray(o.bytes), order), QByteArray(o.read));
        QCOMPARE(TagCodec::applyByteOrderInverse(QByteArray(o.read), order), QByteArray(o.bytes));
    }
}

void TestTagCodec::wrongLengthGivesNoValue()
{
    // An Int32 needs two registers and gets one, so the value is invalid instead of being padded.
    // Type 99 is unknown, which gives an invalid value on reading and no bytes on writing.
    QVERIFY(!TagCodec::decodeRegisters(layout(Int32), raw({0x1234})).value.isValid());
    QVERIFY(!TagCodec::decodeRegisters(layout(99), raw({0x1234})).value.isValid());
    QVERIFY(TagCodec::encodeRegisters(layout(99), QVariant(1)).isEmpty());
}

QTEST_APPLESS_MAIN(TestTagCodec)
#include "tst_tagcodec.moc"
