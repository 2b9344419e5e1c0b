// Tag and device operations against polvane-sim for what an honest slave never does:
// silence, exception replies, late replies and restarts; the tag's message lines in
// both logging modes, access-type refusals, the request delay and the traffic log's
// lines.
#include "modbusiofixture.h"

#include "engine/portthread.h"
#include "engine/statistics.h"
#include "modbus/deviceexchange.h"
#include "modbus/exchangeinterrupt.h"
#include "modbus/modbuslogger.h"
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"
#include "modbusext/modbusext.h"

#include <modbus.h>

#include <QDateTime>
#include <QElapsedTimer>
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

// The diagnostic lines written while it lives (in this thread), still passed on to
// the handler before it.
class LogCapture
{
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
        s_previous = m_previous;
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    // The messages after the sink's prefix ("... * 0 message").
    QStringList messages() const
    {
        QStringList out;
        for (const QString &line : std::as_const(s_lines)) {
            const qsizetype at = line.indexOf(QLatin1String(" * 0 "));
            out << (at >= 0 ? line.mid(at + 5) : line);
        }
        return out;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines << message;
        if (s_previous)
            s_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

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
    void lateTcpReplyWithTheNextTransactionId();
    void goodValueComesWithItsReadsQuality();
    void cutReadChangesNothingAndItsReplyIsNeverTaken_data() { transports(); }
    void cutReadChangesNothingAndItsReplyIsNeverTaken();
    void slaveRestartInASeriesOfReads_data() { transports(); }
    void slaveRestartInASeriesOfReads();
    void requestDelayComesBeforeTheRequest_data();
    void requestDelayComesBeforeTheRequest();
    void shortRequestDelayKeepsTheSilence();
    void deviceOperationFaults_data();
    void deviceOperationFaults();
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
        QCOMPARE(TagExchange::write(tag, QVariant(42)), state == ServerItem::StateOk);
    } else {
        const QVariant value = TagExchange::read(tag);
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
        QVERIFY(!TagExchange::write(tag, QVariant(5)));
    else
        QVERIFY(!TagExchange::read(tag).isValid());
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

    QVERIFY(!TagExchange::read(first).isValid());
    QCOMPARE(first->state(), int(ServerItem::StateTimeout));
    QCOMPARE(TagExchange::read(second), QVariant(222)); // 111 would be the late reply to A
    QCOMPARE(second->state(), int(ServerItem::StateOk));
    QCOMPARE(TagExchange::read(first), QVariant(111));
}

void TestTagIoFaults::lateSerialSlaveNeverGivesAWrongValue_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<bool>("othersPrompt");
    const int t = kResponseTimeoutMs;
    // Replies to register 0 come after the guard of one response time-out that follows a
    // time-out: without more, each took the place of the next request's reply.
    QTest::newRow("register 0 at 2.5 time-outs") << QStringLiteral("late:%1@addr=0").arg(t * 5 / 2) << 4 << true;
    QTest::newRow("register 0 at 3.5 time-outs") << QStringLiteral("late:%1@addr=0").arg(t * 7 / 2) << 4 << true;
    QTest::newRow("one reply at 3 time-outs") << QStringLiteral("late:%1@1").arg(t * 3) << 2 << true;
    // Every reply late: each exchange "succeeds" with the reply to the one before, unless
    // the exchange after a time-out waits as long as the reply it got was late.
    QTest::newRow("every reply at 2.2 time-outs") << QStringLiteral("late:%1").arg(t * 11 / 5) << 3 << false;
    QTest::newRow("every reply at 3 time-outs") << QStringLiteral("late:%1").arg(t * 3) << 3 << false;
}

