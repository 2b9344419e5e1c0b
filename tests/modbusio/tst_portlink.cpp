// The port's link: TCP address forms, opening twice, failed connects, the time-outs
// handed to the connection, serial lines the machine does not list, and what device
// and tag operations report when the port cannot be opened.
#include "modbusiofixture.h"

#include "modbusext/modbusext.h"

#include <QSignalSpy>
#include <QTest>

using namespace modbusio;

class TestPortLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_tcp.stop(); }
    void init() { Tag::setLoggingMode(1); }
    void tcpAddressForms_data();
    void tcpAddressForms();
    void openTwiceKeepsTheFirstConnection();
    void failedConnectLeavesThePortClosed();
    void timeoutsHandedToTheConnection();
    void unlistedSerialLine();
    void listedSerialLineOpens();
    void portNotOpenedGivesState4_data();
    void portNotOpenedGivesState4();

private:
    Slave m_tcp;
};

void TestPortLink::initTestCase()
{
    QVERIFY2(m_tcp.startSim(true, {QStringLiteral("--set"), QStringLiteral("hr 0 = 111 112")}),
             qPrintable(m_tcp.errorOutput()));
}

void TestPortLink::tcpAddressForms_data()
{
    QTest::addColumn<QString>("address"); // %1: the slave's TCP port
    QTest::addColumn<bool>("opens");
    QTest::newRow("host:port") << "127.0.0.1:%1" << true;
    // Nothing after the colon: TCP port 0, which nothing can listen on.
    QTest::newRow("host: gives port 0") << "127.0.0.1:" << false;
    QTest::newRow("port that is no number gives 0") << "127.0.0.1:x%1" << false;
}

void TestPortLink::tcpAddressForms()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    Tree tree;
    tree.useTcp(address.contains(QLatin1String("%1")) ? address.arg(m_tcp.tcpPort()) : address);
    QCOMPARE(tree.port->open(), opens);
    QCOMPARE(tree.port->isOpen(), opens);
    if (opens) {
        QVERIFY(tree.port->stateText().isEmpty());
        QCOMPARE(tree.port->state(), int(ServerItem::StateOk));
        Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("1"));
        QCOMPARE(tag->read(), QVariant(112));
    } else {
        QCOMPARE(tree.port->stateText(), QString::fromLocal8Bit(modbusext::modbus_strerror(ECONNREFUSED)));
    }
}

void TestPortLink::openTwiceKeepsTheFirstConnection()
{
    Tree tree;
    tree.useTcp(m_tcp.tcpPort());
    QVERIFY2(tree.port->open(), qPrintable(tree.port->stateText()));
    modbus_t *first = tree.port->connection();
    QVERIFY(!tree.port->open());
    QCOMPARE(tree.port->stateText(), QStringLiteral("port 'P' already opened"));
    QCOMPARE(tree.port->connection(), first);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QCOMPARE(tag->read(), QVariant(111));
    QCOMPARE(tree.port->connection(), first);

    tree.port->close();
    QVERIFY(!tree.port->isOpen());
    tree.port->close(); // closing a closed port does nothing
    QVERIFY(tree.port->open());
}

void TestPortLink::failedConnectLeavesThePortClosed()
{
    Tree tree;
    tree.useTcp(QStringLiteral("127.0.0.1:"));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QVERIFY(!tree.port->open());
    QVERIFY(!tree.port->isOpen());
    QVERIFY(!tree.port->connection());
    QCOMPARE(tree.port->stateText(), QString::fromLocal8Bit(modbusext::modbus_strerror(ECONNREFUSED)));

    // The next operation tries a fresh connection, to the address the port has now.
    tree.useTcp(m_tcp.tcpPort());
    QCOMPARE(tag->read(), QVariant(111));
    QVERIFY(tree.port->isOpen());
}

