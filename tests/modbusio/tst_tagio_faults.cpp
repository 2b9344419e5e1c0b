// Tag and device operations against polvane-sim for what an honest slave never does:
// silence, exception replies, late replies and restarts; the tag's message lines in
// both logging modes, access-type refusals and the traffic log's lines.
#include "modbusiofixture.h"

#include "modbus/modbuslogger.h"
#include "modbusext/modbusext.h"

#include <modbus.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

using namespace modbusio;

namespace {

// Short enough to keep the test quick, long enough for a loaded machine.
constexpr int kResponseTimeoutMs = 300;

const QStringList &simTables()
{
    static const QStringList args{QStringLiteral("--set"), QStringLiteral("hr 0 = 111 112"),
                                  QStringLiteral("--set"), QStringLiteral("hr 10 = 222 223")};
    return args;
}

// "TX", "RX", "ERR" or "" for each message line.
QString kinds(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.isEmpty())
            out << QString();
        else if (line.contains(QLatin1String(" TX(")))
            out << QStringLiteral("TX");
        else if (line.contains(QLatin1String(" RX(")))
            out << QStringLiteral("RX");
        else if (line.startsWith(QLatin1String("error ")))
            out << QStringLiteral("ERR");
        else
            out << QStringLiteral("?");
    }
    return out.join(QLatin1Char(','));
}

QString exceptionText(int code)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(modbusext::modbus_strerror(code))).arg(code);
}

} // namespace

class TestTagIoFaults : public QObject
{
    Q_OBJECT

private slots:
    void init() { Tag::setLoggingMode(1); }
    void cleanupTestCase() { ModbusLogger::destroyInstance(); }
    void outcomeAndMessageLines_data();
    void outcomeAndMessageLines();
    void accessTypeRefusedWithoutTraffic_data();
    void accessTypeRefusedWithoutTraffic();
    void lateReplyNeverGivesAWrongValue_data() { transports(); }
    void lateReplyNeverGivesAWrongValue();
    void lateSerialSlaveNeverGivesAWrongValue_data();
    void lateSerialSlaveNeverGivesAWrongValue();
    void slaveRestartInASeriesOfReads_data() { transports(); }
    void slaveRestartInASeriesOfReads();
    void trafficLogLines();
    void loggerMadeInAWorkerThreadOutlivesIt();

private:
    void transports();
    bool start(Slave &slave, Tree &tree, bool tcp, const QStringList &args = {});
};

void TestTagIoFaults::transports()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu") << false;
}

bool TestTagIoFaults::start(Slave &slave, Tree &tree, bool tcp, const QStringList &args)
{
    if (!slave.startSim(tcp, simTables() + args)) {
        qWarning("polvane-sim did not start: %s", qPrintable(slave.errorOutput()));
        return false;
    }
    if (tcp) {
        tree.useTcp(slave.tcpPort());
    } else {
        listSerialLine(slave.line());
        tree.useRtu(slave.line());
    }
    tree.port->setResponseTimeout(kResponseTimeoutMs);
    return true;
}

void TestTagIoFaults::outcomeAndMessageLines_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("loggingMode");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lines");

    const QString ok = QStringLiteral("No error");
    const QString timeout = QStringLiteral("Timeout error");
    const QString illegal = exceptionText(EMBXILADD);
    const QString busy = exceptionText(EMBXSBUSY);
    QTest::newRow("tcp read ok mode 0") << true << false << 0 << "" << 1 << ok << "TX,RX";
    QTest::newRow("rtu read ok mode 1") << false << false << 1 << "" << 1 << ok << "";
    // Nothing arrived: no RX line.
    QTest::newRow("tcp read timeout mode 1") << true << false << 1 << "silence" << 5 << timeout << "TX,ERR";
    QTest::newRow("rtu read timeout mode 0") << false << false << 0 << "silence" << 5 << timeout << "TX,ERR";
    QTest::newRow("tcp read exception mode 1") << true << false << 1 << "exception:2" << 2 << illegal << "TX,RX,ERR";
    QTest::newRow("rtu read exception mode 0") << false << false << 0 << "exception:6" << 2 << busy << "TX,RX,ERR";
    // A write gives its TX and RX lines even when one is empty.
    QTest::newRow("tcp write ok mode 0") << true << true << 0 << "" << 1 << ok << "TX,RX";
    QTest::newRow("tcp write ok mode 1") << true << true << 1 << "" << 1 << ok << "";
    QTest::newRow("rtu write timeout mode 1") << false << true << 1 << "silence" << 5 << timeout << "TX,,ERR";
    QTest::newRow("tcp write exception mode 1") << true << true << 1 << "exception:2" << 2 << illegal << "TX,RX,ERR";
}