// Three tags of the same size with distinct values, read in turn on a serial line where
// one slave answers late: no read ever gives another tag's value as good, the late replies
// are counted on the port, and the tags that are answered in time read good again.
void TestTagIoFaults::lateSerialSlaveNeverGivesAWrongValue()
{
    QFETCH(QString, fault);
    QFETCH(int, rounds);
    QFETCH(bool, othersPrompt);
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
            const QVariant value = TagExchange::read(tag);
            if (tag->state() != ServerItem::StateOk)
                continue;
            QVERIFY2(value == QVariant(expected),
                     qPrintable(QStringLiteral("round %1: tag %2 read %3 as good").arg(round).arg(tag->name(), value.toString())));
            good << tag->name();
        }
    }
    QVERIFY(tree.port->lateReplies() > 0);
    QVERIFY(tree.port->largestLateness() > 2 * kResponseTimeoutMs);
    // The statistics report shows them on the port's block.
    PortThread thread;
    thread.setPort(tree.port);
    const QString report = Statistics::report(QDateTime::currentDateTime(), {&thread});
    const QString lateLine = QStringLiteral("%1%2 (%3 ms)\n\n")
                                 .arg(Statistics::padded(QStringLiteral("    late replies (largest lateness):"), 40))
                                 .arg(tree.port->lateReplies())
                                 .arg(tree.port->largestLateness());
    QVERIFY2(report.contains(lateLine), qPrintable(report));
    // The last round: the slave's prompt replies are taken again.
    if (othersPrompt)
            QVERIFY2(good.contains(QStringLiteral("B")) && good.contains(QStringLiteral("C")), qPrintable(good.join(QLatin1Char(','))));
}

// A TCP slave busy with a late reply answers the request after it, which timed out
// meanwhile, with its transaction id plus one: the id the next request would carry if ids
// simply counted on. That reply must not be taken for the next request's.
void TestTagIoFaults::lateTcpReplyWithTheNextTransactionId()
{
    Slave slave;
    Tree tree;
    const int t = kResponseTimeoutMs;
    QVERIFY(start(slave, tree, true,
                  {QStringLiteral("--fault"), QStringLiteral("late:%1@1").arg(t * 7 / 3), QStringLiteral("--fault"),
                   QStringLiteral("wrong-tid@2")}));
    const QList<QPair<Tag *, int>> tags{
        {tree.addTag(QStringLiteral("A"), Tag::DeviceUInt16, QStringLiteral("0")), 111},
        {tree.addTag(QStringLiteral("B"), Tag::DeviceUInt16, QStringLiteral("10")), 222},
        {tree.addTag(QStringLiteral("C"), Tag::DeviceUInt16, QStringLiteral("11")), 223}};
    QVERIFY(!TagExchange::read(tags[0].first).isValid());
    QVERIFY(!TagExchange::read(tags[1].first).isValid());
    for (int round = 0; round < 2; ++round) {
        for (const auto &[tag, expected] : tags) {
            if (round == 0 && tag != tags[2].first)
                continue;
            const QVariant value = TagExchange::read(tag);
            if (round == 0 && tag->state() != ServerItem::StateOk)
                continue;
            QCOMPARE(tag->state(), int(ServerItem::StateOk));
            QVERIFY2(value == QVariant(expected),
                     qPrintable(QStringLiteral("round %1: tag %2 read %3 as good").arg(round).arg(tag->name(), value.toString())));
        }
    }
}

