// The engine against real slaves (pymodbus and our simulator on loopback): polling,
// client writes under concurrent polling, ports that are skipped or fail to open,
// stop during a time-out, a restart right after a stop, and the relay of processed
// requests.

#include "enginetestutil.h"

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "engine/pollingpriority.h"
#include "engine/portthread.h"
#include "engine/processedrelay.h"
#include "engine/worker.h"
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace enginetest;

namespace {

class FakeClients : public EngineClients
{
public:
    void engineStarting(const QList<Tag *> &activeTags) override { started.append(activeTags); }
    void engineStopping() override { ++stopped; }

    QList<QList<Tag *>> started;
    int stopped = 0;
};

// A second connection to a slave, to read back what the engine wrote.
class ReadBack
{
public:
    explicit ReadBack(int tcpPortNumber)
    {
        load(&m_root, {tcpPort(QStringLiteral("check"), tcpPortNumber,
                               {device(QStringLiteral("D"), {tag(QStringLiteral("r"), 0, QStringLiteral("ReadOnly"))})},
                               true, 2000)});
        m_tag = m_root.tags().value(0);
    }
    ~ReadBack() { PortLink::of(m_root.ports().first()).close(); }
    Q_DISABLE_COPY_MOVE(ReadBack)

    QVariant holdingRegister(int address)
    {
        m_tag->setAddressText(QString::number(address));
        const QVariant value = TagExchange::read(m_tag);
        return m_tag->state() == ServerItem::StateOk ? value : QVariant();
    }

private:
    Server m_root;
    Tag *m_tag = nullptr;
};

// A loopback TCP port that nobody listens on right now.
int unusedTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

Tag *tagAt(Server *root, const QString &path)
{
    for (Tag *t : root->tags()) {
        if (t->path() == path)
            return t;
    }
    return nullptr;
}

void closePorts(Server *root)
{
    for (Port *port : root->ports())
        PortLink::of(port).close();
}

// Stops the engine and lets its port threads go before the ports are closed: a
// stopped engine's workers run what is queued until their threads are destroyed.
void finish(Engine &engine, Server *root)
{
    engine.stop();
    QTRY_VERIFY(engine.findChildren<PortThread *>().isEmpty());
    closePorts(root);
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void pollsSlaveAndPublishes_data();
    void pollsSlaveAndPublishes();
    void clientWriteReachesSlaveUnderPolling();
    void clientWriteFromAnotherThreadUnderPolling();
    void clearQueueOptionReachesTheWorker_data();
    void clearQueueOptionReachesTheWorker();
    void skipsDisabledAndIdlePorts();
    void pollingThreadsRunBelowTheMainThread();
    void portThatFailsToOpenRecovers();
    void stopCutsAnExchangeShort();
    void restartRightAfterStop();
    void relaysEveryProcessedRequest();
    void burstOfRequestsArrivesInFewDeliveries_data();
    void burstOfRequestsArrivesInFewDeliveries();
    void liveDeviceKeepsItsRateBesideADeadOne();
    void silentUnitOnAPymodbusLineIsSetAsideAndComesBack();
};

void TestEngine::pollsSlaveAndPublishes_data()
{
    QTest::addColumn<bool>("pymodbus");
    QTest::newRow("pymodbus") << true;
    QTest::newRow("polvane-sim") << false;
}

void TestEngine::pollsSlaveAndPublishes()
{
    QFETCH(bool, pymodbus);
    PeerProcess slave;
    const bool started = pymodbus
        ? startPymodbus(slave, {QStringLiteral("--hr"), QStringLiteral("10=1234,65534")})
        : startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 10 = 1234 65534")});
    QVERIFY2(started, qPrintable(slave.errorOutput()));

    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(),
                                 {device(QStringLiteral("D"),
                                         {tag(QStringLiteral("u"), 10, QStringLiteral("ReadOnly"), 20),
                                          tag(QStringLiteral("s"), 11, QStringLiteral("ReadWrite"), 30, 0, true,
                                              QStringLiteral("int16")),
                                          tag(QStringLiteral("off"), 12, QStringLiteral("ReadOnly"), 20, 0, false),
                                          tag(QStringLiteral("w"), 13, QStringLiteral("WriteOnly"), 20)})})}));
    Tag *u = tagAt(&root, QStringLiteral("P/D/u"));
    Tag *s = tagAt(&root, QStringLiteral("P/D/s"));
    QVERIFY(u && s);
    LineLog log;
    QSignalSpy published(u, &Tag::valueChanged);

    Engine engine;
    engine.start(&root, Engine::Options());
    QCOMPARE(engine.portThreads().size(), 1);
    QVERIFY(published.wait(10000));
    QTRY_COMPARE(u->value(), QVariant(1234));
    QTRY_COMPARE(s->value().toInt(), -2);
    QCOMPARE(u->state(), int(ServerItem::StateOk));
    QCOMPARE(u->quality(), int(Tag::QualityGood));
    PortThread *thread = engine.portThreads().first();
    QTRY_VERIFY(thread->processedCount() >= 4);
    engine.stop();
    QVERIFY(!engine.isRunning());
    QVERIFY(engine.portThreads().isEmpty());

    // The disabled and the write-only tag were never polled.
    const QStringList processed = log.processed();
    QVERIFY(processed.contains(QStringLiteral("P/D/u")));
    QVERIFY(processed.contains(QStringLiteral("P/D/s")));
    QVERIFY(!processed.contains(QStringLiteral("P/D/off")));
    QVERIFY(!processed.contains(QStringLiteral("P/D/w")));
    QCOMPARE(log.count(QStringLiteral("^begin port 'P'$")), 1);
    finish(engine, &root);
}

