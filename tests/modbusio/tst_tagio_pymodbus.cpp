// Device and tag operations against an independent slave (pymodbus) over TCP on
// loopback and over RTU on a socat pty pair: every read and write function, every
// device type, byte orders and bit fields through the real path, Report Slave ID and
// raw requests.
#include "modbusiofixture.h"

#include "engine/request.h"
#include "engine/worker.h"
#include "modbus/deviceexchange.h"
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"
#include "modbusext/modbusext.h"

#include <modbus.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using namespace modbusio;

namespace {

using Registers = QList<quint16>;

// Starting contents that both slaves are given, in address=values form with consecutive entries at
// consecutive addresses. Coils and discrete inputs 2 and 3 hold opposite values (1,0 against 0,1),
// so a bit read from the wrong table gives the wrong answer. Coil 52 starts as 1 so that writing
// false to it makes a visible change. Changing a value here means changing the expected results of
// the read tests too.
const QStringList &slaveTables()
{
    static const QStringList args{
        QStringLiteral("--hr"), QStringLiteral("0=0x1234,0x5678,0xFFFF,0x00F0,0x8000,0x4049,0x0FDB"),
        QStringLiteral("--hr"), QStringLiteral("7=0x4009,0x21FB,0x5444,0x2D18,0xFFFF,0xFFFE"),
        QStringLiteral("--hr"), QStringLiteral("120=0xAAAA,0xBBBB"),
        QStringLiteral("--ir"), QStringLiteral("0=0x0001,0x0002"),
        QStringLiteral("--co"), QStringLiteral("2=1,0"),
        QStringLiteral("--co"), QStringLiteral("52=1"),
        QStringLiteral("--di"), QStringLiteral("2=0,1"),
        QStringLiteral("--hr"), QStringLiteral("995=0x0995"),
    };
    return args;
}

} // namespace

// The two slave processes live for the whole run, while each data row builds its own Tree and so
// starts with a fresh port, device and tag. What a row writes stays in the slave for later rows,
// so the write tests use addresses apart from registers 0 to 12 and 995, whose values other tests
// rely on.
class TestTagIoPymodbus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before each data row. The logging mode is static, shared by all tags, so
    // without the reset a test that switches to mode 0 would change what later tests find in their
    // message lines.
    void init() { Tag::setLoggingMode(1); }
    void tagRead_data();
    void tagRead();
    void tagWrite_data();
    void tagWrite();
    void byteOrderWriteReadsBack_data();
    void byteOrderWriteReadsBack();
    void failedReadNeverLooksGood_data();
    void failedReadNeverLooksGood();
    void successfulReadLogsOnlyInMode0_data() { transports(); }
    void successfulReadLogsOnlyInMode0();
    void exceptionReplyGivesLibmodbusText_data() { transports(); }
    void exceptionReplyGivesLibmodbusText();
    void reportId_data() { transports(); }
    void reportId();
    void rawRequest_data() { transports(); }
    void rawRequest();
    void mergedReadsAgreeWithSingleReads_data() { transports(); }
    void mergedReadsAgreeWithSingleReads();

private:
    void transports();
    // Hides QObject::connect inside this class, so signal connections in the test bodies have to
    // be written as QObject::connect.
    void connect(Tree &tree, bool tcp);

    Slave m_tcp;
    Slave m_rtu;
};

void TestTagIoPymodbus::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which is why none of them checks again
    // that its slave is running.
    QVERIFY2(m_tcp.startPymodbus(true, slaveTables()), qPrintable(m_tcp.errorOutput()));
    QVERIFY2(m_rtu.startPymodbus(false, slaveTables()), qPrintable(m_rtu.errorOutput()));
    listSerialLine(m_rtu.line());
}

void TestTagIoPymodbus::cleanupTestCase()
{
    m_tcp.stop();
    m_rtu.stop();
}

// Data for the tests that need nothing but the choice of transport. They fetch the single column
// "tcp", and running them once per row holds both framings to the same expectations.
void TestTagIoPymodbus::transports()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu") << false;
}