// A listener that takes the quality from the tag's state when a value arrives (the OPC
// cache does) hears a good read's value with that read's quality, never the last one's.
// A stop cuts a read short while its reply is on the way: the tag, its device and the port
// stay as they were, and the reply, when it comes, is never taken for the next request's
// (on a serial line the next exchange waits it out, on TCP its transaction id tells).
void TestTagIoFaults::cutReadChangesNothingAndItsReplyIsNeverTaken()
{
    QFETCH(bool, tcp);
    Slave slave;
    Tree tree;
    // The first reply comes in time, but only after the stop.
    QVERIFY(start(slave, tree, tcp, {QStringLiteral("--verbose"), QStringLiteral("--fault"),
                                     QStringLiteral("delay:%1@1").arg(kResponseTimeoutMs * 2 / 3)}));
    Tag *first = tree.addTag(QStringLiteral("A"), Tag::DeviceUInt16, QStringLiteral("0"));
    Tag *second = tree.addTag(QStringLiteral("B"), Tag::DeviceUInt16, QStringLiteral("10"));
    const ServerItem::StateInfo tagBefore = first->stateInfo();
    const ServerItem::StateInfo deviceBefore = tree.device->stateInfo();
    QSignalSpy heard(first, &Tag::valueChanged);
    QSignalSpy lines(first, &Tag::modbusMessage);

    ExchangeInterrupt interrupt;
    QVariant value = QStringLiteral("not read");
    bool cut = false;
    std::unique_ptr<QThread> reader(QThread::create([&] {
        interrupt.watch();
        value = TagExchange::read(first);
        cut = ExchangeInterrupt::cutShort();
        ExchangeInterrupt::unwatch();
    }));
    reader->start();
    QString seen;
    QTRY_VERIFY((seen += slave.errorOutput()).contains(QLatin1String("function 3 address 0")));
    interrupt.trigger();
    QVERIFY(reader->wait(10000));

    QVERIFY(cut);
    QVERIFY(!value.isValid());
    QCOMPARE(first->stateInfo().state, tagBefore.state);
    QCOMPARE(first->stateInfo().stateText, tagBefore.stateText);
    QCOMPARE(tree.device->stateInfo().state, deviceBefore.state);
    QCOMPARE(tree.device->stateInfo().stateText, deviceBefore.stateText);
    QCOMPARE(heard.size(), 0);
    QCOMPARE(lines.size(), 0);

    // This thread watches no interrupt: its exchanges run as ever.
    QCOMPARE(TagExchange::read(second), QVariant(222)); // 111 would be A's reply
    QCOMPARE(second->state(), int(ServerItem::StateOk));
    QCOMPARE(TagExchange::read(first), QVariant(111));
}

void TestTagIoFaults::goodValueComesWithItsReadsQuality()
{
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, true, {QStringLiteral("--fault"), QStringLiteral("exception:2@1")}));
    Tag *tag = tree.addTag(QStringLiteral("B"), Tag::DeviceUInt16, QStringLiteral("10"));
    QList<QPair<QVariant, int>> heard;
    QObject::connect(tag, &Tag::valueChanged, tag, [&heard, tag](const QVariant &value) { heard.append({value, tag->quality()}); },
                     Qt::DirectConnection);
    QVERIFY(!TagExchange::read(tag).isValid());
    QCOMPARE(tag->quality(), int(Tag::QualityBad));
    heard.clear();
    QCOMPARE(TagExchange::read(tag), QVariant(222));
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().first, QVariant(222));
    QCOMPARE(heard.first().second, int(Tag::QualityGood));
}

void TestTagIoFaults::slaveRestartInASeriesOfReads()
{
    QFETCH(bool, tcp);
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, tcp));
    const int tcpPort = slave.tcpPort();
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("10"));
    QCOMPARE(TagExchange::read(tag), QVariant(222));

    slave.stop();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!TagExchange::read(tag).isValid());
        QVERIFY(tag->state() != ServerItem::StateOk);
    }
    // The same slave comes back on the same address or line.
    QVERIFY2(slave.startSim(tcp, simTables(), tcp ? tcpPort : 0), qPrintable(slave.errorOutput()));
    // On a loaded machine the new slave may miss the first request's time-out; it must
    // be read again within a few polls.
    QTRY_COMPARE_WITH_TIMEOUT(TagExchange::read(tag), QVariant(222), 10000);
    QCOMPARE(tag->state(), int(ServerItem::StateOk));
    QVERIFY(tree.port->isOpen());
    tag->setAddressText(QStringLiteral("0"));
    QCOMPARE(TagExchange::read(tag), QVariant(111));
}