void TestPortLink::timeoutsHandedToTheConnection()
{
    Tree tree;
    tree.useTcp(m_tcp.tcpPort());
    tree.port->setResponseTimeout(1500);
    tree.port->setByteTimeout(35);
    QVERIFY(tree.port->open());
    uint32_t sec = 9, usec = 9;
    QCOMPARE(modbusext::modbus_get_response_timeout(tree.port->connection(), &sec, &usec), 0);
    QCOMPARE(sec, 1u);
    QCOMPARE(usec, 500000u);
    QCOMPARE(modbusext::modbus_get_byte_timeout(tree.port->connection(), &sec, &usec), 0);
    QCOMPARE(sec, 0u);
    QCOMPARE(usec, 35000u);
    QCOMPARE(tree.port->responseTimeout(), 1500);
    QCOMPARE(tree.port->byteTimeout(), 35);

    // A change on an open port reaches the connection at once.
    tree.port->setResponseTimeout(2250);
    QCOMPARE(modbusext::modbus_get_response_timeout(tree.port->connection(), &sec, &usec), 0);
    QCOMPARE(sec, 2u);
    QCOMPARE(usec, 250000u);
    QCOMPARE(tree.port->responseTimeout(), 2250);
}

void TestPortLink::unlistedSerialLine()
{
    listSerialLine(QString());
    Tree tree;
    tree.useRtu(QStringLiteral("ttyPolvaneNone"));
    QSignalSpy changed(tree.port, &ServerItem::stateChanged);
    QVERIFY(!tree.port->open());
    QVERIFY(!tree.port->isOpen());
    QCOMPARE(tree.port->state(), int(ServerItem::StateConfigError));
    QCOMPARE(tree.port->stateText(), QStringLiteral("not such device 'ttyPolvaneNone'"));
    QCOMPARE(changed.count(), 0);
}

void TestPortLink::listedSerialLineOpens()
{
    Slave rtu;
    QVERIFY2(rtu.startSim(false, {QStringLiteral("--set"), QStringLiteral("hr 0 = 7")}),
             qPrintable(rtu.errorOutput()));
    Tree tree;
    tree.useRtu(rtu.line());
    // A line exists but is not yet among the machine's ports.
    listSerialLine(QString());
    QVERIFY(!tree.port->open());
    listSerialLine(rtu.line());
    QVERIFY2(tree.port->open(), qPrintable(tree.port->stateText()));
    QCOMPARE(tree.port->state(), int(ServerItem::StateOk));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QCOMPARE(tag->read(), QVariant(7));
}

void TestPortLink::portNotOpenedGivesState4_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp connection refused") << true;
    QTest::newRow("rtu line missing") << false;
}

void TestPortLink::portNotOpenedGivesState4()
{
    QFETCH(bool, tcp);
    listSerialLine(QString());
    Tree tree;
    if (tcp)
        tree.useTcp(QStringLiteral("127.0.0.1:"));
    else
        tree.useRtu(QStringLiteral("ttyPolvaneNone"));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));

    QVERIFY(!tag->read().isValid());
    QCOMPARE(tag->state(), int(ServerItem::StatePortError));
    QCOMPARE(tag->stateText(), QStringLiteral("Port/Link error"));
    QCOMPARE(tag->messageLines(), QStringList{QStringLiteral("error reading tag 'P/D/T' - Port/Link error")});
    // The device keeps its state field and carries the reason.
    QCOMPARE(tree.device->state(), int(ServerItem::StateOk));
    QCOMPARE(tree.device->stateText(), QStringLiteral("port 'P' is not opened"));

    QVERIFY(!tag->write(QVariant(3)));
    QCOMPARE(tag->state(), int(ServerItem::StatePortError));
    QCOMPARE(tag->messageLines().last(), QStringLiteral("error writing tag 'P/D/T' - Port/Link error"));

    int error = 0;
    const QByteArray id = tree.device->reportId(error);
    QCOMPARE(id, QByteArray(256, '\0'));
    QCOMPARE(error, -1);
    QCOMPARE(tree.device->state(), int(ServerItem::StatePortError));
    QCOMPARE(tree.device->stateText(), QStringLiteral("port 'P' is not opened"));

    QVERIFY(tree.device->sendRawRequest(QByteArray::fromHex("05 03 00 00 00 01")).isEmpty());
    QCOMPARE(tree.device->state(), int(ServerItem::StatePortError));
    QVERIFY(!tree.port->isOpen());
}

QTEST_GUILESS_MAIN(TestPortLink)
#include "tst_portlink.moc"