void TestTagIoPymodbus::connect(Tree &tree, bool tcp)
{
    if (tcp)
        tree.useTcp(m_tcp.tcpPort());
    else
        tree.useRtu(m_rtu.line());
    // pymodbus answers within a few milliseconds, but the machine may be busy.
    tree.port->setResponseTimeout(2000);
}

void TestTagIoPymodbus::tagRead_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("readFunction");
    QTest::addColumn<QString>("byteOrder"); // empty: off
    QTest::addColumn<int>("firstBit");      // -1: no bit extraction
    QTest::addColumn<int>("lastBit");
    QTest::addColumn<QVariant>("expected");

    for (const bool tcp : {true, false}) {
        const char *t = tcp ? "tcp" : "rtu";
        // Returns the new row by reference so that the column values can be streamed into it. The
        // transport prefix keeps the row names of the two passes distinct.
        auto row = [t](const char *name) -> QTestData & { return QTest::addRow("%s %s", t, name); };
        // Read function 0 (none chosen) reads holding registers.
        row("int32 holding") << tcp << 3 << "0" << 0 << "" << -1 << -1 << QVariant(305419896);
        // Registers 0 and 1 hold 0x1234 and 0x5678. Order 2301 swaps the two registers and gives
        // 0x56781234, which is 1450709556.
        row("int32 2301") << tcp << 3 << "0" << 3 << "2301" << -1 << -1 << QVariant(1450709556);
        // Order 1032 swaps the bytes inside each register: 0x34127856, which is 873625686.
        row("int32 1032") << tcp << 3 << "0" << 3 << "1032" << -1 << -1 << QVariant(873625686);
        // Order 3210 reverses all four bytes: 0x78563412, which is 2018915346.
        row("int32 3210") << tcp << 3 << "0" << 3 << "3210" << -1 << -1 << QVariant(2018915346);
        row("int32 input registers") << tcp << 3 << "0" << 4 << "" << -1 << -1 << QVariant(65538);
        row("uint16 FFFF") << tcp << 2 << "2" << 3 << "" << -1 << -1 << QVariant(65535);
        // The same register as the row above, now signed and with its address in 0x notation. The
        // rows below also use a trailing h for hexadecimal: "3h" is 3 and "0Bh" is 11.
        row("int16 FFFF") << tcp << 1 << "0x2" << 3 << "" << -1 << -1 << QVariant(-1);
        // Register 3 holds 0x00F0, so bits 4 to 7, counted from the least significant, are 1111,
        // which is 15.
        row("uint16 bits 4..7") << tcp << 2 << "3h" << 3 << "" << 4 << 7 << QVariant(15);
        // Register 4 holds 0x8000. Extracting all 16 bits keeps the sign and gives -32768, while
        // the next row takes bit 15 alone and must give 1, not -1.
        row("int16 bits 0..15") << tcp << 1 << "4" << 3 << "" << 0 << 15 << QVariant(-32768);
        row("int16 bit 15") << tcp << 1 << "4" << 3 << "" << 15 << 15 << QVariant(1);
        row("float32") << tcp << 5 << "5" << 3 << "" << -1 << -1 << QVariant(3.1415927f);
        row("float64") << tcp << 6 << "7" << 3 << "" << -1 << -1 << QVariant(M_PI);
        row("uint32") << tcp << 4 << "0Bh" << 3 << "" << -1 << -1 << QVariant(4294967294u);
        row("coil") << tcp << 0 << "2" << 1 << "" << -1 << -1 << QVariant(true);
        row("coil off") << tcp << 0 << "3" << 1 << "" << -1 << -1 << QVariant(false);
        // Any read function but 1 reads a discrete input for a bit tag.
        row("discrete input fc3") << tcp << 0 << "2" << 3 << "" << -1 << -1 << QVariant(false);
        row("discrete input fc2") << tcp << 0 << "3" << 2 << "" << -1 << -1 << QVariant(true);
    }
}