void TestTagIoFaults::requestDelayComesBeforeTheRequest_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("delay");
    QTest::newRow("read") << false << 250;
    QTest::newRow("write") << true << 250;
}

// The tag waits its request delay before the request goes out: the frame is sent no
// earlier than the delay after the operation began (a lower bound only).
void TestTagIoFaults::requestDelayComesBeforeTheRequest()
{
    QFETCH(bool, write);
    QFETCH(int, delay);
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, true));
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"), 3, 6);
    tag->setRequestDelay(delay);
    QVERIFY(PortLink::of(tree.port).ensureOpen()); // opening the link is no part of the wait

    QElapsedTimer clock;
    qint64 sentAfter = -1;
    QObject listener;
    // Sent in this thread, so the time is taken as the frame goes out.
    connect(ModbusLogger::instance(), &ModbusLogger::txData, &listener, [&](const QString &) {
        if (sentAfter < 0)
            sentAfter = clock.elapsed();
    }, Qt::DirectConnection);
    clock.start();
    if (write)
        QVERIFY(TagExchange::write(tag, QVariant(7)));
    else
        QCOMPARE(TagExchange::read(tag), QVariant(111));
    QVERIFY(sentAfter >= 0);
    QVERIFY2(sentAfter >= delay, qPrintable(QStringLiteral("sent after %1 ms").arg(sentAfter)));
}

// A request delay shorter than the silence between frames does not shorten it: reads and
// writes of tags with the 1 ms delay of new tags at 19200 8E1 (a silence of 2 ms) all reach
// a slave that ignores every request inside the silence.
void TestTagIoFaults::shortRequestDelayKeepsTheSilence()
{
    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, false, {QStringLiteral("--line-timing"), QStringLiteral("--strict-silence"),
                                       QStringLiteral("--line-format"), QStringLiteral("8E1")}));
    tree.port->setParity(QLatin1Char('E'));
    Tag *a = tree.addTag(QStringLiteral("A"), Tag::DeviceUInt16, QStringLiteral("0"), 3, 6);
    Tag *b = tree.addTag(QStringLiteral("B"), Tag::DeviceUInt16, QStringLiteral("10"));
    a->setRequestDelay(1);
    b->setRequestDelay(1);
    for (int i = 0; i < 15; ++i) {
        QVERIFY2(TagExchange::write(a, QVariant(100 + i)), qPrintable(a->stateText()));
        QCOMPARE(TagExchange::read(b), QVariant(222));
        QCOMPARE(TagExchange::read(a), QVariant(100 + i));
    }
    QVERIFY(modbusext::lineRecord(PortLink::of(tree.port).connection()).silenceWaits > 0);
}

void TestTagIoFaults::deviceOperationFaults_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");      // the error number report-id gives back
    QTest::addColumn<QString>("tagLines"); // each tag's message lines (read-all)
    QTest::addColumn<QString>("logLine");  // the device's diagnostic line, "" for none

    const QString timeout = QStringLiteral("Timeout error");
    const QString failure = exceptionText(EMBXSFAIL);
    const QString readError = QStringLiteral("error reading device 'P/D' - %1");
    const QString rawError = QStringLiteral("error processing raw request 'P/D' - %1");
    const QString silence = QStringLiteral("silence");
    const QString exception = QStringLiteral("exception:4");
    for (const bool tcp : {true, false}) {
        const char *transport = tcp ? "tcp" : "rtu";
        QTest::addRow("%s read-all timeout", transport)
            << tcp << "read-all" << silence << 5 << timeout << 0 << "TX,ERR" << readError.arg(timeout);
        QTest::addRow("%s read-all exception", transport)
            << tcp << "read-all" << exception << 2 << failure << 0 << "TX,RX,ERR" << readError.arg(failure);
        QTest::addRow("%s report-id timeout", transport)
            << tcp << "report-id" << silence << 5 << timeout << int(ETIMEDOUT) << "" << readError.arg(timeout);
        QTest::addRow("%s report-id exception", transport)
            << tcp << "report-id" << exception << 2 << failure << int(EMBXSFAIL) << "" << readError.arg(failure);
        // A raw request that gets no reply is a Modbus error that names the time-out; an
        // exception reply is a reply like any other, handed to the user as it came.
        const QString rawTimeout = exceptionText(ETIMEDOUT);
        QTest::addRow("%s raw timeout", transport)
            << tcp << "raw" << silence << 2 << rawTimeout << 0 << "" << rawError.arg(rawTimeout);
        QTest::addRow("%s raw exception", transport)
            << tcp << "raw" << exception << 1 << "No error" << 0 << "" << QString();
    }
}