void TestTagIoFaults::outcomeAndMessageLines()
{
    QFETCH(bool, tcp);
    QFETCH(bool, write);
    QFETCH(int, loggingMode);
    QFETCH(QString, fault);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, lines);

    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, tcp, fault.isEmpty() ? QStringList() : QStringList{QStringLiteral("--fault"), fault}));
    Tag::setLoggingMode(loggingMode);
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt32, QStringLiteral("0"), 3, 16);
    QSignalSpy values(tag, &Tag::valueChanged);

    if (write) {
        QCOMPARE(tag->write(QVariant(42)), state == ServerItem::StateOk);
    } else {
        const QVariant value = tag->read();
        QCOMPARE(value.isValid(), state == ServerItem::StateOk);
        QCOMPARE(tag->value().isValid(), state == ServerItem::StateOk);
        // Listeners hear once: the decoded value, or the empty value of a failed read.
        QCOMPARE(values.count(), 1);
        QCOMPARE(values.at(0).at(0).value<QVariant>().isValid(), state == ServerItem::StateOk);
        if (state == ServerItem::StateOk)
            QCOMPARE(value, QVariant(111 * 65536 + 112));
        else
            QCOMPARE(tree.device->rawData(), QByteArray(4, '\0'));
    }
    QCOMPARE(tag->state(), state);
    QCOMPARE(tag->stateText(), text);
    QCOMPARE(tree.device->state(), state);
    QCOMPARE(tree.port->errorCount(), state == ServerItem::StateOk ? 0 : 1);

    const QStringList messages = tag->messageLines();
    QCOMPARE(kinds(messages), lines);
    if (state != ServerItem::StateOk) {
        const QString verb = write ? QStringLiteral("writing") : QStringLiteral("reading");
        QCOMPARE(messages.last(), QStringLiteral("error %1 tag 'P/D/T' - %2").arg(verb, text));
    }
    if (!messages.isEmpty()) {
        // The request as sent: function 3 or 16 at address 0 for two registers.
        const QString pdu = write ? QStringLiteral("10 00 00 00 02 04 00 00 00 2a") : QStringLiteral("03 00 00 00 02");
        const QString request = QStringLiteral("05 ") + pdu;
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d TX\\(\\d+/\\d+\\): "))
                     .match(messages.at(0)).hasMatch(), qPrintable(messages.at(0)));
        QVERIFY2(messages.at(0).contains(request), qPrintable(messages.at(0)));
    }
}

void TestTagIoFaults::accessTypeRefusedWithoutTraffic_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<bool>("write");
    QTest::newRow("read of WriteOnly") << int(Tag::WriteOnly) << false;
    QTest::newRow("write of ReadOnly") << int(Tag::ReadOnly) << true;
}

void TestTagIoFaults::accessTypeRefusedWithoutTraffic()
{
    QFETCH(int, access);
    QFETCH(bool, write);
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, true));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"), 3, 6, access);
    QSignalSpy sent(ModbusLogger::instance(), &ModbusLogger::txData);

    if (write)
        QVERIFY(!tag->write(QVariant(5)));
    else
        QVERIFY(!tag->read().isValid());
    const QString text = QStringLiteral("Config error(invalid access type)");
    QCOMPARE(tag->state(), int(ServerItem::StateConfigError));
    QCOMPARE(tag->stateText(), text);
    QCOMPARE(tag->messageLines().last(),
             QStringLiteral("error %1 tag 'P/D/T' - %2").arg(write ? QStringLiteral("writing") : QStringLiteral("reading"), text));
    QVERIFY(!tag->messageLines().join(QLatin1Char('\n')).contains(QLatin1String("X(")));
    // Nothing was sent: the port was not even opened.
    QVERIFY(!tree.port->isOpen());
    QCOMPARE(sent.count(), 0);
    QCOMPARE(tree.device->state(), int(ServerItem::StateOk));
}