void TestTagIoPymodbus::tagRead()
{
    QFETCH(bool, tcp);
    QFETCH(int, deviceType);
    QFETCH(QString, address);
    QFETCH(int, readFunction);
    QFETCH(QString, byteOrder);
    QFETCH(int, firstBit);
    QFETCH(int, lastBit);
    QFETCH(QVariant, expected);

    Tree tree;
    connect(tree, tcp);
    Tag *tag = tree.addTag(QStringLiteral("T"), deviceType, address, readFunction);
    if (!byteOrder.isEmpty()) {
        tag->setByteOrderEnabled(true);
        tag->setByteOrder(byteOrder);
    }
    // The table uses -1 for no extraction; a first bit of 0 is a real position, as in the row with
    // bits 0..15.
    if (firstBit >= 0) {
        tag->setUseBitExtraction(true);
        tag->setFirstBit(firstBit);
        tag->setLastBit(lastBit);
    }

    const QVariant value = TagExchange::read(tag);
    QVERIFY2(tag->state() == ServerItem::StateOk, qPrintable(tag->stateText()));
    QCOMPARE(tag->stateText(), QStringLiteral("No error"));
    QCOMPARE(tree.device->state(), int(ServerItem::StateOk));
    // QVariant compares numbers of different types by value, so the comparison below would accept
    // an int where a uint or a double is expected. The type is therefore checked separately; a
    // 16-bit tag, for example, yields an int, signed or not.
    QCOMPARE(value.typeId(), expected.typeId());
    QCOMPARE(value, expected);
    QCOMPARE(tag->value(), expected);
    QVERIFY(tag->timeStamp().isValid());
}

// The rows use separate registers, so none overwrites what another is checked against. For
// instance, the int32 rows take 105-106, 107-108 and 109-110, and the float64 row takes 113 to
// 116.
void TestTagIoPymodbus::tagWrite_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("writeFunction");
    QTest::addColumn<QString>("byteOrder");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Registers>("expected"); // registers, or for a bit tag the coil

    for (const bool tcp : {true, false}) {
        const char *t = tcp ? "tcp" : "rtu";
        auto row = [t](const char *name) -> QTestData & { return QTest::addRow("%s %s", t, name); };
        // 1.5 as a 32-bit float is 0x3FC00000, and the high word goes into the lower address.
        row("float32 fc16") << tcp << 5 << 100 << 16 << "" << QVariant(1.5) << Registers{0x3FC0, 0x0000};
        // Function 6 writes only the most significant register; the next keeps 0xBBBB.
        row("float32 fc6") << tcp << 5 << 120 << 6 << "" << QVariant(1.5) << Registers{0x3FC0, 0xBBBB};
        row("int16 fc6") << tcp << 1 << 102 << 6 << "" << QVariant(-2) << Registers{0xFFFE};
        // Passes write function 0 instead of a specific one, and the value must still arrive: -2
        // is stored as 0xFFFE.
        row("int16 fc16") << tcp << 1 << 103 << 0 << "" << QVariant(-2) << Registers{0xFFFE};
        row("uint16") << tcp << 2 << 104 << 16 << "" << QVariant(65534) << Registers{0xFFFE};
        row("int32") << tcp << 3 << 105 << 16 << "" << QVariant(305419896) << Registers{0x1234, 0x5678};
        row("int32 2301") << tcp << 3 << 107 << 16 << "2301" << QVariant(305419896) << Registers{0x5678, 0x1234};
        // 0x12345678 with the bytes of each register swapped is 0x3412, 0x7856.
        row("int32 1032") << tcp << 3 << 109 << 16 << "1032" << QVariant(305419896) << Registers{0x3412, 0x7856};
        row("uint32") << tcp << 4 << 111 << 16 << "" << QVariant(4294967294u) << Registers{0xFFFF, 0xFFFE};
        row("float64") << tcp << 6 << 113 << 16 << "" << QVariant(1.5) << Registers{0x3FF8, 0, 0, 0};
        row("coil fc5") << tcp << 0 << 50 << 5 << "" << QVariant(true) << Registers{1};
        row("coil fc15") << tcp << 0 << 51 << 15 << "" << QVariant(true) << Registers{1};
        row("coil off fc5") << tcp << 0 << 52 << 5 << "" << QVariant(false) << Registers{0};
    }
}

