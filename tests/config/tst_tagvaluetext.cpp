// The value texts of the tag page: a value in three bases by device type, and the
// text of a test write turned into the value sent, with the texts that are refused.
#include "config/tagvaluetext.h"

#include "config/tag.h"

#include <QTest>

#include <cmath>
#include <cstring>

namespace {

// Copies the bits through memcpy because reading a quint32 through a float pointer would break the
// aliasing rule. The value is exact to the last bit: 0x40490fdb gives the float nearest pi,
// 3.1415927.
QVariant floatOfBits(quint32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return QVariant(f);
}

} // namespace

// Qt Test runs a test once for each row that the function of the same name with _data adds, and
// QFETCH picks the columns by name, so column and variable names must match.
class TestTagValueText : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void formatReadsBack_data();
    void formatReadsBack();
};

// Expected texts are "decimal / hex / binary". Binary and hex drop leading zeros, and a float
// shows the bits of its IEEE pattern rather than its value in another base.
void TestTagValueText::format_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("int16 10") << int(Tag::DeviceInt16) << QVariant(10) << "10 / 0xa / 1010b";
    QTest::newRow("bit set") << int(Tag::DeviceBit) << QVariant(true) << "1 / 0x1 / 1b";
    QTest::newRow("bit clear") << int(Tag::DeviceBit) << QVariant(false) << "0 / 0x0 / 0b";
    // A negative integer is widened to 64 bits whatever its device type, so -1 gives sixteen f
    // digits and 64 ones even for an int16.
    QTest::newRow("int16 -1") << int(Tag::DeviceInt16) << QVariant(-1)
                              << "-1 / 0xffffffffffffffff / " + QString(64, QLatin1Char('1')) + "b";
    QTest::newRow("int32 -2") << int(Tag::DeviceInt32) << QVariant(-2)
                              << "-2 / 0xfffffffffffffffe / " + QString(63, QLatin1Char('1')) + "0b";
    // An unsigned value is not sign extended: 65535 stays at 16 ones although its top bit is set.
    QTest::newRow("uint16 65535") << int(Tag::DeviceUInt16) << QVariant(65535)
                                  << "65535 / 0xffff / 1111111111111111b";
    QTest::newRow("uint32 max") << int(Tag::DeviceUInt32) << QVariant(4294967295u)
                                << "4294967295 / 0xffffffff / " + QString(32, QLatin1Char('1')) + "b";
    // 1.0f has exponent 127 and no fraction, which makes 0x3f800000. Its two leading zero bits are
    // dropped, leaving 7 ones and 23 zeros.
    QTest::newRow("float32 1") << int(Tag::DeviceFloat32) << QVariant(1.0f)
                               << "1 / 0x3f800000 / 111111100000000000000000000000b";
    // The decimal part is the shortest one that names this float. Printed as a double it would
    // grow digits that the device value does not have.
    QTest::newRow("float32 pi") << int(Tag::DeviceFloat32) << QVariant(3.1415927f)
                                << "3.1415927 / 0x40490fdb / 1000000010010010000111111011011b";
    QTest::newRow("float64 pi") << int(Tag::DeviceFloat64) << QVariant(M_PI)
                                << "3.141592653589793 / 0x400921fb54442d18 / 100000000001001001000011111101101010100010001000010110100011000b";
    // Exponent 1023 gives ten ones and the half in 1.5 sets the top fraction bit, hence eleven
    // ones before 51 zeros.
    QTest::newRow("float64 1.5") << int(Tag::DeviceFloat64) << QVariant(1.5)
                                 << "1.5 / 0x3ff8000000000000 / 11111111111" + QString(51, QLatin1Char('0')) + "b";
    QTest::newRow("float32 small") << int(Tag::DeviceFloat32) << QVariant(1e-7f)
                                   << "1e-07 / 0x33d6bf95 / 110011110101101011111110010101b";
    // An invalid QVariant yields an empty text, so a missing value cannot be taken for 0.
    QTest::newRow("no value") << int(Tag::DeviceInt16) << QVariant() << "";
}

void TestTagValueText::format()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(TagValueText::format(type, value), text);
}

