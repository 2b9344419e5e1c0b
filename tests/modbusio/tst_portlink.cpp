// The port's link: TCP address forms, opening twice, failed connects, the time-outs
// handed to the connection, serial lines the machine does not list, and what device
// and tag operations report when the port cannot be opened.
#include "modbusiofixture.h"

#include "modbus/deviceexchange.h"
#include "modbus/modbuslogger.h"
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"
#include "modbusext/modbusext.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace modbusio;

// The TCP tests share one simulator, started once, while tests on a serial line start their own.
// Each test builds its own Tree, so port states and connections do not carry over from one to the
// next.
class TestPortLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase()
    {
        m_tcp.stop();
        ModbusLogger::destroyInstance();
    }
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
    void serialLineIsExclusive();
    void removedPortLetsGoOfItsLine();
    void refusedSlaveAddress_data();
    void refusedSlaveAddress();

private:
    // Its registers 0 and 1 hold 111 and 112 for the whole run. A test that wrote to them
    // successfully would break the others, which expect these values.
    Slave m_tcp;
};

void TestPortLink::initTestCase()
{
    // If this fails, Qt Test runs none of the test functions, so they can rely on the simulator
    // being there.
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
    // The number after the x is the slave's real port, so this row would open if the text before
    // it were skipped.
    QTest::newRow("port that is no number gives 0") << "127.0.0.1:x%1" << false;
}

void TestPortLink::tcpAddressForms()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    Tree tree;
    // arg() is called only where there is a %1 to fill, because QString warns about an argument
    // without a place.
    tree.useTcp(address.contains(QLatin1String("%1")) ? address.arg(m_tcp.tcpPort()) : address);
    QCOMPARE(PortLink::of(tree.port).open(), opens);
    QCOMPARE(tree.port->isOpen(), opens);
    if (opens) {
        QVERIFY(tree.port->stateText().isEmpty());
        QCOMPARE(tree.port->state(), int(ServerItem::StateOk));
        Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("1"));
        // Register 1 is the second of the simulator's two values; reading 112 shows that the
        // connection reaches this slave.
        QCOMPARE(TagExchange::read(tag), QVariant(112));
    } else {
        // The expected text comes from the same error table as the port's own, so the check does
        // not depend on its wording.
        QCOMPARE(tree.port->stateText(), QString::fromLocal8Bit(modbusext::modbus_strerror(ECONNREFUSED)));
    }
}

// A second open() is reported as a failure, yet leaves the working connection in place. Comparing
// the modbus_t pointers before and after tells a kept connection from one that was replaced by an
// equal one.
void TestPortLink::openTwiceKeepsTheFirstConnection()
{
    Tree tree;
    tree.useTcp(m_tcp.tcpPort());
    QVERIFY2(PortLink::of(tree.port).open(), qPrintable(tree.port->stateText()));
    modbus_t *first = PortLink::of(tree.port).connection();
    QVERIFY(!PortLink::of(tree.port).open());
    QCOMPARE(tree.port->stateText(), QStringLiteral("port 'P' already opened"));
    QCOMPARE(PortLink::of(tree.port).connection(), first);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QCOMPARE(TagExchange::read(tag), QVariant(111));
    // The read used the open connection and did not make a new one.
    QCOMPARE(PortLink::of(tree.port).connection(), first);

    PortLink::of(tree.port).close();
    QVERIFY(!tree.port->isOpen());
    PortLink::of(tree.port).close(); // closing a closed port does nothing
    QVERIFY(PortLink::of(tree.port).open());
}

void TestPortLink::failedConnectLeavesThePortClosed()
{
    Tree tree;
    tree.useTcp(QStringLiteral("127.0.0.1:"));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QVERIFY(!PortLink::of(tree.port).open());
    QVERIFY(!tree.port->isOpen());
    // connection() is null while the port is closed, so callers have to open the port before they
    // use it.
    QVERIFY(!PortLink::of(tree.port).connection());
    QCOMPARE(tree.port->stateText(), QString::fromLocal8Bit(modbusext::modbus_strerror(ECONNREFUSED)));

    // The next operation tries a fresh connection, to the address the port has now.
    tree.useTcp(m_tcp.tcpPort());
    // No explicit open() is needed here: an exchange on a closed port opens it first. The failed
    // attempt above therefore leaves nothing that blocks a later one.
    QCOMPARE(TagExchange::read(tag), QVariant(111));
    QVERIFY(tree.port->isOpen());
}

