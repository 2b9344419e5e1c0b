/*
 * Checks how a tag turns its address text into a register number, and what a read or a write does
 * when the text gives none. The parse rows need no device; the other two tests run against one
 * pymodbus slave that is started once and shared. Both look for a configuration error and a port
 * that is still closed, then use a good address to show that the slave answers and holds its old
 * values.
 */
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"
// A tag whose address text is no address is never polled as another register: it
// reports a configuration error and leaves the port alone.
#include "modbusiofixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace modbusio;

class TestTagAddress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parse_data();
    void parse();
    void invalidAddressIsNotPolled_data();
    void invalidAddressIsNotPolled();
    void invalidAddressIsNotWritten();

private:
    Slave m_slave;
};

void TestTagAddress::initTestCase()
{
    // Register 175 is 0xAF, so the text "AFh" has a value of its own (0x0042) that cannot be
    // mistaken for that of register 0 (0x1234).
    QVERIFY2(m_slave.startPymodbus(true, {QStringLiteral("--hr"), QStringLiteral("0=0x1234,0x5678"),
                                          QStringLiteral("--hr"), QStringLiteral("175=0x0042")}),
             qPrintable(m_slave.errorOutput()));
}

void TestTagAddress::cleanupTestCase()
{
    m_slave.stop();
}

void TestTagAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("address");

    QTest::newRow("decimal") << "10" << true << 10u;
    QTest::newRow("0x") << "0x0A" << true << 10u;
    QTest::newRow("h") << "0Ah" << true << 10u;
    QTest::newRow("AFh") << "AFh" << true << 175u;
    QTest::newRow("top") << "65535" << true << 65535u;
    // The same digits as in the row "AFh", but without a prefix or suffix they are not taken as
    // hexadecimal.
    QTest::newRow("AF") << "AF" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("0x alone") << "0x" << false << 0u;
    QTest::newRow("negative") << "-1" << false << 0u;
    QTest::newRow("fraction") << "1.5" << false << 0u;
    QTest::newRow("beyond 16 bits") << "65536" << false << 0u;
    QTest::newRow("hex beyond 16 bits") << "0x10000" << false << 0u;
}

void TestTagAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, address);

    quint32 parsed = 12345;
    QCOMPARE(Tag::parseAddress(text, &parsed), valid);
    // For refused text only the return value counts; what the call leaves in parsed is not
    // checked.
    if (valid)
        QCOMPARE(parsed, address);
    Tree tree;
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt16, text);
    QCOMPARE(tag->hasValidAddress(), valid);
    QCOMPARE(tag->addressText(), text);
}

void TestTagAddress::invalidAddressIsNotPolled_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("AF") << "AF";
    QTest::newRow("65536") << "65536";
    QTest::newRow("empty") << "";
}

void TestTagAddress::invalidAddressIsNotPolled()
{
    QFETCH(QString, text);

    Tree tree;
    tree.useTcp(m_slave.tcpPort());
    tree.port->setResponseTimeout(2000);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt16, QStringLiteral("AFh"));
    Tag::setLoggingMode(0);
    // A good read first: it shows that slave, port and tag work, so the failure below can only
    // come from the address text.
    QCOMPARE(TagExchange::read(tag), QVariant(0x42));
    // The read left the connection open. Closed here, the port can tell later whether the refused
    // read opened it again.
    PortLink::of(tree.port).close();

    // The same tag with an address text that is none: before, register 0 (0x1234),
    // or register 0 of a truncated address, answered for it.
    tag->setAddressText(text);
    QSignalSpy values(tag, &Tag::valueChanged);
    QSignalSpy lines(tag, &Tag::modbusMessage);
    const QVariant value = TagExchange::read(tag);
    QVERIFY(!value.isValid());
    QVERIFY(!tag->value().isValid());
    QCOMPARE(tag->state(), int(ServerItem::StateConfigError));
    QCOMPARE(tag->stateText(), QStringLiteral("Config error(invalid address '%1')").arg(text));
    QCOMPARE(tag->quality(), int(Tag::QualityConfigError));
    QVERIFY(!tree.port->isOpen());
    // The refused read still reports once, with an invalid value, so listeners learn that the old
    // 0x42 no longer holds.
    QCOMPARE(values.count(), 1);
    QVERIFY(!values.at(0).at(0).isValid());
    QCOMPARE(lines.count(), 1);
    QVERIFY(lines.at(0).at(0).toString().contains(tag->stateText()));

    // Mended, it reads again.
    tag->setAddressText(QStringLiteral("0x0"));
    QCOMPARE(TagExchange::read(tag), QVariant(0x1234));
    QCOMPARE(tag->state(), int(ServerItem::StateOk));
}

void TestTagAddress::invalidAddressIsNotWritten()
{
    Tree tree;
    tree.useTcp(m_slave.tcpPort());
    tree.port->setResponseTimeout(2000);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt16, QStringLiteral("1x"));
    QVERIFY(!TagExchange::write(tag, 7));
    QCOMPARE(tag->state(), int(ServerItem::StateConfigError));
    QVERIFY(!tree.port->isOpen());

    // Register 0 and 1 still hold what they held.
    Tag *check = tree.addTag(QStringLiteral("C"), Tag::DeviceInt32, QStringLiteral("0"));
    // An int32 takes two registers, high word first: 0x1234 and 0x5678 give 0x12345678. Had the 7
    // gone to register 0 or 1, this would differ.
    QCOMPARE(TagExchange::read(check), QVariant(0x12345678));
}

QTEST_GUILESS_MAIN(TestTagAddress)
#include "tst_tagaddress.moc"
