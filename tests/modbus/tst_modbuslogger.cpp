/*
 * Compares the text made from Modbus frames, as plain hex and as complete log lines, with exact
 * strings. Times and bytes are fixed in the tests, so no clock, connection or event loop is
 * involved.
 */
#include "modbus/hexbytes.h"
#include "modbus/modbuslogger.h"
#include "modbus/trafficline.h"

#include <QTest>
#include <QTime>

class TestModbusLogger : public QObject
{
    Q_OBJECT

private slots:
    void hex_data();
    void hex();
    void lines();
    void trafficLines_data();
    void trafficLines();
};

void TestModbusLogger::hex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("one") << QByteArray("\x0a", 1) << "0a";
    // The length is given because the bytes contain zeros: taken as a C string, this request would
    // end after 01 03.
    QTest::newRow("request") << QByteArray("\x01\x03\x00\x00\x00\x02", 6) << "01 03 00 00 00 02";
    QTest::newRow("high bytes lower case") << QByteArray("\xff\xab", 2) << "ff ab";
}

void TestModbusLogger::hex()
{
    QFETCH(QByteArray, bytes);
    QTEST(hexBytes(bytes), "text");
}

void TestModbusLogger::lines()
{
    const uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    const QTime now(8, 15, 3, 42);
    // A sent frame has no times to show, hence the dashes. The 42 milliseconds are padded to three
    // digits.
    QCOMPARE(ModbusLogger::txLine(now, QStringLiteral("Port0/Device0/Tag0"), frame, 6),
             QStringLiteral("08:15:03.042 Port0/Device0/Tag0 TX(-/-): 01 03 00 00 00 02"));
    // 42 500 us shows as 42; the seconds field of a response time is not shown.
    QCOMPARE(ModbusLogger::rxLine(now, QStringLiteral("dev"), 42500, 5000, frame, 2),
             QStringLiteral("08:15:03.042 dev RX(42/5): 01 03"));
}

// A column cannot hold a null label or missing times, so "-" and -1 stand for them and
// trafficLines turns them back.
void TestModbusLogger::trafficLines_data()
{
    QTest::addColumn<int>("msecsOfDay");
    QTest::addColumn<QString>("label"); // "-" for none
    QTest::addColumn<bool>("rx");
    QTest::addColumn<int>("usec1"); // -1: no times
    QTest::addColumn<int>("usec2");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("line");

    const QByteArray request("\x05\x03\x00\x00\x00\x02", 6);
    // A tag's own lines: no label, times in both directions, whole milliseconds.
    QTest::newRow("tag tx") << QTime(8, 15, 3, 42).msecsSinceStartOfDay() << "-" << false << 42500 << 5000
                            << request << "08:15:03.042 TX(42/5): 05 03 00 00 00 02";
    // Microseconds are cut, not rounded: 1999 gives 1 and 1234567 gives 1234.
    QTest::newRow("tag rx") << QTime(23, 59, 59, 999).msecsSinceStartOfDay() << "-" << true << 1999 << 1234567
                            << QByteArray("\x05\x83\x02", 3) << "23:59:59.999 RX(1/1234): 05 83 02";
    // The traffic log's: the label is shown even when it is empty.
    QTest::newRow("empty label") << 0 << "" << false << -1 << -1 << request
                                 << "00:00:00.000  TX(-/-): 05 03 00 00 00 02";
    // 61001 ms is one minute, one second and one millisecond. The space after the colon stays even
    // without bytes.
    QTest::newRow("no bytes") << 61001 << "P/D" << false << -1 << -1 << QByteArray() << "00:01:01.001 P/D TX(-/-): ";
    // Five milliseconds past 24 hours wraps round to 00:00:00.005. Times of 0 are known times and
    // show as 0, not as dashes.
    QTest::newRow("next day") << 24 * 3600 * 1000 + 5 << "x" << true << 0 << 0 << QByteArray("\xff", 1)
                              << "00:00:00.005 x RX(0/0): ff";
}

void TestModbusLogger::trafficLines()
{
    QFETCH(int, msecsOfDay);
    QFETCH(QString, label);
    QFETCH(bool, rx);
    QFETCH(int, usec1);
    QFETCH(int, usec2);
    QFETCH(QByteArray, frame);
    // Left as constructed, it means that no times are known; usec1 alone decides this.
    TrafficTimes times;
    if (usec1 >= 0)
        times = TrafficTimes{true, uint32_t(usec1), uint32_t(usec2)};
    // A null label drops its separating space too, while a pointer to an empty one keeps it, which
    // gives the two spaces in the "empty label" row.
    QTEST(trafficLine(msecsOfDay, label == QLatin1String("-") ? nullptr : &label,
                      rx ? TrafficDirection::Rx : TrafficDirection::Tx, times,
                      reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size())),
          "line");
}

QTEST_APPLESS_MAIN(TestModbusLogger)
#include "tst_modbuslogger.moc"