void TestTagIoFaults::lateReplyNeverGivesAWrongValue()
{
    QFETCH(bool, tcp);
    Slave slave;
    Tree tree;
    // The first reply comes half a response time after the client gave up on it, while the
    // next request (same function and size, other registers) is under way.
    QVERIFY(start(slave, tree, tcp, {QStringLiteral("--fault"), QStringLiteral("delay:%1@1").arg(kResponseTimeoutMs * 3 / 2)}));
    Tag *first = tree.addTag(QStringLiteral("A"), Tag::DeviceUInt16, QStringLiteral("0"));
    Tag *second = tree.addTag(QStringLiteral("B"), Tag::DeviceUInt16, QStringLiteral("10"));

    QVERIFY(!first->read().isValid());
    QCOMPARE(first->state(), int(ServerItem::StateTimeout));
    QCOMPARE(second->read(), QVariant(222)); // 111 would be the late reply to A
    QCOMPARE(second->state(), int(ServerItem::StateOk));
    QCOMPARE(first->read(), QVariant(111));
}

void TestTagIoFaults::lateSerialSlaveNeverGivesAWrongValue_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("rounds");
    const int t = kResponseTimeoutMs;
    // Replies to register 0 come after the guard of one response time-out that follows a
    // time-out: without more, each took the place of the next request's reply.
    QTest::newRow("register 0 at 2.5 time-outs") << QStringLiteral("late:%1@addr=0").arg(t * 5 / 2) << 4;
    QTest::newRow("register 0 at 3.5 time-outs") << QStringLiteral("late:%1@addr=0").arg(t * 7 / 2) << 4;
    QTest::newRow("one reply at 3 time-outs") << QStringLiteral("late:%1@1").arg(t * 3) << 2;
}

// Three tags of the same size with distinct values, read in turn on a serial line where
// one slave answers late: no read ever gives another tag's value as good, the late replies
// are counted on the port, and the tags that are answered in time read good again.
void TestTagIoFaults::lateSerialSlaveNeverGivesAWrongValue()
{
    QFETCH(QString, fault);
    QFETCH(int, rounds);
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, false, {QStringLiteral("--fault"), fault}));
    const QList<QPair<Tag *, int>> tags{
        {tree.addTag(QStringLiteral("A"), Tag::DeviceUInt16, QStringLiteral("0")), 111},
        {tree.addTag(QStringLiteral("B"), Tag::DeviceUInt16, QStringLiteral("10")), 222},
        {tree.addTag(QStringLiteral("C"), Tag::DeviceUInt16, QStringLiteral("11")), 223}};

    QStringList good;
    for (int round = 0; round < rounds; ++round) {
        good.clear();
        for (const auto &[tag, expected] : tags) {
            const QVariant value = tag->read();
            if (tag->state() != ServerItem::StateOk)
                continue;
            QVERIFY2(value == QVariant(expected),
                     qPrintable(QStringLiteral("round %1: tag %2 read %3 as good").arg(round).arg(tag->name(), value.toString())));
            good << tag->name();
        }
    }
    QVERIFY(tree.port->lateReplies() > 0);
    QVERIFY(tree.port->largestLateness() > 2 * kResponseTimeoutMs);
    // The last round: the slave's prompt replies are taken again.
    QVERIFY2(good.contains(QStringLiteral("B")) && good.contains(QStringLiteral("C")), qPrintable(good.join(QLatin1Char(','))));
}

void TestTagIoFaults::slaveRestartInASeriesOfReads()
{
    QFETCH(bool, tcp);
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, tcp));
    const int tcpPort = slave.tcpPort();
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("10"));
    QCOMPARE(tag->read(), QVariant(222));

    slave.stop();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!tag->read().isValid());
        QVERIFY(tag->state() != ServerItem::StateOk);
    }
    // The same slave comes back on the same address or line.
    QVERIFY2(slave.startSim(tcp, simTables(), tcp ? tcpPort : 0), qPrintable(slave.errorOutput()));
    QCOMPARE(tag->read(), QVariant(222));
    QCOMPARE(tag->state(), int(ServerItem::StateOk));
    QVERIFY(tree.port->isOpen());
    tag->setAddressText(QStringLiteral("0"));
    QCOMPARE(tag->read(), QVariant(111));
}