void TestEngine::clientWriteReachesSlaveUnderPolling()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 20 = 7")}),
             qPrintable(slave.errorOutput()));
    Server root;
    // Period 0: polled back to back, so polls finish between the client's store and
    // the queued write request all the time.
    QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("v"), 20, QStringLiteral("ReadWrite"), 0)})})}));
    Tag *v = root.tags().first();
    ValueLog published(v);
    LineLog errors(DebugQt::LevelErr);
    Engine engine;
    engine.start(&root, Engine::Options());
    QTRY_COMPARE(published.last(), QVariant(7));

    ReadBack check(slave.tcpPort());
    for (int value = 100; value < 120; ++value) {
        v->setValueAndRequestWrite(value);
        QTRY_COMPARE(check.holdingRegister(20), QVariant(value));
        QTRY_COMPARE(published.last(), QVariant(value));
    }
    // Every write reached the slave above. A read offered while the tag's last read
    // still waits (behind a write) is dropped, the waiting one serving both, so drops
    // are no sign of a lost write here.
    PortThread *thread = engine.portThreads().first();
    QVERIFY(thread->processedCount() > 100);
    engine.stop();
    QCOMPARE(errors.lines(), QStringList());
    finish(engine, &root);
}

void TestEngine::clientWriteFromAnotherThreadUnderPolling()
{
    // The OPC and DDE servers store clients' values from their own threads while
    // the worker polls the same tag: a run for ThreadSanitizer above all.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 30 = 1")}),
             qPrintable(slave.errorOutput()));
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("v"), 30, QStringLiteral("ReadWrite"), 0),
                                                               tag(QStringLiteral("u"), 31, QStringLiteral("ReadOnly"), 0)})})}));
    Tag *v = root.tags().first();
    ValueLog published(v);
    LineLog errors(DebugQt::LevelErr);
    Engine engine;
    engine.start(&root, Engine::Options());
    QTRY_COMPARE(published.last(), QVariant(1));

    constexpr int Last = 250;
    std::thread client([v] {
        for (int value = 200; value <= Last; ++value)
            v->setValueAndRequestWrite(value);
    });
    client.join();
    ReadBack check(slave.tcpPort());
    QTRY_COMPARE(check.holdingRegister(30), QVariant(Last));
    QTRY_COMPARE(published.last(), QVariant(Last));
    PortThread *thread = engine.portThreads().first();
    QTRY_VERIFY(thread->processedCount() > quint64(Last - 200));
    // Drops here can only be reads of a tag whose read still waited (a refill of the
    // period-0 tags that met the last one): writes are never dropped as duplicates,
    // and every one of them reached the slave in order (checked above).
    engine.stop();
    QCOMPARE(errors.lines(), QStringList());
    finish(engine, &root);
}