// The port keeps its time-outs in milliseconds, while the connection takes seconds and
// microseconds. 1500 ms must arrive as 1 s and 500000 us, and 35 ms as 0 s and 35000 us.
void TestPortLink::timeoutsHandedToTheConnection()
{
    Tree tree;
    tree.useTcp(m_tcp.tcpPort());
    tree.port->setResponseTimeout(1500);
    tree.port->setByteTimeout(35);
    QVERIFY(PortLink::of(tree.port).open());
    // Starts at 9, a value expected nowhere below, so a getter that wrote nothing would fail the
    // comparisons.
    uint32_t sec = 9, usec = 9;
    QCOMPARE(modbusext::modbus_get_response_timeout(PortLink::of(tree.port).connection(), &sec, &usec), 0);
    QCOMPARE(sec, 1u);
    QCOMPARE(usec, 500000u);
    QCOMPARE(modbusext::modbus_get_byte_timeout(PortLink::of(tree.port).connection(), &sec, &usec), 0);
    QCOMPARE(sec, 0u);
    QCOMPARE(usec, 35000u);
    QCOMPARE(tree.port->responseTimeout(), 1500);
    QCOMPARE(tree.port->byteTimeout(), 35);

    // A change on an open port reaches the connection at once.
    tree.port->setResponseTimeout(2250);
    // 2250 ms splits into 2 s and 250000 us. The port has not been reopened in between, so the
    // setter itself must have passed the value on.
    QCOMPARE(modbusext::modbus_get_response_timeout(PortLink::of(tree.port).connection(), &sec, &usec), 0);
    QCOMPARE(sec, 2u);
    QCOMPARE(usec, 250000u);
    QCOMPARE(tree.port->responseTimeout(), 2250);
}

void TestPortLink::unlistedSerialLine()
{
    listSerialLine(QString());
    Tree tree;
    tree.useRtu(QStringLiteral("ttyPolvaneNone"));
    // Set up before open(), as a spy records only what is emitted after it exists.
    QSignalSpy changed(tree.port, &ServerItem::stateChanged);
    QVERIFY(!PortLink::of(tree.port).open());
    QVERIFY(!tree.port->isOpen());
    QCOMPARE(tree.port->state(), int(ServerItem::StateConfigError));
    QCOMPARE(tree.port->stateText(), QStringLiteral("not such device 'ttyPolvaneNone'"));
    // The state does change to StateConfigError, but without a stateChanged signal. Code that only
    // listens for the signal does not hear of this failure and has to look at the result of open()
    // or at the state.
    QCOMPARE(changed.count(), 0);
}

void TestPortLink::listedSerialLineOpens()
{
    Slave rtu;
    // Starting the slave also creates the pty pair, so line() is asked for only afterwards.
    QVERIFY2(rtu.startSim(false, {QStringLiteral("--set"), QStringLiteral("hr 0 = 7")}),
             qPrintable(rtu.errorOutput()));
    Tree tree;
    tree.useRtu(rtu.line());
    // A line exists but is not yet among the machine's ports.
    listSerialLine(QString());
    // The same port fails here and opens two lines further down with only the list changed. The
    // list is thus looked up at each open(), and a line that appears later needs no new port.
    QVERIFY(!PortLink::of(tree.port).open());
    listSerialLine(rtu.line());
    QVERIFY2(PortLink::of(tree.port).open(), qPrintable(tree.port->stateText()));
    QCOMPARE(tree.port->state(), int(ServerItem::StateOk));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QCOMPARE(TagExchange::read(tag), QVariant(7));
}

void TestPortLink::portNotOpenedGivesState4_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp connection refused") << true;
    QTest::newRow("rtu line missing") << false;
}

