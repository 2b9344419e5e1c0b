// The device search against slaves on one virtual multi-drop line: pymodbus at address 3
// and the simulator as a power meter at 5 (19200 baud, 8N1), a simulator at 9 that listens
// at 9600 baud 8N2 only, a silent simulator at 11 and one at 12 that answers every
// request with an exception.
#include "scanbus.h"

#include "modbus/modbuslogger.h"
#include "scan/scanner.h"

#include "modbusext/modbusext.h"

#include <QSet>
#include <QThread>
#include <QtTest>

#include <cstring>

namespace {

// It is also bounded from above: the time-out built on it must stay below the 230 ms delay of the
// slave at 13, or that slave would answer in time and be listed as a find.
constexpr int kTurnaroundMs = 150; // generous: the slaves share a busy machine

// Ends the whole run on a text that does not parse, so a mistyped literal cannot quietly test some
// other line format.
SerialPortProtocol protocol(const char *text)
{
    SerialPortProtocol result;
    if (!SerialPortProtocol::fromText(QLatin1String(text), &result))
        qFatal("bad protocol %s", text);
    return result;
}

// Gives texts such as "19200/8N1 3 f3=4321" or "19200/8N1 5 f17"; the value is added for function
// 3 only. The port is left out because it lies in a temporary folder whose path changes with each
// run, and finds() checks it separately.
QString findText(const FoundedDevice &device)
{
    QString text = QStringLiteral("%1/%2 %3 f%4")
                       .arg(device.settings.speed)
                       .arg(device.settings.protocol.protocolText())
                       .arg(device.address)
                       .arg(device.function);
    if (device.function == 3)
        text += QStringLiteral("=%1").arg(device.value);
    return text;
}

// Runs a search in a thread of its own, as the scan page does, while this thread keeps
// taking the search's signals.
bool runInThread(Scanner *scanner, int timeoutMs = 120000)
{
    // The scanner object still belongs to the calling thread; only start() runs in the new one.
    // Signals emitted there reach receivers of the test thread through its event queue.
    QThread *thread = QThread::create([scanner] { scanner->start(); });
    thread->start();
    // qWaitFor handles events while it waits. A plain wait() would block the queued signals, and
    // with them the handlers that cancel the search or answer its questions.
    const bool done = QTest::qWaitFor([thread] { return thread->isFinished(); }, timeoutMs);
    if (!done) {
        // The thread has to be over before it is deleted and before the caller's scanner goes out
        // of scope, so the wait after the cancel has no limit.
        scanner->cancel();
        thread->wait();
    }
    delete thread;
    QCoreApplication::processEvents(); // the last queued signals
    return done;
}

} // namespace

// The bus and its slaves are started once and shared by all tests; each test or row that searches
// makes its own Scanner. A test that leaves a line open or a logger connection in place would
// disturb those after it.
class TestScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void steps_data();
    void steps();
    void deviceName_data();
    void deviceName();
    void timeoutFollowsTheLine();
    void finds_data();
    void finds();
    void cancelEndsBeforeTheNextAddress();
    void lateReplyNeverPassesForTheNextAddress();
    void lineThatCannotBeOpened_data();
    void lineThatCannotBeOpened();

private:
    // The common starting point: two speeds and two formats, which give four line settings per
    // port. Tests narrow the copy they get.
    ScanParameters busParameters() const;

    ScanBus m_bus;
};

void TestScanner::initTestCase()
{
    // Each slave gets its own line name and address here and is started on that line below. The
    // spare line gets no slave: lineThatCannotBeOpened holds it open itself.
    QVERIFY(m_bus.start({QStringLiteral("py=3"), QStringLiteral("meter=5"), QStringLiteral("slow=9"),
                         QStringLiteral("silent=11"), QStringLiteral("refuser=12"), QStringLiteral("late=13"),
                         QStringLiteral("spare=0")}));
    // Register 0 is what a search with function 3 reports, so this slave shows up as "f3=4321".
    QVERIFY(m_bus.startPymodbus(QStringLiteral("py"), 3, {QStringLiteral("--hr"), QStringLiteral("0=4321")}));
    QVERIFY(m_bus.startSim(QStringLiteral("meter"), 5, {QStringLiteral("--device"), QStringLiteral("vpm-310")}));
    // 65535 is the largest 16-bit register value; a search that read it as signed would report -1.
    // The other speed and stop bits make this slave answer on 9600/8N2 alone.
    QVERIFY(m_bus.startSim(QStringLiteral("slow"), 9,
                           {QStringLiteral("--baud"), QStringLiteral("9600"), QStringLiteral("--stop-bits"),
                            QStringLiteral("2"), QStringLiteral("--set"), QStringLiteral("hr 0 = 65535"),
                            QStringLiteral("--set"), QStringLiteral("id-text X 1 12345-67 01:02:2019")}));
    QVERIFY(m_bus.startSim(QStringLiteral("silent"), 11, {QStringLiteral("--fault"), QStringLiteral("silence")}));
    QVERIFY(m_bus.startSim(QStringLiteral("refuser"), 12, {QStringLiteral("--fault"), QStringLiteral("exception:1")}));
    // Answers well after the search's time-out: while the next addresses are asked.
    QVERIFY(m_bus.startSim(QStringLiteral("late"), 13, {QStringLiteral("--fault"), QStringLiteral("delay:230")}));
}