void TestEngine::clearQueueOptionReachesTheWorker_data()
{
    QTest::addColumn<bool>("clearQueue");
    QTest::newRow("clear_queue on") << true;
    QTest::newRow("clear_queue off") << false;
}

void TestEngine::clearQueueOptionReachesTheWorker()
{
    QFETCH(bool, clearQueue);
    // A link too slow for its load: three tags every 10 ms, each answer 30 ms late.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--fault"), QStringLiteral("delay:30")}),
             qPrintable(slave.errorOutput()));
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 10),
                                                               tag(QStringLiteral("b"), 1, QStringLiteral("ReadOnly"), 10),
                                                               tag(QStringLiteral("c"), 2, QStringLiteral("ReadOnly"), 10)})},
                                 true, 2000)}));
    LineLog log;
    Engine engine;
    Engine::Options options;
    options.clearQueue = clearQueue;
    engine.start(&root, options);
    PortThread *thread = engine.portThreads().first();
    QTRY_VERIFY(thread->processedCount() >= 3 && thread->scheduledCount() >= 30);
    engine.stop();
    // Read before the port thread's destruction, which drops what is left anyway.
    const quint64 dropped = thread->droppedCount();
    const int clearings = log.count(QStringLiteral("^\\*\\*\\* dropping \\d+ requests$"));
    // Either way reads are dropped: cleared away, or due again while the last one
    // still waits.
    QVERIFY(dropped > 0);
    if (clearQueue)
        QVERIFY(clearings > 0);
    else
        QCOMPARE(clearings, 0);
    finish(engine, &root);
}

void TestEngine::skipsDisabledAndIdlePorts()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {}), qPrintable(slave.errorOutput()));
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("off"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 50)})},
                                 false),
                         tcpPort(QStringLiteral("idle"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 50,
                                                                   0, false)})}),
                         tcpPort(QStringLiteral("on"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 50)})})}));
    const QList<Port *> ports = root.ports();
    ports[0]->setState(ServerItem::StateTimeout, QStringLiteral("old"));
    LineLog log;
    FakeClients clients;
    Engine engine;
    engine.setClients(&clients);
    engine.start(&root, Engine::Options());

    QTRY_COMPARE(log.count(QStringLiteral("^port 'off' disabled$")), 1);
    QCOMPARE(log.count(QStringLiteral("^port 'idle' has no active tags$")), 1);
    QCOMPARE(log.count(QStringLiteral("^begin port 'on'$")), 1);
    QCOMPARE(engine.portThreads().size(), 1);
    QCOMPARE(engine.portThreads().first()->port(), ports[2]);
    QVERIFY(!ports[0]->isOpen());
    QVERIFY(!ports[1]->isOpen());
    // Every port's state was reset, the skipped ones too.
    QCOMPARE(ports[0]->state(), int(ServerItem::StateOk));
    QCOMPARE(ports[0]->highlight(), int(ServerItem::HighlightNotRun));
    // The clients get the active tags of the whole configuration, a disabled port's too.
    QCOMPARE(clients.started.size(), 1);
    QCOMPARE(clients.started.first(), root.activeTags());
    QCOMPARE(clients.started.first().size(), 2);

    engine.stop();
    QCOMPARE(clients.stopped, 1);
    engine.stop();
    QCOMPARE(clients.stopped, 1);
    finish(engine, &root);
}

