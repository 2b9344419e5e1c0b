// The simulator's moving values: each pattern at chosen times, their encoding in the
// registers, the same walk for the same seed, refused lines, and live profiles.
#include "simdevice.h"

#include <QTest>

#include <cmath>
#include <cstring>

// Each test feeds text lines or a profile to a SimDevice, moves it with advance() and reads the
// registers back. The argument of advance() is the time since the start, not a step.
class TestSimDynamics : public QObject
{
    Q_OBJECT

private slots:
    void patternValues_data();
    void patternValues();
    void wideValuesTakeTheirRegisters();
    void walkDependsOnTheSeedOnly();
    void refusesBadLines_data();
    void refusesBadLines();
    void profilesMoveOnlyWhenLive();
};

namespace {

// Puts two input registers together as an IEEE 754 number, high word first, or low word first when
// swapped. 2.0 is 0x40000000, so the registers hold 0x4000 and 0.
float float32At(const SimDevice &device, int address, bool swapped = false)
{
    const uint32_t high = swapped ? device.inputRegister(address + 1) : device.inputRegister(address);
    const uint32_t low = swapped ? device.inputRegister(address) : device.inputRegister(address + 1);
    // The words are held as uint32_t because a 16-bit value would be promoted to int, and shifting
    // its top bit out of that is not portable.
    const uint32_t bits = high << 16 | low;
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

void TestSimDynamics::patternValues_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("expected"); // the holding register 0 as a signed 16-bit number

    QTest::newRow("sine at start") << "dyn hr 0 int16 sine center=100 amplitude=40 period=8" << 0.0 << 100;
    // A quarter of the 8 s period is the crest, 100 + 40; three quarters, in the next row, is the
    // trough, 100 - 40.
    QTest::newRow("sine at a quarter") << "dyn hr 0 int16 sine center=100 amplitude=40 period=8" << 2.0 << 140;
    QTest::newRow("sine at three quarters") << "dyn hr 0 int16 sine center=100 amplitude=40 period=8" << 6.0 << 60;
    QTest::newRow("ramp halfway") << "dyn hr 0 uint16 ramp min=0 max=1000 period=10" << 5.0 << 500;
    // 12.5 s is 2.5 s into the second period, a quarter of the way from 0 to 1000.
    QTest::newRow("ramp starts again") << "dyn hr 0 uint16 ramp min=0 max=1000 period=10" << 12.5 << 250;
    // Whole periods count: 7 s holds three of 2 s, so 7 + 3 * 3 = 16.
    QTest::newRow("counter after 3.5 periods") << "dyn hr 0 uint16 counter start=7 step=3 period=2" << 7.0 << 16;
    QTest::newRow("step, third value") << "dyn hr 0 int16 step values=5|-6|7 period=1" << 2.5 << 7;
    // Four whole periods over three values leave index 1, which is -6.
    QTest::newRow("step wraps") << "dyn hr 0 int16 step values=5|-6|7 period=1" << 4.2 << -6;
    // 32760 + 3 * 5 = 32775 is past the type's end and stays at 32767; cut to 16 bits it would
    // read -32761.
    QTest::newRow("int16 clamps") << "dyn hr 0 int16 counter start=32760 step=5 period=1" << 3.0 << 32767;
}

void TestSimDynamics::patternValues()
{
    QFETCH(QString, line);
    QFETCH(double, seconds);
    QFETCH(int, expected);
    SimDevice device;
    QString error;
    QVERIFY2(device.applyLine(line, &error), qPrintable(error));
    device.advance(seconds);
    // Registers are unsigned, so -6 is stored as 65530 and the cast brings it back. The uint16
    // rows stay below 32768, where both readings agree.
    QCOMPARE(int(int16_t(device.holdingRegister(0))), expected);
}

void TestSimDynamics::wideValuesTakeTheirRegisters()
{
    SimDevice device;
    QString error;
    QVERIFY(device.applyLine(QStringLiteral("dyn ir 10 float32 counter start=1.5 step=0.25 period=1"), &error));
    QVERIFY(device.applyLine(QStringLiteral("dyn ir 20 float32/swapped counter start=-2 step=1 period=1"), &error));
    QVERIFY(device.applyLine(QStringLiteral("dyn ir 30 uint32 counter start=70000 step=1 period=1"), &error));
    QVERIFY(device.applyLine(QStringLiteral("dyn ir 40 float64 counter start=15234.567 step=0.125 period=1"), &error));
    QVERIFY(device.applyLine(QStringLiteral("dyn coil 3 bool step values=1|0 period=1"), &error));
    // One call moves all five lines, each by two periods.
    device.advance(2.0);
    QCOMPARE(float32At(device, 10), 2.0f);
    QCOMPARE(float32At(device, 20, true), 0.0f);
    // 70002 needs both registers: 1 in the high word and 4466 in the low one.
    QCOMPARE(uint32_t(device.inputRegister(30)) << 16 | device.inputRegister(31), 70002u);
    uint64_t wide = 0;
    for (int i = 0; i < 4; ++i)
        wide = wide << 16 | device.inputRegister(40 + i);
    double energy = 0;
    std::memcpy(&energy, &wide, sizeof energy);
    // 15234.567 + 2 * 0.125, from four registers with the highest word first.
    QCOMPARE(energy, 15234.817);
    QVERIFY(device.coil(3));
    // Period 3 of the two values is index 1, so the coil drops; at 2 s it was index 0 again.
    device.advance(3.0);
    QVERIFY(!device.coil(3));
}

void TestSimDynamics::walkDependsOnTheSeedOnly()
{
    const QString line = QStringLiteral("dyn hr 5 int16 walk start=0 step=50 min=-200 max=200 period=1");
    // Every call builds a new device, so nothing but the seed and the times can make two walks
    // differ.
    auto walk = [&](uint64_t seed, const QList<double> &times) {
        SimDevice device;
        QString error;
        device.applyLine(line, &error);
        // The seed comes after the line and before the first advance(), and must still govern the
        // walk.
        device.setSeed(seed);
        QList<int> values;
        for (double t : times) {
            device.advance(t);
            values.append(int16_t(device.holdingRegister(5)));
        }
        return values;
    };
    QList<double> times;
    for (int i = 1; i <= 40; ++i)
        times.append(i * 0.7);
    const QList<int> first = walk(7, times);
    // The same seed gives the same values, also when the device is asked less often.
    QCOMPARE(walk(7, times), first);
    // One jump to the last time must go through the same random steps as forty small ones, or the
    // value would depend on how often a master polls.
    QCOMPARE(walk(7, {times.last()}).last(), first.last());
    QVERIFY(walk(8, times) != first);
    for (int value : first)
        QVERIFY2(value >= -200 && value <= 200, qPrintable(QString::number(value)));
    // A walk stuck at its start would pass the range check above, so at least one value has to
    // differ from the first.
    QVERIFY2(std::count(first.begin(), first.end(), first.first()) < first.size(), "the walk never moved");
}

void TestSimDynamics::refusesBadLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("unknown table") << "dyn xr 0 uint16 sine";
    QTest::newRow("unknown type") << "dyn hr 0 uint8 sine";
    QTest::newRow("unknown pattern") << "dyn hr 0 uint16 zigzag";
    QTest::newRow("bool in a register") << "dyn hr 0 bool step values=1|0";
    QTest::newRow("number in a coil") << "dyn coil 0 uint16 sine";
    // The type takes two registers and 65535 is the last address, so the second would lie outside.
    QTest::newRow("past the table") << "dyn hr 65535 uint32 counter";
    QTest::newRow("zero period") << "dyn hr 0 uint16 ramp period=0";
    // Greater than zero, yet dividing a time by it gives a period count no integer can hold.
    QTest::newRow("period below a millisecond") << "dyn hr 0 uint16 walk period=1e-300";
    QTest::newRow("infinite period") << "dyn hr 0 uint16 counter period=inf";
    QTest::newRow("no number") << "dyn hr 0 uint16 sine center=nan";
    QTest::newRow("infinite step value") << "dyn hr 0 uint16 step values=1|inf";
    QTest::newRow("step without values") << "dyn hr 0 uint16 step";
    QTest::newRow("unknown key") << "dyn hr 0 uint16 sine speed=3";
    QTest::newRow("bad number") << "dyn hr 0 uint16 sine center=abc";
    QTest::newRow("too short") << "dyn hr 0";
}