void TestTagIoFaults::trafficLogLines()
{
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, true, {QStringLiteral("--set"), QStringLiteral("id-hex 0a0b"),
                                      QStringLiteral("--set"), QStringLiteral("id-text Meter 3")}));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    QSignalSpy sent(ModbusLogger::instance(), &ModbusLogger::txData);
    QSignalSpy received(ModbusLogger::instance(), &ModbusLogger::rxData);

    Tag::setLoggingMode(0);
    QCOMPARE(tag->read(), QVariant(111));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(received.count(), 1);
    const QString time = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    const QString tx = sent.at(0).at(0).toString();
    const QString rx = received.at(0).at(0).toString();
    const QRegularExpression txForm(time + QStringLiteral("P/D/T TX\\(-/-\\): ([0-9a-f]{2}( [0-9a-f]{2})*)$"));
    const QRegularExpression rxForm(time + QStringLiteral("P/D/T RX\\((\\d+)/(\\d+)\\): ([0-9a-f]{2}( [0-9a-f]{2})*)$"));
    const QRegularExpressionMatch txMatch = txForm.match(tx);
    const QRegularExpressionMatch rxMatch = rxForm.match(rx);
    QVERIFY2(txMatch.hasMatch(), qPrintable(tx));
    QVERIFY2(rxMatch.hasMatch(), qPrintable(rx));
    QVERIFY(txMatch.captured(1).endsWith(QLatin1String("00 00 00 06 05 03 00 00 00 01")));
    QVERIFY(rxMatch.captured(3).endsWith(QLatin1String("00 00 00 05 05 03 02 00 6f")));
    QVERIFY(rxMatch.captured(1).toInt() <= rxMatch.captured(2).toInt());
    // The tag's own lines show the same frames.
    const QStringList lines = tag->messageLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(txMatch.captured(1)));
    QVERIFY(lines.at(1).endsWith(rxMatch.captured(3)));

    // Device operations are labelled with the device's path.
    int error = -1;
    const QByteArray id = tree.device->reportId(error);
    QCOMPARE(error, 0);
    QCOMPARE(id.left(10), QByteArray("\x0a\x0b\xffMeter 3", 10));
    QCOMPARE(sent.count(), 2);
    QVERIFY2(sent.at(1).at(0).toString().contains(QLatin1String(" P/D TX(-/-): ")), qPrintable(sent.at(1).at(0).toString()));
    QVERIFY(sent.at(1).at(0).toString().endsWith(QLatin1String("00 00 00 02 05 11")));
}

void TestTagIoFaults::loggerMadeInAWorkerThreadOutlivesIt()
{
    // A port's first frame may be sent from a worker thread before anybody asked for
    // the logger.
    ModbusLogger::destroyInstance();
    ModbusLogger *made = nullptr;
    QThread *worker = QThread::create([&made] { made = ModbusLogger::instance(); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(made);
    QCOMPARE(made->thread(), QCoreApplication::instance()->thread());
    QCOMPARE(ModbusLogger::instance(), made);

    // A line sent from another thread is delivered, queued, in this one.
    QStringList lines;
    connect(made, &ModbusLogger::txData, this, [&lines](const QString &line) { lines << line; });
    const uint8_t frame[] = {0x05, 0x03, 0x00, 0x00, 0x00, 0x01};
    QThread *sender = QThread::create([&frame] { ModbusLogger::txHook(nullptr, frame, int(sizeof frame)); });
    sender->start();
    QVERIFY(sender->wait(10000));
    delete sender;
    QTRY_COMPARE(lines.size(), 1);
    QVERIFY(lines.at(0).endsWith(QLatin1String(" TX(-/-): 05 03 00 00 00 01")));
}

QTEST_GUILESS_MAIN(TestTagIoFaults)
#include "tst_tagio_faults.moc"