// Checks a write in two ways: first the raw registers or coil in the slave, then a read through
// the tag. The raw check matters because a mistake made alike in encoding and decoding would
// cancel out in the second.
void TestTagIoPymodbus::tagWrite()
{
    QFETCH(bool, tcp);
    QFETCH(int, deviceType);
    QFETCH(int, address);
    QFETCH(int, writeFunction);
    QFETCH(QString, byteOrder);
    QFETCH(QVariant, value);
    QFETCH(Registers, expected);

    Tree tree;
    connect(tree, tcp);
    Tag *tag = tree.addTag(QStringLiteral("T"), deviceType, QString::number(address), 0, writeFunction);
    if (!byteOrder.isEmpty()) {
        tag->setByteOrderEnabled(true);
        tag->setByteOrder(byteOrder);
    }

    QVERIFY2(TagExchange::write(tag, value), qPrintable(tag->stateText()));
    QCOMPARE(tag->state(), int(ServerItem::StateOk));
    // The tag takes over the written value at once; no read has happened yet.
    QCOMPARE(tag->value(), value);

    // What the slave holds now, read past the tag's own code.
    modbus_t *ctx = PortLink::of(tree.port).connection();
    QVERIFY(ctx);
    Registers actual(expected.size());
    if (deviceType == Tag::DeviceBit) {
        // Starts as neither 0 nor 1, so a call that reports one bit without storing it fails the
        // comparison below.
        uint8_t bit = 0xAA;
        QCOMPARE(modbusext::modbus_read_bits(ctx, address, 1, &bit), 1);
        actual[0] = bit;
    } else {
        QCOMPARE(modbusext::modbus_read_registers(ctx, address, int(expected.size()), actual.data()),
                 int(expected.size()));
    }
    QCOMPARE(actual, expected);

    // A full write reads back as written.
    if (writeFunction != 6 || deviceType == Tag::DeviceInt16) {
        // Bit tags need function 1 here, because another read function would look at the discrete
        // inputs and not at the coil just written.
        tag->setReadFunction(deviceType == Tag::DeviceBit ? 1 : 3);
        // Compared as doubles because the written and the returned QVariant can differ in type:
        // the float rows write a double but read back a float. The value 1.5 is exact in both.
        QCOMPARE(TagExchange::read(tag).toDouble(), value.toDouble());
    }
}

// The orders in tagWrite's table, 2301 and 1032, undo themselves when applied twice, so they
// cannot show whether a write applies the order or its inverse. The ones here can.
void TestTagIoPymodbus::byteOrderWriteReadsBack_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("byteOrder");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Registers>("expected"); // what a read with the order decodes to the value

    // Orders that are not their own inverse: the device must hold the registers a
    // read turns back into the written value (0x12345678; pi is 0x400921FB54442D18).
    for (const bool tcp : {true, false}) {
        const char *t = tcp ? "tcp" : "rtu";
        auto row = [t](const char *name) -> QTestData & { return QTest::addRow("%s %s", t, name); };
        // Count bytes from the least significant one: on reading, byte i of the value is the data
        // byte named by digit i. The data 0x34567812 has bytes 12, 78, 56, 34, and digits 1230
        // pick 78, 56, 34, 12, which is 0x12345678. Applying the order in the reading direction
        // when writing would instead store 0x7812, 0x3456, the result that belongs to 3012.
        row("int32 1230") << tcp << 3 << 130 << "1230" << QVariant(305419896) << Registers{0x3456, 0x7812};
        row("int32 3012") << tcp << 3 << 132 << "3012" << QVariant(305419896) << Registers{0x7812, 0x3456};
        row("int32 0231") << tcp << 3 << 134 << "0231" << QVariant(305419896) << Registers{0x3456, 0x1278};
        row("float64 12345670") << tcp << 6 << 136 << "12345670" << QVariant(M_PI)
                                << Registers{0x0921, 0xFB54, 0x442D, 0x1840};
    }
}