// The port's thread and its worker run a few steps of niceness below the main thread,
// which keeps its own.
void TestEngine::pollingThreadsRunBelowTheMainThread()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {}), qPrintable(slave.errorOutput()));
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("nice"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 50)})})}));
    const int mainBefore = pollingpriority::niceness();
    FakeClients clients;
    Engine engine;
    engine.setClients(&clients);
    engine.start(&root, Engine::Options());
    // The polling threads run below everything else: on a busy machine, under
    // ThreadSanitizer, their first value can take longer than QTRY's usual 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(root.tags().first()->value().isValid(), 30000);

    // The threads by the names they carry in the system.
    QMap<QString, int> nicenessOf;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            nicenessOf.insert(QString::fromUtf8(comm.readAll()).trimmed(), pollingpriority::niceness(tid.toLong()));
    }
    const int expected = std::min(mainBefore + pollingpriority::Steps, 19);
    QVERIFY2(nicenessOf.contains(QStringLiteral("port nice")), qPrintable(nicenessOf.keys().join(u',')));
    QCOMPARE(nicenessOf.value(QStringLiteral("port nice")), expected);
    QCOMPARE(nicenessOf.value(QStringLiteral("worker nice")), expected);
    QCOMPARE(pollingpriority::niceness(), mainBefore);
    finish(engine, &root);
}

void TestEngine::portThatFailsToOpenRecovers()
{
    const int freePort = unusedTcpPort();
    QVERIFY(freePort > 0);
    PeerProcess other;
    QVERIFY2(startSimulator(other, {QStringLiteral("--set"), QStringLiteral("hr 0 = 11")}),
             qPrintable(other.errorOutput()));
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("down"), freePort,
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 50)})}),
                         tcpPort(QStringLiteral("up"), other.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 50)})})}));
    Tag *down = tagAt(&root, QStringLiteral("down/D/a"));
    Tag *up = tagAt(&root, QStringLiteral("up/D/a"));
    LineLog log(DebugQt::LevelErr);
    Engine engine;
    engine.start(&root, Engine::Options());

    QTRY_COMPARE(log.count(QStringLiteral("^fail open port 'down', .+")), 1);
    QCOMPARE(engine.portThreads().size(), 2);
    QCOMPARE(down->state(), int(ServerItem::StatePortError));
    QCOMPARE(down->quality(), int(Tag::QualityNotConnected));
    QTRY_COMPARE(up->value(), QVariant(11));
    // Every poll of the failed port tries to open it again.
    QTRY_VERIFY(log.count(QStringLiteral("^error reading tag 'down/D/a'")) >= 2);
    QCOMPARE(down->state(), int(ServerItem::StatePortError));

    // The device comes back: polling recovers without a restart.
    PeerProcess back;
    QVERIFY2(startSimulator(back, {QStringLiteral("--set"), QStringLiteral("hr 0 = 22")}, freePort),
             qPrintable(back.errorOutput()));
    QTRY_COMPARE_WITH_TIMEOUT(down->value(), QVariant(22), 10000);
    QCOMPARE(down->state(), int(ServerItem::StateOk));
    QCOMPARE(down->quality(), int(Tag::QualityGood));
    engine.stop();
    finish(engine, &root);
}