ScanParameters TestScanner::busParameters() const
{
    ScanParameters parameters;
    parameters.ports = {m_bus.master()};
    parameters.speeds = {9600, 19200};
    parameters.protocols = {protocol("8N1"), protocol("8N2")};
    // The range 3 to 12 takes in every answering, silent and refusing slave but stops short of the
    // late one at 13, whose delayed replies would mix with the other traffic.
    parameters.addressFrom = 3;
    parameters.addressTo = 12;
    parameters.turnaroundMs = kTurnaroundMs;
    return parameters;
}

void TestScanner::steps_data()
{
    QTest::addColumn<bool>("function3");
    QTest::addColumn<bool>("function17");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("steps");

    // One port, two speeds, two formats and the three addresses 3 to 5 make 1 * 2 * 2 * 3 = 12
    // steps. Two functions do not double it, since a step is an address on a line; no function or
    // an empty range gives 0.
    QTest::newRow("function 17") << false << true << 1 << 3 << 12;
    QTest::newRow("function 3") << true << false << 1 << 3 << 12;
    QTest::newRow("both count once per address") << true << true << 1 << 3 << 12;
    QTest::newRow("no function") << false << false << 1 << 3 << 0;
    QTest::newRow("backwards range") << false << true << 5 << 4 << 0;
}

void TestScanner::steps()
{
    QFETCH(bool, function3);
    QFETCH(bool, function17);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, steps);

    ScanParameters parameters;
    parameters.ports = {QStringLiteral("ttyS0")};
    parameters.speeds = {19200, 9600};
    parameters.protocols = {protocol("8N1"), protocol("8N2")};
    parameters.useFunction3 = function3;
    parameters.useFunction17 = function17;
    parameters.addressFrom = from;
    parameters.addressTo = to;
    QCOMPARE(parameters.totalSteps(), steps);
    // The speeds are kept in a set, which has no order of its own, so the ascending order has to
    // come from orderedSpeeds().
    QCOMPARE(parameters.orderedSpeeds(), (QList<int>{9600, 19200}));
}

void TestScanner::deviceName_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device");

    // In plain characters the expected name is \\.\COM10, the form Windows needs for port numbers
    // of two digits. COM9 and ttyUSB10 show that neither the COM prefix nor two digits alone lead
    // to it, and a full path stays as it is.
    QTest::newRow("COM10") << "COM10" << "\\\\.\\COM10";
    QTest::newRow("COM9") << "COM9" << "/dev/COM9";
    QTest::newRow("ttyUSB10") << "ttyUSB10" << "/dev/ttyUSB10";
    QTest::newRow("path") << "/tmp/line/a" << "/tmp/line/a";
}

void TestScanner::deviceName()
{
    QFETCH(QString, port);
    QFETCH(QString, device);
    QCOMPARE(Scanner::deviceName(port), device);
}