void TestSimDynamics::refusesBadLines()
{
    QFETCH(QString, line);
    SimDevice device;
    QString error;
    QVERIFY(!device.applyLine(line, &error));
    QVERIFY(error.contains(QLatin1String("dyn")));
    // A refused line must leave nothing behind, not even a half-read entry.
    QVERIFY(device.dynamics().empty());
}

void TestSimDynamics::profilesMoveOnlyWhenLive()
{
    QString error;
    SimDevice still;
    QVERIFY2(still.loadProfile(QStringLiteral("vpm-310"), &error), qPrintable(error));
    still.advance(4.25);
    QCOMPARE(float32At(still, 0), 230.4f); // the documented value

    SimDevice live;
    // Set before loadProfile(), so that the profile's moving values are there when dynamics() is
    // checked.
    live.setLive(true);
    QVERIFY2(live.loadProfile(QStringLiteral("vpm-310"), &error), qPrintable(error));
    QVERIFY(!live.dynamics().empty());
    live.advance(4.25); // a quarter of the voltage's 17 s period: centre plus amplitude
    // 230.4 + 2.5 = 232.9. The tolerance takes up the rounding of the sine and of float32.
    QVERIFY2(std::fabs(float32At(live, 0) - 232.9f) < 0.01f, qPrintable(QString::number(float32At(live, 0))));
}

QTEST_GUILESS_MAIN(TestSimDynamics)
#include "tst_simdynamics.moc"
