#include "modbus/hexbytes.h"
#include "modbus/modbuslogger.h"

#include <QTest>
#include <QTime>

class TestModbusLogger : public QObject
{
    Q_OBJECT

private slots:
    void hex_data();
    void hex();
    void lines();
};

void TestModbusLogger::hex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("one") << QByteArray("\x0a", 1) << "0a";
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
    QCOMPARE(ModbusLogger::txLine(now, QStringLiteral("Port0/Device0/Tag0"), frame, 6),
             QStringLiteral("08:15:03.042 Port0/Device0/Tag0 TX(-/-): 01 03 00 00 00 02"));
    // 42 500 us shows as 42; the seconds field of a response time is not shown.
    QCOMPARE(ModbusLogger::rxLine(now, QStringLiteral("dev"), 42500, 5000, frame, 2),
             QStringLiteral("08:15:03.042 dev RX(42/5): 01 03"));
}

QTEST_APPLESS_MAIN(TestModbusLogger)
#include "tst_modbuslogger.moc"