void TestScanner::timeoutFollowsTheLine()
{
    // One port, one speed and one format, so the whole pass is 247 addresses. The limit of 20000
    // ms below leaves less than 81 ms for each of them, with the default turnaround.
    ScanParameters parameters;
    parameters.addressFrom = 1;
    parameters.addressTo = 247;
    parameters.ports = {QStringLiteral("ttyS0")};
    parameters.speeds = {9600};
    parameters.protocols = {protocol("8N1")};

    // A whole pass at 9600 baud is well under a minute, where the library's default of
    // half a second per address took two.
    QVERIFY2(parameters.longestScanMs() < 20000, qPrintable(QString::number(parameters.longestScanMs())));
    const int at9600 = parameters.responseTimeoutMs(9600, protocol("8N1"));
    QVERIFY(at9600 > parameters.turnaroundMs);
    // Slower lines and longer characters wait longer; the request of function 3 is longer.
    QVERIFY(parameters.responseTimeoutMs(1200, protocol("8N1")) > at9600);
    // With its start bit a character takes 10 bits in 8N1 and 12 in 8E2, about 8.3 ms against 10
    // ms at 1200 baud.
    QVERIFY(parameters.responseTimeoutMs(1200, protocol("8E2")) > parameters.responseTimeoutMs(1200, protocol("8N1")));
    // A function 3 request has 8 bytes on an RTU line, a function 17 request only 4.
    parameters.useFunction3 = true;
    QVERIFY(parameters.responseTimeoutMs(9600, protocol("8N1")) > at9600);
    // Never below the floor, however fast the line and the slave.
    parameters.turnaroundMs = 0;
    // With no turnaround and a fast line the computed time falls under the minimum, so the result
    // must be exactly that minimum.
    QCOMPARE(parameters.responseTimeoutMs(115200, protocol("8N1")), ScanParameters::MinimumTimeoutMs);
}

void TestScanner::finds_data()
{
    QTest::addColumn<bool>("function3");
    QTest::addColumn<bool>("function17");
    QTest::addColumn<QStringList>("expected");

    // The slaves at 11 and 12 are in no row: silence is no find, and neither is an exception
    // reply.
    QTest::newRow("function 17") << false << true
                                 << QStringList{"19200/8N1 3 f17", "19200/8N1 5 f17", "9600/8N2 9 f17"};
    QTest::newRow("function 3")
        << true << false << QStringList{"19200/8N1 3 f3=4321", "19200/8N1 5 f3=100", "9600/8N2 9 f3=65535"};
    // A slave that answers Report Slave ID is reported once, with function 17.
    QTest::newRow("both") << true << true
                          << QStringList{"19200/8N1 3 f17", "19200/8N1 5 f17", "9600/8N2 9 f17"};
}