void TestTagIoPymodbus::byteOrderWriteReadsBack()
{
    QFETCH(bool, tcp);
    QFETCH(int, deviceType);
    QFETCH(int, address);
    QFETCH(QString, byteOrder);
    QFETCH(QVariant, value);
    QFETCH(Registers, expected);

    Tree tree;
    connect(tree, tcp);
    Tag *tag = tree.addTag(QStringLiteral("T"), deviceType, QString::number(address), 3, 16);
    tag->setByteOrderEnabled(true);
    tag->setByteOrder(byteOrder);

    QVERIFY2(TagExchange::write(tag, value), qPrintable(tag->stateText()));
    modbus_t *ctx = PortLink::of(tree.port).connection();
    QVERIFY(ctx);
    Registers actual(expected.size());
    QCOMPARE(modbusext::modbus_read_registers(ctx, address, int(expected.size()), actual.data()),
             int(expected.size()));
    // Must come before the read back, which on its own would also pass if write and read shared
    // the same wrong permutation.
    QCOMPARE(actual, expected);

    const QVariant readBack = TagExchange::read(tag);
    QVERIFY2(tag->state() == ServerItem::StateOk, qPrintable(tag->stateText()));
    QCOMPARE(readBack, value);
}

// The failure comes in two kinds, a refusal by the slave and no answer at all, since each ends in
// a different tag state.
void TestTagIoPymodbus::failedReadNeverLooksGood_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("timeOut"); // else the slave refuses the address
    QTest::addColumn<int>("failedState");
    QTest::newRow("tcp exception") << true << false << int(ServerItem::StateModbusError);
    QTest::newRow("rtu exception") << false << false << int(ServerItem::StateModbusError);
    // On RTU the slave keeps quiet for other slave addresses.
    QTest::newRow("rtu time-out") << false << true << int(ServerItem::StateTimeout);
}

// Whoever hears of a value looks at the tag's state to know its quality: an empty
// value must never arrive while the tag still says the last read was good.
void TestTagIoPymodbus::failedReadNeverLooksGood()
{
    QFETCH(bool, tcp);
    QFETCH(bool, timeOut);
    QFETCH(int, failedState);

    Tree tree;
    connect(tree, tcp);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt32, QStringLiteral("0"));
    QList<QPair<QVariant, int>> heard; // value and the tag's state when it was heard
    // With a direct connection the lambda runs inside the emit, so it records the state the tag
    // has at that moment. A queued call would run later and see only the final state, hiding a
    // wrong order of updates.
    QObject::connect(
        tag, &Tag::valueChanged, tag, [&heard, tag](const QVariant &value) { heard.append({value, tag->state()}); },
        Qt::DirectConnection);

    // A good read comes first so that the tag is in StateOk with a valid value; otherwise the
    // failing read would have no good state to leave behind.
    QCOMPARE(TagExchange::read(tag), QVariant(305419896));
    QCOMPARE(tag->state(), int(ServerItem::StateOk));
    if (timeOut) {
        // Shortens the wait for the answer that will not come, from the 2000 ms set by connect().
        tree.port->setResponseTimeout(300);
        tree.device->setAddress(kSlave + 1);
    } else {
        // An Int32 takes two registers, so this read asks for 999 and 1000.
        tag->setAddressText(QStringLiteral("999")); // past the end of the slave's tables
    }
    QVERIFY(!TagExchange::read(tag).isValid());
    QCOMPARE(tag->state(), failedState);

    // Exactly two notifications: the good value and the empty one. An extra one in between would
    // fail here.
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard.at(0).first, QVariant(305419896));
    QVERIFY(!heard.at(1).first.isValid());
    QCOMPARE(heard.at(1).second, failedState);
}