// Both ways of failing, a refused connection and a missing line, must look the same from the tag
// and the device. The reason in detail stays with the port. What differs is how much each
// operation changes on the device, so the order of the calls below matters.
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

    // The read tries to open the port itself; its failure comes back as an invalid QVariant.
    QVERIFY(!TagExchange::read(tag).isValid());
    QCOMPARE(tag->state(), int(ServerItem::StatePortError));
    QCOMPARE(tag->stateText(), QStringLiteral("Port/Link error"));
    QCOMPARE(tag->messageLines(), QStringList{QStringLiteral("error reading tag 'P/D/T' - Port/Link error")});
    // The device keeps its state field and carries the reason.
    QCOMPARE(tree.device->state(), int(ServerItem::StateOk));
    QCOMPARE(tree.device->stateText(), QStringLiteral("port 'P' is not opened"));

    // The write reports on the tag just as the read did. Its message is looked up as the last
    // line, so lines from before it may still be there.
    QVERIFY(!TagExchange::write(tag, QVariant(3)));
    QCOMPARE(tag->state(), int(ServerItem::StatePortError));
    QCOMPARE(tag->messageLines().last(), QStringLiteral("error writing tag 'P/D/T' - Port/Link error"));

    // Unlike the tag read, which left the device at StateOk, an operation on the device itself
    // sets the device's state to StatePortError.
    int error = 0;
    const QByteArray id = DeviceExchange::reportId(tree.device, error);
    // A failed reportId() still returns 256 zero bytes and not an empty array, so success has to
    // be judged by error. Here that is -1, as no request was made; a refused address gives EINVAL,
    // see refusedSlaveAddress.
    QCOMPARE(id, QByteArray(256, '\0'));
    QCOMPARE(error, -1);
    QCOMPARE(tree.device->state(), int(ServerItem::StatePortError));
    QCOMPARE(tree.device->stateText(), QStringLiteral("port 'P' is not opened"));

    // A whole request without its checksum: slave 5, function 3, address 0, one register. In
    // contrast to reportId(), failure gives an empty array.
    QVERIFY(DeviceExchange::sendRawRequest(tree.device, QByteArray::fromHex("05 03 00 00 00 01")).isEmpty());
    QCOMPARE(tree.device->state(), int(ServerItem::StatePortError));
    QVERIFY(!tree.port->isOpen());
}