void TestScanner::finds()
{
    QFETCH(bool, function3);
    QFETCH(bool, function17);
    QFETCH(QStringList, expected);

    ScanParameters parameters = busParameters();
    parameters.useFunction3 = function3;
    parameters.useFunction17 = function17;
    Scanner scanner;
    scanner.setParameters(parameters);
    QStringList signalled;
    // Passing this as the context makes the lambda run in the test's thread, so the lists are
    // filled and read by one thread only.
    connect(&scanner, &Scanner::deviceFounded, this,
            [&signalled](const SerialPortSettings &settings, const FoundedDevice &device) {
                QCOMPARE(settings, device.settings);
                signalled << findText(device);
            });
    QStringList sent;
    QStringList received;
    connect(ModbusLogger::instance(), &ModbusLogger::txData, this, [&sent](const QString &line) { sent << line; });
    connect(ModbusLogger::instance(), &ModbusLogger::rxData, this,
            [&received](const QString &line) { received << line; });

    QVERIFY(runInThread(&scanner));
    // The logger outlives this function and the lambdas hold references to its local lists, so
    // traffic of a later test would write into lists that are gone.
    disconnect(ModbusLogger::instance(), nullptr, this, nullptr);

    QStringList listed;
    const FoundedDevices found = scanner.foundDevices();
    // The finds are grouped by line settings, port included; each device must repeat the settings
    // of the group it is in.
    for (auto line = found.cbegin(); line != found.cend(); ++line) {
        for (const FoundedDevice &device : line.value()) {
            QCOMPARE(device.settings, line.key());
            QCOMPARE(device.settings.port, m_bus.master());
            listed << findText(device);
        }
    }
    // Signals come in search order and the map in key order, so all three lists are sorted as text
    // before they are compared. In that order "19200" stands before "9600".
    std::sort(listed.begin(), listed.end());
    std::sort(signalled.begin(), signalled.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(listed, expected);
    QCOMPARE(signalled, expected);

    if (function17) {
        const SerialPortSettings meterLine{m_bus.master(), 19200, protocol("8N1")};
        // Looked up by line and then by address 5. A missing find would give an empty reply, but
        // the comparison of the lists above has already ruled that out.
        const QByteArray reply = found.value(meterLine).value(5).reply;
        // The casts compare the byte as an unsigned number, whether or not char is signed. The
        // text is compared from the third byte on.
        QCOMPARE(quint8(reply.at(0)), quint8(49));
        QCOMPARE(reply.mid(2), QByteArray("VPM-310 2 10442-18 14:03:2021"));
    }

    // Every frame of the search carries the line in its traffic label.
    const QString label = QStringLiteral(" SCAN %1/19200/8N1 ").arg(m_bus.master());
    // Keeps the lines that carry the label and cuts each down to the hex bytes after its last "):
    // ", so a frame can be matched by its first bytes. Traffic of the other three line settings
    // drops out here, which is why the counts below are 1 and not 4.
    auto frames = [&label](const QStringList &lines) {
        QStringList result;
        for (const QString &line : lines) {
            if (line.contains(label))
                result << line.mid(line.lastIndexOf(QLatin1String("): ")) + 3);
        }
        return result;
    };
    const QStringList requests = frames(sent);
    const QStringList replies = frames(received);
    auto startsWith = [](const QStringList &list, const char *head) {
        return std::count_if(list.cbegin(), list.cend(),
                             [head](const QString &frame) { return frame.startsWith(QLatin1String(head)); });
    };
    // The silent slave and the refusing one were asked; the refusal was an exception.
    QCOMPARE(startsWith(requests, function17 ? "0b 11" : "0b 03"), 1);
    // The bytes are address 12 (0c), the function with its high bit set, as Modbus marks an
    // exception (11 becomes 91, 03 becomes 83), and exception code 1.
    QCOMPARE(startsWith(replies, function17 ? "0c 91 01" : "0c 83 01"), 1);
    if (function3 && function17) {
        // Function 3 is not sent to a slave that answered function 17.
        QCOMPARE(startsWith(requests, "05 03"), 0);
        // The silent slave did not answer function 17, so function 3 is tried on it as well.
        QCOMPARE(startsWith(requests, "0b 03"), 1);
    }
}

void TestScanner::cancelEndsBeforeTheNextAddress()
{
    ScanParameters parameters = busParameters();
    parameters.speeds = {19200};
    parameters.protocols = {protocol("8N1")};
    // With one port, speed and format the steps follow the addresses: step 0 is address 1, and the
    // total is 247.
    parameters.addressFrom = 1;
    parameters.addressTo = 247;
    Scanner scanner;
    scanner.setParameters(parameters);
    QList<ScanProgress> seen;
    int cancelledAt = 0;
    connect(&scanner, &Scanner::progress, this, [&](const ScanProgress &progress) {
        seen << progress;
        // The second condition lets the cancel go out once only. Address 6 comes after the slaves
        // at 3 and 5, so both are found before the search ends.
        if (progress.address == 6 && !cancelledAt) {
            cancelledAt = progress.address;
            // Called from the test's thread while start() is still running in the other one.
            scanner.cancel();
        }
    });
    QVERIFY(runInThread(&scanner, 30000));

    QCOMPARE(cancelledAt, 6);
    QVERIFY(!seen.isEmpty());
    // The progress signal is queued: the search may have asked one more address before
    // the cancel came, never more.
    QVERIFY2(seen.last().address <= cancelledAt + 1, qPrintable(QString::number(seen.last().address)));
    const ScanProgress &first = seen.first();
    QCOMPARE(first.totalSteps, 247);
    QCOMPARE(first.step, 0);
    QCOMPARE(first.address, 1);
    QCOMPARE(first.timeoutMs, parameters.responseTimeoutMs(19200, protocol("8N1")));
    // The remaining time is the number of steps left times the time-out: 247 at the first signal,
    // when nothing is done yet, and 246 at the second.
    QCOMPARE(first.remainingMs, qint64(247) * first.timeoutMs);
    QCOMPARE(seen.at(1).remainingMs, qint64(246) * first.timeoutMs);
    // A cancelled search keeps what it has found so far.
    QCOMPARE(scanner.foundDevices().value(SerialPortSettings{m_bus.master(), 19200, protocol("8N1")}).keys(),
             (QList<int>{3, 5}));
}

void TestScanner::lateReplyNeverPassesForTheNextAddress()
{
    ScanParameters parameters = busParameters();
    parameters.speeds = {19200};
    parameters.protocols = {protocol("8N1")};
    // Only 13 has a slave; 14 to 16 are there so that the search is still listening on the line
    // when the late reply arrives.
    parameters.addressFrom = 13;
    parameters.addressTo = 16;
    Scanner scanner;
    scanner.setParameters(parameters);
    QStringList received;
    connect(ModbusLogger::instance(), &ModbusLogger::rxData, this,
            [&received](const QString &line) { received << line; });
    QVERIFY(runInThread(&scanner));
    // As in finds(), the lambda refers to a local list and must not outlive it.
    disconnect(ModbusLogger::instance(), nullptr, this, nullptr);

    // The reply of 13 came while a later address was asked, and was no find for it.
    QVERIFY2(std::any_of(received.cbegin(), received.cend(),
                         [](const QString &line) { return line.contains(QLatin1String("): 0d 11 ")); }),
             qPrintable(received.join(QLatin1Char('\n'))));
    // Empty for both reasons: 13 was given up before it answered, and its reply carries address 13
    // (0d), so it does not count for the address being asked at that moment.
    QCOMPARE(scanner.foundDevices().size(), 0);
}

void TestScanner::lineThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<int>>("speeds");
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("reason");

    // The expected reason is the system's own text for the error number, so the test does not
    // depend on its wording or language.
    const QString busy = QString::fromLocal8Bit(std::strerror(EBUSY));
    const QString gone = QString::fromLocal8Bit(std::strerror(ENOENT));
    // No skips the other formats of the speed; the next speed opens the line again.
    QTest::newRow("held by another program, no") << "spare" << QList<int>{19200} << false << 1 << busy;
    // Answering yes goes on to the next format, so each speed asks twice, for 8N1 and 8N2: 2
    // questions for one speed and 4 for two.
    QTest::newRow("held by another program, yes") << "spare" << QList<int>{19200} << true << 2 << busy;
    QTest::newRow("vanished, two speeds, no") << "gone" << QList<int>{9600, 19200} << false << 2 << gone;
    QTest::newRow("vanished, two speeds, yes") << "gone" << QList<int>{9600, 19200} << true << 4 << gone;
}