void TestTagIoPymodbus::successfulReadLogsOnlyInMode0()
{
    QFETCH(bool, tcp);
    Tree tree;
    connect(tree, tcp);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt32, QStringLiteral("0"));

    QCOMPARE(TagExchange::read(tag), QVariant(305419896));
    // init() has set mode 1, in which a successful exchange leaves no message lines.
    QVERIFY(tag->messageLines().isEmpty());

    Tag::setLoggingMode(0);
    QCOMPARE(TagExchange::read(tag), QVariant(305419896));
    const QStringList lines = tag->messageLines();
    QCOMPARE(lines.size(), 2);
    // TCP frames carry the MBAP header (transaction id first), RTU frames the CRC last.
    const QString request = QStringLiteral("%1 03 00 00 00 02").arg(kSlave, 2, 10, QLatin1Char('0'));
    const QString reply = QStringLiteral("%1 03 04 12 34 56 78").arg(kSlave, 2, 10, QLatin1Char('0'));
    const QString time = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    // Two varying bytes of transaction id, protocol id 0, then the length, whose high byte is 0
    // for such short frames. The header's last byte, the unit id, is already the first byte of the
    // request and reply patterns.
    const QString head = tcp ? QStringLiteral("[0-9a-f]{2} [0-9a-f]{2} 00 00 00 [0-9a-f]{2} ") : QString();
    const QString tail = tcp ? QString() : QStringLiteral(" [0-9a-f]{2} [0-9a-f]{2}");
    QVERIFY2(QRegularExpression(time + QStringLiteral("TX\\(\\d+/\\d+\\): ") + head + request + tail + QLatin1Char('$'))
                 .match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
    QVERIFY2(QRegularExpression(time + QStringLiteral("RX\\(\\d+/\\d+\\): ") + head + reply + tail + QLatin1Char('$'))
                 .match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(tag->responseTime(), tree.device->responseTime());
}

void TestTagIoPymodbus::exceptionReplyGivesLibmodbusText()
{
    QFETCH(bool, tcp);
    Tree tree;
    connect(tree, tcp);
    // The slave's tables end at address 999.
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceFloat64, QStringLiteral("998"));

    QVERIFY(!TagExchange::read(tag).isValid());
    const QString text = QStringLiteral("%1 (%2)")
                             .arg(QString::fromLocal8Bit(modbusext::modbus_strerror(EMBXILADD)))
                             .arg(EMBXILADD);
    QCOMPARE(tag->state(), int(ServerItem::StateModbusError));
    QCOMPARE(tag->stateText(), text);
    QCOMPARE(tree.device->state(), int(ServerItem::StateModbusError));
    // The Tree is new for each row, so the count covers just the one failed read.
    QCOMPARE(tree.port->errorCount(), 1);
    const QStringList lines = tag->messageLines();
    QCOMPARE(lines.size(), 3); // TX, RX (the exception reply), error line
    // An exception reply carries the function code with its high bit set, 0x03 becoming 0x83,
    // followed by the exception code; 2 is illegal data address.
    QVERIFY2(lines.at(1).contains(QStringLiteral("83 02")), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QStringLiteral("error reading tag 'P/D/T' - ") + text);

    // A write beyond the tables fails the same way and says so.
    tag->setWriteFunction(16);
    QVERIFY(!TagExchange::write(tag, QVariant(1.0)));
    QCOMPARE(tag->stateText(), text);
    QCOMPARE(tag->messageLines().last(), QStringLiteral("error writing tag 'P/D/T' - ") + text);
    // The link is still good.
    tag->setAddressText(QStringLiteral("0"));
    tag->setDeviceType(Tag::DeviceInt32);
    QCOMPARE(TagExchange::read(tag), QVariant(305419896));
}

void TestTagIoPymodbus::reportId()
{
    QFETCH(bool, tcp);
    Tree tree;
    connect(tree, tcp);
    // Starts at a value other than 0, so the check below proves that the call sets it.
    int error = -7;
    const QByteArray id = DeviceExchange::reportId(tree.device, error);
    QCOMPARE(error, 0);
    QCOMPARE(tree.device->state(), int(ServerItem::StateOk));
    // The result has a fixed size of 256 bytes: the answer comes first, here 9 bytes, and zeros
    // fill the remaining 247.
    QCOMPARE(id.size(), 256);
    // pymodbus answers its name and the run indicator.
    QCOMPARE(id.left(9), QByteArray("Pymodbus\xff"));
    QCOMPARE(id.mid(9), QByteArray(256 - 9, '\0'));
    QCOMPARE(tree.device->rawData(), id);
}