// Two ports are set to the same line with different speeds. While the first has it open, the
// second must be refused without disturbing it, and it must get the line once the first closes.
void TestPortLink::serialLineIsExclusive()
{
    Slave rtu;
    QVERIFY2(rtu.startSim(false, {QStringLiteral("--set"), QStringLiteral("hr 0 = 7")}), qPrintable(rtu.errorOutput()));
    listSerialLine(rtu.line());
    // Our own look at the line, opened before any port holds it.
    const int watch = ::open(QFile::encodeName(rtu.line()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(watch >= 0);
    // A failing check returns from the function at once, so a guard closes the descriptor on every
    // way out.
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    // Asks the terminal for its exclusive flag: 1 when set, 0 when not. If the ioctl fails the
    // result is -1, which matches neither expectation.
    const auto exclusive = [watch] {
        int flag = -1;
        return ::ioctl(watch, TIOCGEXCL, &flag) == 0 ? flag : -1;
    };

    Tree first;
    first.useRtu(rtu.line());
    Tag *firstTag = first.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QCOMPARE(TagExchange::read(firstTag), QVariant(7));
    QCOMPARE(exclusive(), 1);

    Tree second;
    second.useRtu(rtu.line());
    // Differs from the 19200 that useRtu() sets, so that a change made by the refused port would
    // show in the speed check below.
    second.port->setBaudrate(9600);
    Tag *secondTag = second.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QVERIFY(!TagExchange::read(secondTag).isValid());
    QCOMPARE(secondTag->state(), int(ServerItem::StatePortError));
    QCOMPARE(second.port->state(), int(ServerItem::StatePortError));
    QCOMPARE(second.port->stateText(),
             QStringLiteral("serial line '%1' is busy: another port or program has it open").arg(rtu.line()));
    QVERIFY(!second.port->isOpen());
    // The refused port did not touch the line: it keeps the first port's speed.
    termios line{};
    // Line settings belong to the terminal and not to a descriptor, so the watching descriptor
    // sees what the first port has set.
    QCOMPARE(tcgetattr(watch, &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B19200));
    QCOMPARE(TagExchange::read(firstTag), QVariant(7));

    // Once the first port lets go, the line is no longer exclusive and the second opens.
    PortLink::of(first.port).close();
    QCOMPARE(exclusive(), 0);
    // The refusal was not final: this read tries the open again and gets the line.
    QCOMPARE(TagExchange::read(secondTag), QVariant(7));
    QCOMPARE(second.port->state(), int(ServerItem::StateOk));
}

// The port owns its link: a port removed from the tree while its link is open closes the
// connection, so that the line is free for another port at once.
void TestPortLink::removedPortLetsGoOfItsLine()
{
    Slave rtu;
    QVERIFY2(rtu.startSim(false, {QStringLiteral("--set"), QStringLiteral("hr 0 = 7")}), qPrintable(rtu.errorOutput()));
    listSerialLine(rtu.line());
    Tree first;
    first.useRtu(rtu.line());
    // The read opens the port, which makes the first tree the holder of the line.
    QCOMPARE(TagExchange::read(first.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"))), QVariant(7));
    QVERIFY(first.port->isOpen());

    Tree second;
    second.useRtu(rtu.line());
    Tag *secondTag = second.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    // Shows that the line is really taken. Without this check, the successful open after the
    // removal would prove nothing.
    QVERIFY(!PortLink::of(second.port).open());
    // Takes out one child from row 0, the tree's only port. The pointers first.port and the tag
    // below it must not be used from here on, so the remaining checks go through the second tree.
    QVERIFY(first.root.removeChildren(0, 1));
    QVERIFY2(PortLink::of(second.port).open(), qPrintable(second.port->stateText()));
    QCOMPARE(TagExchange::read(secondTag), QVariant(7));
}

void TestPortLink::refusedSlaveAddress_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("accepted");
    // The serial rows lie on both sides of the limit: 247 is the last address accepted. Over TCP
    // 255 is accepted as well, while 250 and 300 are refused.
    QTest::newRow("rtu 247") << false << 247 << true;
    QTest::newRow("rtu 248") << false << 248 << false;
    QTest::newRow("rtu 255") << false << 255 << false;
    QTest::newRow("rtu 256") << false << 256 << false;
    QTest::newRow("rtu -1") << false << -1 << false;
    QTest::newRow("tcp 255") << true << 255 << true;
    QTest::newRow("tcp 250") << true << 250 << false;
    QTest::newRow("tcp 300") << true << 300 << false;
}

// An address the connection refuses is an error of the device; the request never goes to
// the address the connection had before.
void TestPortLink::refusedSlaveAddress()
{
    QFETCH(bool, tcp);
    QFETCH(int, address);
    QFETCH(bool, accepted);
    Tree tree;
    Slave rtu;
    if (tcp) {
        tree.useTcp(m_tcp.tcpPort());
    } else {
        // The simulator answers its own address and stays silent for any other.
        QVERIFY2(rtu.startSim(false, {QStringLiteral("--set"), QStringLiteral("hr 0 = 7")}), qPrintable(rtu.errorOutput()));
        listSerialLine(rtu.line());
        tree.useRtu(rtu.line());
        // Keeps the row "rtu 247" short: its request is sent, nobody answers, and the read waits
        // for the whole time-out.
        tree.port->setResponseTimeout(300);
    }
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    // Needed for the test to mean anything: with slave 5 already set on the open connection, a
    // refused address that went unnoticed would send the next request to slave 5 and get a valid
    // answer.
    QVERIFY(TagExchange::read(tag).isValid()); // the connection now addresses slave 5

    tree.device->setAddress(address);
    // Created after the first read, so that only requests sent with the new address are counted.
    QSignalSpy sent(ModbusLogger::instance(), &ModbusLogger::txData);
    const QVariant value = TagExchange::read(tag);
    if (accepted) {
        // Sent to the new address: the TCP simulator answers any unit, the serial one only 5.
        QCOMPARE(value.isValid(), tcp);
        // For "rtu 247" the read is invalid too, so only the sent request tells an accepted
        // address without an answer from a refused one.
        QVERIFY(sent.count() > 0);
        return;
    }
    const QString invalid = QString::fromLocal8Bit(modbusext::modbus_strerror(EINVAL));
    QVERIFY(!value.isValid());
    QCOMPARE(tag->state(), int(ServerItem::StateModbusError));
    // The tag shows just the error text and its number; the device's text, checked below, also
    // names the address.
    QCOMPARE(tag->stateText(), QStringLiteral("%1 (%2)").arg(invalid).arg(EINVAL));
    QCOMPARE(tree.device->state(), int(ServerItem::StateModbusError));
    QCOMPARE(tree.device->stateText(), QStringLiteral("invalid slave address %1 (%2 (%3))").arg(address).arg(invalid).arg(EINVAL));
    QCOMPARE(sent.count(), 0);
    // No traffic lines of the earlier exchange pass for this one.
    QVERIFY(!tag->messageLines().join(QLatin1Char('\n')).contains(QLatin1String("X(")));

    // The refused address is checked again at each operation. The write and reportId() fail like
    // the read, and the count of sent requests stays at 0 through all three.
    QVERIFY(!TagExchange::write(tag, QVariant(9)));
    QCOMPARE(tree.device->state(), int(ServerItem::StateModbusError));
    QCOMPARE(sent.count(), 0);
    int error = 0;
    DeviceExchange::reportId(tree.device, error);
    // The port is open here, so the caller gets the error number itself and not the -1 of a port
    // that could not be opened.
    QCOMPARE(error, EINVAL);
    QCOMPARE(tree.device->stateText(), QStringLiteral("invalid slave address %1 (%2 (%3))").arg(address).arg(invalid).arg(EINVAL));
    QCOMPARE(sent.count(), 0);
}

QTEST_GUILESS_MAIN(TestPortLink)
#include "tst_portlink.moc"