// Read-all-tags, Report Slave ID and raw requests on a slave that is silent or answers
// with an exception: the device's state and text, the tags' lines, the error number,
// the diagnostic line and the error counts.
void TestTagIoFaults::deviceOperationFaults()
{
    QFETCH(bool, tcp);
    QFETCH(QString, operation);
    QFETCH(QString, fault);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(int, error);
    QFETCH(QString, tagLines);
    QFETCH(QString, logLine);

    Slave slave;
    Tree tree;
    QVERIFY(start(slave, tree, tcp, {QStringLiteral("--fault"), fault}));
    const QList<Tag *> tags{tree.addTag(QStringLiteral("A"), Tag::DeviceUInt16, QStringLiteral("0")),
                            tree.addTag(QStringLiteral("B"), Tag::DeviceInt32, QStringLiteral("10"))};
    LogCapture log;
    int failures = state == ServerItem::StateOk ? 0 : 1;

    if (operation == QLatin1String("read-all")) {
        DeviceExchange::readAllTags(tree.device);
        failures = int(tags.size());
        const QString tagVerb = QStringLiteral("error reading tag '%1' - %2");
        for (Tag *tag : tags) {
            QCOMPARE(tag->state(), state);
            QCOMPARE(tag->stateText(), text);
            QVERIFY(!tag->value().isValid());
            QCOMPARE(kinds(tag->messageLines()), tagLines);
            QCOMPARE(tag->messageLines().last(), tagVerb.arg(tag->path(), text));
            QVERIFY(log.messages().contains(tagVerb.arg(tag->path(), text)));
        }
    } else if (operation == QLatin1String("report-id")) {
        int number = -1;
        const QByteArray id = DeviceExchange::reportId(tree.device, number);
        QCOMPARE(number, error);
        QCOMPARE(id, QByteArray(256, '\0'));
    } else {
        const QByteArray reply = DeviceExchange::sendRawRequest(tree.device, QByteArray("\x05\x03\x00\x00\x00\x01", 6));
        if (state == ServerItem::StateOk)
            QVERIFY2(reply.contains(QByteArray("\x05\x83\x04", 3)), reply.toHex(' ').constData());
        else
            QVERIFY(reply.isEmpty());
    }

    QCOMPARE(tree.device->state(), state);
    QCOMPARE(tree.device->stateText(), text);
    QCOMPARE(tree.device->highlight(), state == ServerItem::StateOk ? int(ServerItem::HighlightGood)
                                                                    : int(ServerItem::HighlightFailed));
    QCOMPARE(tree.device->errorCount(), failures);
    QCOMPARE(tree.port->errorCount(), failures);
    const QStringList messages = log.messages();
    if (logLine.isEmpty())
        QVERIFY2(!messages.join(QLatin1Char('\n')).contains(QLatin1String("error ")), qPrintable(messages.join(QLatin1Char('\n'))));
    else
        QCOMPARE(messages.count(logLine), failures);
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
    QCOMPARE(TagExchange::read(tag), QVariant(111));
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
    const QByteArray id = DeviceExchange::reportId(tree.device, error);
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
