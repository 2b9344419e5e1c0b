// A port is used by its worker thread while the user-interface thread shows it: the
// connection, the link state and the counters the worker writes are read from another
// thread at the same time, and the traffic of several workers reaches the traffic log.
// Meant for the ThreadSanitizer tree, where a field that is neither atomic nor guarded
// shows up as a race.
#include "modbusiofixture.h"

#include "modbus/modbuslogger.h"
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace modbusio;

class TestPortThreads : public QObject
{
    Q_OBJECT

private slots:
    void workerUsesThePortWhileTheInterfaceReadsIt();
    void trafficOfTwoWorkersReachesTheInterface();
};

void TestPortThreads::workerUsesThePortWhileTheInterfaceReadsIt()
{
    Slave slave;
    QVERIFY2(slave.startSim(true, {QStringLiteral("--set"), QStringLiteral("hr 0 = 41")}), qPrintable(slave.errorOutput()));
    Tree tree;
    tree.useTcp(slave.tcpPort());
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));

    // The worker opens the port on demand, reads, and drops the connection as a link
    // failure would, again and again.
    std::atomic<bool> done{false};
    std::atomic<int> good{0};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 0; i < 40; ++i) {
            if (TagExchange::read(tag) == QVariant(41))
                ++good;
            PortLink::of(tree.port).noteExchangeError(ECONNRESET);
            PortLink::of(tree.port).ensureOpen();
        }
        done = true;
    }));
    worker->start();
    while (!done) {
        (void)tree.port->isOpen();
        (void)PortLink::of(tree.port).connection();
        (void)tree.port->lateReplies();
        (void)tree.port->stateInfo();
        (void)tree.port->responseTimeout(); // as saving the configuration does
        (void)tree.port->save();
        QThread::yieldCurrentThread();
    }
    QVERIFY(worker->wait(60000));
    QCOMPARE(good.load(), 40);
}

// Two ports' workers read with every line logged, the first of them making the traffic
// logger, while the user-interface thread shows the tags' values and lines; halfway the
// workers wait until it listens to the traffic, then send it their lines.
void TestPortThreads::trafficOfTwoWorkersReachesTheInterface()
{
    ModbusLogger::destroyInstance();
    Tag::setLoggingMode(0);
    constexpr int kPorts = 2;
    constexpr int kReads = 40;
    Slave slaves[kPorts];
    Tree trees[kPorts];
    Tag *tags[kPorts] = {};
    for (int i = 0; i < kPorts; ++i) {
        QVERIFY2(slaves[i].startSim(true, {QStringLiteral("--set"), QStringLiteral("hr 0 = %1").arg(41 + i)}),
                 qPrintable(slaves[i].errorOutput()));
        trees[i].useTcp(slaves[i].tcpPort());
        tags[i] = trees[i].addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));
    }

    std::atomic<int> done[kPorts] = {};
    QSemaphore listening;
    int good[kPorts] = {}; // each written by its worker alone, read after it ended
    std::unique_ptr<QThread> workers[kPorts];
    for (int i = 0; i < kPorts; ++i) {
        workers[i].reset(QThread::create([&, i] {
            for (int n = 0; n < kReads; ++n) {
                if (n == kReads / 2)
                    listening.acquire();
                if (TagExchange::read(tags[i]) == QVariant(41 + i))
                    ++good[i];
                done[i].store(n + 1, std::memory_order_release);
            }
        }));
        workers[i]->start();
    }
    const auto reads = [&done] {
        int least = kReads;
        for (const auto &count : done)
            least = qMin(least, count.load(std::memory_order_acquire));
        return least;
    };
    const auto showTags = [&tags] {
        for (Tag *tag : tags) {
            (void)tag->value();
            (void)tag->stateText();
            (void)tag->messageLines();
            (void)tag->device()->rawData();
        }
        QThread::yieldCurrentThread();
    };
    while (reads() < kReads / 2)
        showTags();

    QStringList lines;
    QObject traffic;
    ModbusLogger *logger = ModbusLogger::instance();
    connect(logger, &ModbusLogger::txData, &traffic, [&lines](const QString &line) { lines << line; });
    connect(logger, &ModbusLogger::rxData, &traffic, [&lines](const QString &line) { lines << line; });
    listening.release(kPorts);
    while (reads() < kReads) {
        showTags();
        QCoreApplication::processEvents();
    }
    for (int i = 0; i < kPorts; ++i) {
        QVERIFY(workers[i]->wait(60000));
        QCOMPARE(good[i], kReads);
    }
    QCOMPARE(logger, ModbusLogger::instance());
    QCOMPARE(logger->thread(), QCoreApplication::instance()->thread());

    // The lines of the second half arrive whole.
    QTRY_COMPARE(lines.size(), 2 * kPorts * (kReads - kReads / 2));
    const QRegularExpression form(QStringLiteral(
        "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d P/D/T (TX\\(-/-\\)|RX\\(\\d+/\\d+\\)): [0-9a-f]{2}( [0-9a-f]{2})*$"));
    for (const QString &line : std::as_const(lines))
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
    for (Tag *tag : tags) {
        const QStringList own = tag->messageLines();
        QVERIFY(own.size() >= 2);
        QVERIFY2(own.last().contains(QLatin1String(" RX(")), qPrintable(own.last()));
    }
    Tag::setLoggingMode(1);
}

QTEST_GUILESS_MAIN(TestPortThreads)
#include "tst_portthreads.moc"