void TestEngine::stopCutsAnExchangeShort()
{
    // A slave that never answers, a time-out of a minute, and requests queued behind.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--fault"), QStringLiteral("silence")}),
             qPrintable(slave.errorOutput()));
    Server root;
    QVariantList tags;
    for (int i = 0; i < 5; ++i)
        tags.append(tag(QStringLiteral("t%1").arg(i), i, QStringLiteral("ReadOnly"), 10));
    QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(), {device(QStringLiteral("D"), tags)}, true, 60000)}));
    LineLog log;
    Engine engine;
    engine.start(&root, Engine::Options());
    QPointer<PortThread> thread = engine.portThreads().first();
    QTRY_COMPARE(log.processed().size(), 1);
    QTRY_VERIFY(thread->worker()->queueLength() > 0);
    Tag *first = tagAt(&root, log.processed().first());
    QVERIFY(first);
    const ServerItem::StateInfo before = first->stateInfo();

    engine.stop();
    // The port thread's loop has ended at once.
    QVERIFY(thread);
    QVERIFY(thread->isFinished());

    // The worker leaves the exchange without waiting out the time-out, which ends only
    // after the test's own limit; its deferred destruction drops what is queued.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 15000);
    QCOMPARE(log.processed().size(), 1);
    QCOMPARE(log.count(QStringLiteral("^processing tag")), 1);
    // The cut read changed nothing: no time-out, no error line, the tag's state as it was.
    QCOMPARE(log.count(QStringLiteral("^error reading")), 0);
    QCOMPARE(first->state(), before.state);
    QCOMPARE(first->stateText(), before.stateText);
    QVERIFY(!first->value().isValid());
    finish(engine, &root);
}

void TestEngine::restartRightAfterStop()
{
    // Slow replies: when the engine is started again at once, the old worker is
    // still inside an exchange on the port's connection, which the start reopens.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 5"), QStringLiteral("--fault"),
                                    QStringLiteral("delay:200")}),
             qPrintable(slave.errorOutput()));
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 0)})},
                                 true, 2000)}));
    Tag *a = root.tags().first();
    LineLog log;
    Engine engine;
    for (int round = 0; round < 3; ++round) {
        engine.start(&root, Engine::Options());
        QPointer<PortThread> thread = engine.portThreads().first();
        const int before = static_cast<int>(log.processed().size());
        QTRY_VERIFY(log.processed().size() > before);
        engine.stop();
        QVERIFY(thread);
    }
    engine.start(&root, Engine::Options());
    // The value as listeners hear it: the tag itself has none while a read is under way.
    QSignalSpy published(a, &Tag::valueChanged);
    QTRY_VERIFY_WITH_TIMEOUT(!published.isEmpty() && published.last().first() == QVariant(5), 10000);
    QCOMPARE(a->state(), int(ServerItem::StateOk));
    engine.stop();
    QCOMPARE(log.count(QStringLiteral("^error reading")), 0);
    finish(engine, &root);
}

void TestEngine::relaysEveryProcessedRequest()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {}), qPrintable(slave.errorOutput()));
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(),
                                 {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 5),
                                                               tag(QStringLiteral("b"), 1, QStringLiteral("ReadOnly"), 7)})})}));
    for (bool relay : {true, false}) {
        Engine engine;
        quint64 relayed = 0;
        int deliveries = 0;
        connect(&engine, &Engine::requestsProcessed, &engine, [&](quint64 count) {
            relayed += count;
            ++deliveries;
        });
        Engine::Options options;
        options.relayProcessed = relay;
        engine.start(&root, options);
        QPointer<PortThread> thread = engine.portThreads().first();
        QTRY_VERIFY(thread->processedCount() >= 10);
        engine.stop();
        // End the worker here so that its count is final.
        thread->worker()->stop();
        QVERIFY(thread->worker()->wait(10000));
        const quint64 processed = thread->processedCount();
        QTRY_VERIFY(thread.isNull());
        QTRY_COMPARE(relayed, relay ? processed : 0);
        QVERIFY(quint64(deliveries) <= processed);
    }
    closePorts(&root);
}

void TestEngine::burstOfRequestsArrivesInFewDeliveries_data()
{
    QTest::addColumn<int>("interval");
    QTest::newRow("each turn") << 0;
    QTest::newRow("every 20 ms") << 20;
}

