/*
 * Checks how ValueText turns values into text. A table fixes the exact text for chosen values of
 * several types, and two sweeps over float and double bit patterns check general rules: the text
 * must read back as the same number and must not be longer than the shortest "%g" text that does.
 * shortestG finds that limit with the C library alone, so the sweeps do not depend on ValueText's
 * own idea of shortest.
 */
#include "config/valuetext.h"

#include <QTest>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The shortest of the "%g" texts that read back as value: the fewest significant
// digits that do.
template<typename T>
QByteArray shortestG(T value)
{
    // Must not be called with a NaN: it never equals itself, so the loop would not end. Other
    // values stop by 9 digits for a float and 17 for a double, which fit the buffer easily.
    char buffer[64];
    for (int digits = 1;; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, double(value));
        // A float is parsed with strtof directly, since going through double could round twice.
        // For 3.1415927f, seven digits give 3.141593, which is another float, and eight digits
        // match.
        const T back = sizeof(T) == sizeof(float) ? T(std::strtof(buffer, nullptr)) : T(std::strtod(buffer, nullptr));
        if (back == value)
            return QByteArray(buffer);
    }
}

} // namespace

class TestValueText : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void floatsReadBackAsTheSameFloat();
    void doublesReadBackAsTheSameDouble();
};

void TestValueText::text_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");

    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("float32 pi") << QVariant(3.1415927f) << "3.1415927";
    QTest::newRow("float32 0.1") << QVariant(0.1f) << "0.1";
    QTest::newRow("float32 -2.5") << QVariant(-2.5f) << "-2.5";
    // 2^24 has eight digits and stays in plain notation, while 1e20 below switches to an exponent.
    QTest::newRow("float32 integral") << QVariant(16777216.0f) << "16777216";
    QTest::newRow("float32 large") << QVariant(1e20f) << "1e+20";
    QTest::newRow("float32 small") << QVariant(1e-5f) << "1e-05";
    QTest::newRow("float32 max") << QVariant(FLT_MAX) << "3.4028235e+38";
    QTest::newRow("float32 min normal") << QVariant(FLT_MIN) << "1.1754944e-38";
    QTest::newRow("float32 zero") << QVariant(0.0f) << "0";
    QTest::newRow("float32 negative zero") << QVariant(-0.0f) << "-0";
    QTest::newRow("float32 nan") << QVariant(std::numeric_limits<float>::quiet_NaN()) << "nan";
    // The sign of a NaN is dropped, unlike that of zero or infinity.
    QTest::newRow("float32 negative nan") << QVariant(-std::numeric_limits<float>::quiet_NaN()) << "nan";
    QTest::newRow("float32 inf") << QVariant(inf) << "inf";
    QTest::newRow("float32 -inf") << QVariant(-inf) << "-inf";
    // A double keeps every digit it needs, also one that came from a float.
    QTest::newRow("float64 0.1") << QVariant(0.1) << "0.1";
    QTest::newRow("float64 fine") << QVariant(1.0000000001) << "1.0000000001";
    // Nearly the same number as the first row, but held as a double: the stored type decides how
    // many digits are needed.
    QTest::newRow("float64 widened float") << QVariant(double(3.1415927f)) << "3.1415927410125732";
    QTest::newRow("float64 counter") << QVariant(9007199254740992.0) << "9007199254740992";
    QTest::newRow("float64 large") << QVariant(1e100) << "1e+100";
    QTest::newRow("float64 -inf") << QVariant(-std::numeric_limits<double>::infinity()) << "-inf";
    QTest::newRow("int") << QVariant(-7) << "-7";
    QTest::newRow("uint") << QVariant(3000000000u) << "3000000000";
    QTest::newRow("bool true") << QVariant(true) << "true";
    QTest::newRow("bool false") << QVariant(false) << "false";
    QTest::newRow("poked text") << QVariant(QStringLiteral("12")) << "12";
    QTest::newRow("no value") << QVariant() << "";
}

void TestValueText::text()
{
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QCOMPARE(ValueText::text(value), expected);
}

void TestValueText::floatsReadBackAsTheSameFloat()
{
    // Bit patterns spread over every exponent, denormals included: each text reads back
    // as the same float and is no longer than the fewest digits make it.
    for (quint64 pattern = 1; pattern < 0x7F800000u; pattern += 0x3FF1) {
        // The sweep stops before 0x7F800000, the pattern of infinity, so shortestG gets no NaN.
        // The sign bit stays clear, so only positive floats are tried. An exponent spans 2^23
        // patterns, so the step lands about 512 times in each.
        const auto bits = quint32(pattern);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        const QByteArray text = ValueText::number(f);
        const float back = std::strtof(text.constData(), nullptr);
        QVERIFY2(back == f, text.constData());
        QVERIFY2(text.size() <= shortestG(f).size(), text.constData());
    }
}

void TestValueText::doublesReadBackAsTheSameDouble()
{
    quint64 bits = 0x3FF0000000000001ull;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned overflow wraps, which this generator relies on. The fixed start gives the same
        // doubles in every run, so a failure can be repeated.
        bits = bits * 6364136223846793005ull + 1442695040888963407ull;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bits can form a NaN, which would fail the comparison and keep shortestG looping.
        if (!std::isfinite(d))
            continue;
        const QByteArray text = ValueText::number(d);
        QVERIFY2(std::strtod(text.constData(), nullptr) == d, text.constData());
        QVERIFY2(text.size() <= shortestG(d).size(), text.constData());
    }
}

QTEST_APPLESS_MAIN(TestValueText)
#include "tst_valuetext.moc"