// The separator column is the decimal separator handed to parse(). The value column also fixes the
// QVariant type expected back: bool, int, unsigned, float or double.
void TestTagValueText::parse_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("value");

    const int f32 = Tag::DeviceFloat32, f64 = Tag::DeviceFloat64;
    // With an h suffix, a 0x prefix or a b suffix, the digits are the bit pattern of the float:
    // 3F800000h means 1.0, not 1065353216.
    QTest::newRow("float32 pattern 1.0") << f32 << "." << "3F800000h" << QVariant(1.0f);
    QTest::newRow("float32 1.5") << f32 << "." << "1.5" << QVariant(1.5f);
    QTest::newRow("float32 comma") << f32 << "," << "1,5" << QVariant(1.5f);
    QTest::newRow("float32 negative pattern") << f32 << "." << "0xC0000000" << QVariant(-2.0f);
    // The final h decides the base, so the b inside is a hex digit and not a binary mark. Pattern
    // 0x3fb00000 has exponent 127 and fraction 0.375, giving 1.375.
    QTest::newRow("float32 3fb00000h keeps its b") << f32 << "." << "3fb00000h" << QVariant(1.375f);
    QTest::newRow("float32 binary pattern") << f32 << "." << "111111100000000000000000000000b"
                                            << QVariant(1.0f);
    // Digits without a base mark are a plain decimal value, even when they have no fraction.
    QTest::newRow("float32 integer") << f32 << "." << "-3" << QVariant(-3.0f);
    // float64 in double precision, and its patterns take 64 bits.
    QTest::newRow("float64 decimal") << f64 << "." << "0.1" << QVariant(0.1);
    // Above 2^24 neighbouring floats lie 2 apart, so a detour through float would turn this into
    // 16777218.
    QTest::newRow("float64 many digits") << f64 << "." << "16777217.5" << QVariant(16777217.5);
    QTest::newRow("float64 pattern") << f64 << "." << "0x3FF8000000000000" << QVariant(1.5);
    QTest::newRow("float64 pattern pi") << f64 << "." << "400921FB54442D18h" << QVariant(M_PI);
    QTest::newRow("uint16 101b") << int(Tag::DeviceUInt16) << "." << "101b" << QVariant(5u);
    QTest::newRow("uint16 101B") << int(Tag::DeviceUInt16) << "." << "101B" << QVariant(5u);
    QTest::newRow("uint16 1Fh") << int(Tag::DeviceUInt16) << "." << "1Fh" << QVariant(31u);
    QTest::newRow("uint16 1FH") << int(Tag::DeviceUInt16) << "." << "1FH" << QVariant(31u);
    QTest::newRow("uint16 0x1F") << int(Tag::DeviceUInt16) << "." << "0x1F" << QVariant(31u);
    QTest::newRow("uint16 max") << int(Tag::DeviceUInt16) << "." << "65535" << QVariant(65535u);
    QTest::newRow("uint32 max") << int(Tag::DeviceUInt32) << "." << "4294967295" << QVariant(4294967295u);
    QTest::newRow("int16 negative") << int(Tag::DeviceInt16) << "." << "-32768" << QVariant(-32768);
    // A pattern that fills the 16 bits is read as two's complement: 0xFFFE is 65534, and 65534 -
    // 65536 = -2.
    QTest::newRow("int16 pattern") << int(Tag::DeviceInt16) << "." << "FFFEh" << QVariant(-2);
    // The 64-bit form that format() shows for a negative int16 is accepted too, although it is
    // wider than the type.
    QTest::newRow("int16 shown pattern") << int(Tag::DeviceInt16) << "." << "0xfffffffffffffffe" << QVariant(-2);
    QTest::newRow("int32 pattern") << int(Tag::DeviceInt32) << "." << "0x80000000" << QVariant(int(0x80000000u));
    QTest::newRow("int32 plus") << int(Tag::DeviceInt32) << "." << "+12" << QVariant(12);
    QTest::newRow("bit 1") << int(Tag::DeviceBit) << "." << "1" << QVariant(true);
    // Here "0b" is the digit 0 with the binary suffix, not a prefix that lacks its digits.
    QTest::newRow("bit 0b") << int(Tag::DeviceBit) << "." << "0b" << QVariant(false);
}

void TestTagValueText::parse()
{
    QFETCH(int, type);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QFETCH(QVariant, value);

    const TagValueText::Parsed parsed = TagValueText::parse(type, text, separator);
    QVERIFY2(parsed.ok, qPrintable(parsed.error));
    // The types are compared on their own because QVariant converts between number types when it
    // compares, so an int 5 would equal an unsigned 5.
    QCOMPARE(parsed.value.typeId(), value.typeId());
    QCOMPARE(parsed.value, value);
}