void TestEngine::burstOfRequestsArrivesInFewDeliveries()
{
    // Four threads count 5000 requests each while the receiving loop is not turning:
    // the whole burst arrives in one delivery, then a later request in one more.
    QFETCH(int, interval);
    constexpr int Threads = 4;
    constexpr int PerThread = 5000;
    ProcessedRelay relay;
    relay.setInterval(interval);
    QList<quint64> deliveries;
    connect(&relay, &ProcessedRelay::processed, &relay, [&deliveries](quint64 count) { deliveries.append(count); });
    std::vector<std::thread> counters;
    for (int i = 0; i < Threads; ++i) {
        counters.emplace_back([&relay] {
            for (int j = 0; j < PerThread; ++j)
                relay.add();
        });
    }
    for (std::thread &counter : counters)
        counter.join();
    QCOMPARE(relay.pending(), quint64(Threads * PerThread));
    QVERIFY(deliveries.isEmpty());
    QTRY_COMPARE(deliveries, QList<quint64>{Threads * PerThread});
    relay.add(3);
    QTRY_COMPARE(deliveries, (QList<quint64>{Threads * PerThread, 3}));

    // Counted while deliveries are being made: every request arrives exactly once,
    // in far fewer deliveries than requests, and no more than one per interval.
    deliveries.clear();
    std::atomic<bool> done{false};
    QElapsedTimer elapsed;
    elapsed.start();
    std::thread counter([&relay, &done] {
        for (int j = 0; j < 200000; ++j) {
            relay.add();
            if (j % 1000 == 0)
                std::this_thread::yield();
        }
        done.store(true);
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
    counter.join();
    QTRY_COMPARE(std::accumulate(deliveries.cbegin(), deliveries.cend(), quint64(0)), quint64(200000));
    QVERIFY2(deliveries.size() < 200000, qPrintable(QString::number(deliveries.size())));
    // (Half the interval: a timer may fire a little early.)
    if (interval > 0)
        QVERIFY2(deliveries.size() <= elapsed.elapsed() / (interval / 2) + 2, qPrintable(QString::number(deliveries.size())));
    QCOMPARE(relay.pending(), quint64(0));
}

void TestEngine::liveDeviceKeepsItsRateBesideADeadOne()
{
    // The same live device polled for the same time, alone and with a device on its
    // line that never answers: once that one is set aside, the live device's reads
    // come at the rate they came alone (without it, each period would wait out the
    // dead device's time-out).
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 1 2 3 4 5"),
                                    QStringLiteral("--fault"), QStringLiteral("silence@addr=100")}),
             qPrintable(slave.errorOutput()));
    constexpr int WindowMs = 1500;
    const auto liveReads = [&](bool withDeadDevice, int *reads) {
        QVariantList live;
        for (int i = 0; i < 5; ++i)
            live.append(tag(QStringLiteral("t%1").arg(i), i, QStringLiteral("ReadOnly"), 10));
        QVariantList devices{device(QStringLiteral("Live"), live)};
        if (withDeadDevice)
            devices.append(device(QStringLiteral("Dead"), {tag(QStringLiteral("d"), 100, QStringLiteral("ReadOnly"), 10)},
                                  true, 2));
        Server root;
        QVERIFY(load(&root, {tcpPort(QStringLiteral("P"), slave.tcpPort(), devices, true, 200)}));
        LineLog log;
        Engine engine;
        engine.start(&root, Engine::Options());
        if (withDeadDevice) {
            Tag *dead = tagAt(&root, QStringLiteral("P/Dead/d"));
            QTRY_VERIFY_WITH_TIMEOUT(dead->stateText().contains(QStringLiteral("set aside")), 10000);
            QCOMPARE(dead->quality(), int(Tag::QualityCommFailure));
        } else {
            QTRY_VERIFY(!log.processed().isEmpty());
        }
        const auto count = [&log] { return int(log.processed().filter(QStringLiteral("P/Live/")).size()); };
        const int before = count();
        // The measuring window itself: the run is bounded in time, the reads counted.
        QTest::qWait(WindowMs);
        *reads = count() - before;
        finish(engine, &root);
    };
    int alone = 0;
    int besideDead = 0;
    liveReads(false, &alone);
    liveReads(true, &besideDead);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(alone > 50, qPrintable(QString::number(alone)));
    QVERIFY2(besideDead * 2 > alone,
             qPrintable(QStringLiteral("%1 reads beside the dead device, %2 alone").arg(besideDead).arg(alone)));
}