// The caller passes the slave address and the PDU without any framing, and gets back the complete
// frame: with the MBAP header on TCP, with the CRC on RTU.
void TestTagIoPymodbus::rawRequest()
{
    QFETCH(bool, tcp);
    Tree tree;
    connect(tree, tcp);
    // The slave address is the one in the request, not the device's.
    tree.device->setAddress(kSlave + 1);
    QByteArray req = QByteArray::fromHex("04 00 00 00 02");
    req.prepend(char(kSlave));
    const QByteArray reply = DeviceExchange::sendRawRequest(tree.device, req);
    QCOMPARE(tree.device->state(), int(ServerItem::StateOk));
    const QByteArray pdu = QByteArray::fromHex("04 04 00 01 00 02");
    if (tcp) {
        QCOMPARE(reply.size(), 7 + pdu.size());
        // Protocol id 0, then length 7, which counts the unit id and the 6 bytes of the PDU. The
        // first two bytes, the transaction id, are left out because they vary.
        QCOMPARE(reply.mid(2, 5), QByteArray::fromHex("00 00 00 07") + char(kSlave));
        QCOMPARE(reply.mid(7).toHex(' '), pdu.toHex(' '));
    } else {
        QCOMPARE(reply.size(), 1 + pdu.size() + 2);
        QCOMPARE(reply.at(0), char(kSlave));
        QCOMPARE(reply.mid(1, pdu.size()).toHex(' '), pdu.toHex(' '));
        // The CRC covers all bytes but the last two. RTU sends its low byte first, so that byte is
        // the last but one.
        const quint16 crc = modbusext::rtuCrc(reinterpret_cast<const uint8_t *>(reply.constData()), int(reply.size()) - 2);
        QCOMPARE(quint8(reply.at(reply.size() - 2)), quint8(crc & 0xFF));
    }
    // A request the slave refuses comes back as its exception reply, and the
    // operation itself succeeded.
    QByteArray bad = QByteArray::fromHex("03 03 E6 00 04");
    bad.prepend(char(kSlave));
    const QByteArray refused = DeviceExchange::sendRawRequest(tree.device, bad);
    QCOMPARE(tree.device->state(), int(ServerItem::StateOk));
    QVERIFY2(refused.toHex(' ').contains("83 02"), refused.toHex(' ').constData());
}