void TestTagValueText::refused_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << int(Tag::DeviceUInt16) << "";
    QTest::newRow("incomplete hex") << int(Tag::DeviceUInt16) << "0x";
    // Binary is marked by a suffix only. This text ends in 1 and is no decimal number either.
    QTest::newRow("0b101 is no number") << int(Tag::DeviceUInt16) << "0b101";
    QTest::newRow("negative uint16") << int(Tag::DeviceUInt16) << "-5";
    QTest::newRow("negative uint32") << int(Tag::DeviceUInt32) << "-1";
    QTest::newRow("uint16 too large") << int(Tag::DeviceUInt16) << "65536";
    // 10000h is 65536 and needs 17 bits. It is refused rather than cut down to 0.
    QTest::newRow("uint16 pattern too wide") << int(Tag::DeviceUInt16) << "10000h";
    QTest::newRow("int16 too large") << int(Tag::DeviceInt16) << "32768";
    QTest::newRow("int16 too small") << int(Tag::DeviceInt16) << "-32769";
    QTest::newRow("int16 pattern too wide") << int(Tag::DeviceInt16) << "0x1FFFF";
    // The upper 48 bits are ones but bit 15 is zero, so no int16 extends to this pattern. Dropping
    // the upper bits would send 32767.
    QTest::newRow("int16 sign extension of no int16") << int(Tag::DeviceInt16) << "0xffffffffffff7fff";
    QTest::newRow("uint32 too large") << int(Tag::DeviceUInt32) << "4294967296";
    QTest::newRow("int32 fraction") << int(Tag::DeviceInt32) << "1.5";
    QTest::newRow("bit 2") << int(Tag::DeviceBit) << "2";
    QTest::newRow("bit -1") << int(Tag::DeviceBit) << "-1";
    QTest::newRow("float32 pattern too wide") << int(Tag::DeviceFloat32) << "0x100000000";
    // Forty nines are about 1e40, beyond the largest float of about 3.4e38, and must not become
    // infinity.
    QTest::newRow("float32 too large") << int(Tag::DeviceFloat32) << QString(40, QLatin1Char('9'));
    // This pattern needs 65 bits, one more than a 64-bit integer can hold.
    QTest::newRow("float64 pattern too wide") << int(Tag::DeviceFloat64) << "0x10000000000000000";
    // Nonzero, but nearer to 0 than to the smallest double: not written as 0.
    QTest::newRow("float64 below the smallest double") << int(Tag::DeviceFloat64)
                                                       << "0." + QString(400, QLatin1Char('0')) + "1";
}

// A refusal must leave the value invalid as well as clear ok, and it must carry a message to show.
void TestTagValueText::refused()
{
    QFETCH(int, type);
    QFETCH(QString, text);

    const TagValueText::Parsed parsed = TagValueText::parse(type, text, QStringLiteral("."));
    QVERIFY(!parsed.ok);
    QVERIFY(!parsed.value.isValid());
    QVERIFY(!parsed.error.isEmpty());
}

// Rows sit where a wrong width or sign would show: the lowest int32, and 3000000000, which exceeds
// the int32 maximum of 2147483647.
void TestTagValueText::formatReadsBack_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("int16 -2") << int(Tag::DeviceInt16) << QVariant(-2);
    QTest::newRow("int32 min") << int(Tag::DeviceInt32) << QVariant(int(0x80000000u));
    QTest::newRow("uint32") << int(Tag::DeviceUInt32) << QVariant(3000000000u);
    QTest::newRow("float32") << int(Tag::DeviceFloat32) << floatOfBits(0x40490fdb);
    QTest::newRow("float64") << int(Tag::DeviceFloat64) << QVariant(M_PI);
}

// Each of the three texts the page shows, written back, sends the same value.
void TestTagValueText::formatReadsBack()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);

    const QStringList parts = TagValueText::format(type, value).split(QStringLiteral(" / "));
    QCOMPARE(parts.size(), 3);
    for (const QString &text : parts) {
        const TagValueText::Parsed parsed = TagValueText::parse(type, text, QStringLiteral("."));
        QVERIFY2(parsed.ok, qPrintable(text + QStringLiteral(": ") + parsed.error));
        // Double is the common ground for the types in the rows: it holds 32-bit integers and
        // floats without loss.
        QCOMPARE(parsed.value.toDouble(), value.toDouble());
    }
}

// No application object is created, since formatting and parsing need no event loop.
QTEST_APPLESS_MAIN(TestTagValueText)
#include "tst_tagvaluetext.moc"