void TestEngine::silentUnitOnAPymodbusLineIsSetAsideAndComesBack()
{
    // An RTU line to pymodbus, which answers unit 1 and stays silent for unit 2: unit 2
    // is set aside while unit 1 goes on answering; once pymodbus answers unit 2 as well,
    // the probe after the set-aside time brings it back.
    PtyPair pty;
    QVERIFY(pty.start());
    qputenv("POLVANE_SERIAL_PORTS", pty.a().toLocal8Bit());
    PeerProcess slave;
    const auto startSlave = [&](const QStringList &units) {
        QStringList args{PeerProcess::pymodbusSlave(), QStringLiteral("--rtu"), pty.b(),
                         QStringLiteral("--max-seconds"), QStringLiteral("120"), QStringLiteral("--hr"),
                         QStringLiteral("0=7")};
        for (const QString &unit : units)
            args << QStringLiteral("--unit") << unit;
        return slave.start(PeerProcess::python(), args, QStringLiteral("ready"));
    };
    QVERIFY2(startSlave({QStringLiteral("1")}), qPrintable(slave.errorOutput()));

    QVariantMap silent = device(QStringLiteral("Silent"), {tag(QStringLiteral("s"), 0, QStringLiteral("ReadOnly"), 10)},
                                true, 2);
    silent.insert(QStringLiteral("demote_after"), 3);
    silent.insert(QStringLiteral("demote_for_ms"), 1500);
    const QVariantMap line{{QStringLiteral("name"), QStringLiteral("L")},
                           {QStringLiteral("port_type"), QStringLiteral("MODBUS_RTU")},
                           {QStringLiteral("serial_name"), pty.a()},
                           {QStringLiteral("baudrate"), 19200},
                           {QStringLiteral("parity"), QStringLiteral("N")},
                           {QStringLiteral("databits"), 8},
                           {QStringLiteral("stopbits"), 1},
                           {QStringLiteral("response_timeout"), 200},
                           {QStringLiteral("byte_timeout"), 50},
                           {QStringLiteral("enabled"), true},
                           {QStringLiteral("devices"),
                            QVariantList{device(QStringLiteral("Live"),
                                                {tag(QStringLiteral("t"), 0, QStringLiteral("ReadOnly"), 10)}),
                                         silent}}};
    Server root;
    QVERIFY(load(&root, {line}));
    Tag *live = tagAt(&root, QStringLiteral("L/Live/t"));
    Tag *quiet = tagAt(&root, QStringLiteral("L/Silent/s"));
    QVERIFY(live && quiet);
    ValueLog liveValues(live);
    ValueLog quietValues(quiet);
    Engine engine;
    engine.start(&root, Engine::Options());

    QTRY_VERIFY_WITH_TIMEOUT(quiet->stateText().contains(QStringLiteral("set aside")), 10000);
    QCOMPARE(quiet->quality(), int(Tag::QualityCommFailure));
    QVERIFY(quiet->device()->demotionCount() >= 1);
    QTRY_VERIFY(quiet->device()->setAsideRequestCount() > 0);
    const int liveBefore = liveValues.count();
    QTRY_VERIFY_WITH_TIMEOUT(liveValues.count() >= liveBefore + 20, 10000);
    QCOMPARE(liveValues.last(), QVariant(7));
    QTRY_COMPARE(live->quality(), int(Tag::QualityGood));
    QCOMPARE(quietValues.count(), 0);

    slave.stop();
    QVERIFY2(startSlave({QStringLiteral("1"), QStringLiteral("2")}), qPrintable(slave.errorOutput()));
    QTRY_VERIFY_WITH_TIMEOUT(quietValues.count() > 0, 15000);
    QCOMPARE(quietValues.last(), QVariant(7));
    QTRY_COMPARE(quiet->quality(), int(Tag::QualityGood));
    finish(engine, &root);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