void TestTagIoPymodbus::mergedReadsAgreeWithSingleReads()
{
    // The tags of tagRead's table read by the worker, which merges what lies close
    // enough: every tag ends as it does when read alone. The last table of the slave
    // ends at 999, so a block joining 995 and 1005 is refused, and 1005 alone too.
    QFETCH(bool, tcp);
    Tag::setLoggingMode(0);
    Tree tree;
    connect(tree, tcp);
    tree.device->setMaxBlockGap(10);
    // The checks below address these tags by index: 0 to 5 are the neighbouring holding registers,
    // 6 is the distant one, 7 the input registers, 8 and 9 the coils, 10 and 11 the discrete
    // inputs, 12 and 13 the two around the end of the tables.
    QList<Tag *> tags{
        tree.addTag(QStringLiteral("i32"), Tag::DeviceInt32, QStringLiteral("0"), 3),
        tree.addTag(QStringLiteral("u16"), Tag::DeviceUInt16, QStringLiteral("2"), 3),
        tree.addTag(QStringLiteral("bits"), Tag::DeviceUInt16, QStringLiteral("3h"), 3),
        tree.addTag(QStringLiteral("f32"), Tag::DeviceFloat32, QStringLiteral("5"), 3),
        tree.addTag(QStringLiteral("f64"), Tag::DeviceFloat64, QStringLiteral("7"), 3),
        tree.addTag(QStringLiteral("u32"), Tag::DeviceUInt32, QStringLiteral("0Bh"), 3),
        tree.addTag(QStringLiteral("far"), Tag::DeviceUInt16, QStringLiteral("120"), 3),
        tree.addTag(QStringLiteral("input"), Tag::DeviceInt32, QStringLiteral("0"), 4),
        tree.addTag(QStringLiteral("coil2"), Tag::DeviceBit, QStringLiteral("2"), 1),
        tree.addTag(QStringLiteral("coil3"), Tag::DeviceBit, QStringLiteral("3"), 1),
        tree.addTag(QStringLiteral("di2"), Tag::DeviceBit, QStringLiteral("2"), 2),
        tree.addTag(QStringLiteral("di3"), Tag::DeviceBit, QStringLiteral("3"), 2),
        tree.addTag(QStringLiteral("end"), Tag::DeviceUInt16, QStringLiteral("995"), 3),
        tree.addTag(QStringLiteral("beyond"), Tag::DeviceUInt16, QStringLiteral("1005"), 3),
    };
    tags[2]->setUseBitExtraction(true);
    tags[2]->setFirstBit(4);
    tags[2]->setLastBit(7);
    for (Tag *t : std::as_const(tags))
        t->setServerType(t->deviceType());
    QList<QVariant> values;
    QList<int> states;
    // Single reads give the reference. Nothing is compared with fixed numbers here, so it does not
    // matter that tagWrite has changed register 120 in the meantime.
    for (Tag *t : std::as_const(tags)) {
        values.append(TagExchange::read(t));
        states.append(t->state());
    }
    QCOMPARE(states.count(int(ServerItem::StateOk)), tags.size() - 1);
    QCOMPARE(states.last(), int(ServerItem::StateModbusError));

    std::vector<std::unique_ptr<QSignalSpy>> lines;
    for (Tag *t : std::as_const(tags)) {
        // Clears what the single read left behind; otherwise a tag the worker never updated would
        // still pass the comparison.
        t->setValue(QVariant());
        // Spying starts after the single reads, so the spies hold only the worker's messages.
        // Entry i belongs to tags[i]. QSignalSpy cannot be copied or moved, hence the pointers.
        lines.push_back(std::make_unique<QSignalSpy>(t, &Tag::modbusMessage));
    }
    Worker worker;
    for (Tag *t : std::as_const(tags)) {
        auto *request = new Request;
        request->setTag(t);
        // All requests are queued before the worker starts. If it were already running, it could
        // read the first tags before the later ones arrived, and the checks for shared frames
        // would depend on timing.
        worker.addRequest(request);
    }
    worker.start();
    // Counts requests, one per tag, and not frames, so merged tags still have to bring it to 14.
    QTRY_COMPARE_WITH_TIMEOUT(worker.processedCount(), quint64(tags.size()), 20000);
    for (int i = 0; i < tags.size(); ++i) {
        QCOMPARE(tags[i]->value(), values[i]);
        // This also covers the refused block: the tag at 995 must end in StateOk, although the
        // request that joined it with 1005 failed.
        QCOMPARE(tags[i]->state(), states[i]);
    }
    // One request for the registers 0 to 12 (the first six tags), one for the coils,
    // one for the inputs.
    const auto lastTx = [&lines](int i) {
        QString tx;
        for (const QList<QVariant> &line : *lines[size_t(i)]) {
            if (line.at(0).toString().contains(QStringLiteral(" TX")))
                tx = line.at(0).toString().section(QStringLiteral(": "), 1);
        }
        return tx;
    };
    // Equal text means the tags were given the same request; on TCP the text even includes the
    // transaction id, which differs between exchanges.
    for (int i = 1; i < 6; ++i)
        QCOMPARE(lastTx(i), lastTx(0));
    // Start 0 and count 0x0d, which is 13: from register 0 to 12, the second half of the uint32 at
    // 11. Register 4, which no tag uses, is read along with the rest.
    QVERIFY2(lastTx(0).contains(QStringLiteral("05 03 00 00 00 0d")), qPrintable(lastTx(0)));
    QCOMPARE(lastTx(9), lastTx(8));
    QCOMPARE(lastTx(11), lastTx(10));
    // From 12 to 120 is far more than the permitted gap of 10, so this tag needs a request of its
    // own.
    QVERIFY(lastTx(6) != lastTx(0));
    const Device::BlockLimits learned = tree.device->blockLimits(3);
    // The refusals have taught the device a boundary on either side of the one bad register, 1005,
    // so later blocks for function 3 can stop short of it.
    QCOMPARE(QList<int>(learned.boundaries.begin(), learned.boundaries.end()), QList<int>({1005, 1006}));
    // The worker has to be finished before the port is closed below, since it uses the same
    // connection from its own thread.
    worker.stop();
    QVERIFY(worker.wait(10000));
    PortLink::of(tree.port).close();
}

// Runs the tests under a QCoreApplication, so no display is needed, yet there is an event loop for
// the waiting macro. The moc include below is required because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestTagIoPymodbus)
#include "tst_tagio_pymodbus.moc"