void TestScanner::lineThatCannotBeOpened()
{
    QFETCH(QString, line);
    QFETCH(QList<int>, speeds);
    QFETCH(bool, goOn);
    QFETCH(int, questions);
    QFETCH(QString, reason);

    // Another program holds the spare line of the bus.
    modbus_t *holder = modbusext::modbus_new_rtu(m_bus.path(QStringLiteral("spare")).toLocal8Bit().constData(),
                                                 19200, 'N', 8, 1);
    // The holder opens the line before the search starts and keeps it until the search is over, so
    // that each attempt on the spare line meets it in use.
    QVERIFY(holder);
    QCOMPARE(modbusext::modbus_connect(holder), 0);

    ScanParameters parameters = busParameters();
    // The line that fails is listed first and the working bus second, which shows whether the
    // search gets past the failure.
    parameters.ports = {m_bus.path(line), m_bus.master()};
    parameters.speeds = QSet<int>(speeds.cbegin(), speeds.cend());
    parameters.addressFrom = 5;
    parameters.addressTo = 5;
    Scanner scanner;
    scanner.setParameters(parameters);
    QStringList asked;
    // Runs in the test's thread and hands the answer to the search in its own thread. Each
    // question is noted first, so its port, reason and number can be checked afterwards.
    connect(&scanner, &Scanner::openFailed, this, [&](const QString &port, const QString &text) {
        asked << port + QStringLiteral(": ") + text;
        scanner.answerOpenError(goOn);
    });
    // The result is only stored here and checked after the holder is closed and freed; a failing
    // QVERIFY returns at once and would leave the spare line held for the next row.
    const bool finished = runInThread(&scanner);
    modbusext::modbus_close(holder);
    modbusext::modbus_free(holder);
    QVERIFY(finished);

    QCOMPARE(asked.size(), questions);
    for (const QString &question : std::as_const(asked))
        QCOMPARE(question, m_bus.path(line) + QStringLiteral(": ") + reason);
    // The search went on with the next port.
    const SerialPortSettings meterLine{m_bus.master(), 19200, protocol("8N1")};
    // Every row includes 19200 baud, so the meter at address 5 can be found whichever answer was
    // given.
    QVERIFY(scanner.foundDevices().value(meterLine).contains(5));
    QVERIFY(scanner.foundDevices().value(SerialPortSettings{m_bus.path(line), 19200, protocol("8N1")}).isEmpty());
}

// Needs no window system: a core application is enough for the event queue that carries the
// search's signals.
QTEST_GUILESS_MAIN(TestScanner)
#include "tst_scanner.moc"
