// The worker's queue and loop: priority order, the queue limit and drops, clearing,
// requests that do not fit their tag, the processing-time window, and when a request
// is freed.

#include "enginetestutil.h"

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "engine/processingtimewindow.h"
#include "engine/request.h"
#include "engine/valuebatch.h"
#include "engine/worker.h"
#include "modbus/exchangeinterrupt.h"
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace enginetest;

namespace {

std::atomic<int> s_requestsAlive{0};

// A request that counts how many of its kind are alive.
class CountedRequest : public Request
{
public:
    CountedRequest() { ++s_requestsAlive; }
    ~CountedRequest() override { --s_requestsAlive; }
};

Request *newRequest(Tag *tag, Request::RequestType type)
{
    auto *request = new CountedRequest;
    request->setType(type);
    request->setTag(tag);
    return request;
}

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void processingTimeWindow_data();
    void processingTimeWindow();
    void windowKeepsTheLastThousand();
    void runsHighestPriorityFirst();
    void requestsNotFittingTheTagFailWithoutTouchingIt();
    void queueLimitDropsTheNewRequest();
    void clearQueueDropsAndCounts();
    void requestIsFreedOnlyAfterItRan();
    void directReceiverReadsTheCounters();
    void everyWriteIsAnswered_data();
    void everyWriteIsAnswered();
    void goodReadsAreHeldFailuresAnnouncedInOrder();
    void everyHeldValueArrivesWhenTheWorkerIdles();
    void adjacentReadsShareOneExchange();
    void refusedBlocksTeachWhereToSplit_data();
    void refusedBlocksTeachWhereToSplit();
    void setAsideFollowsTheExchanges_data();
    void setAsideFollowsTheExchanges();
    void deadDeviceIsSetAsideThenProbed();

private:
    // Port "P" on a loopback port nobody listens on, device "D", tags t0.. (read-only).
    void makeTree(int tagCount, const QString &access = QStringLiteral("ReadOnly"), int tcpPort = 1,
                  int responseTimeoutMs = 500);

    std::unique_ptr<Server> m_root;
    QList<Tag *> m_tags;
};

void TestWorker::init()
{
    s_requestsAlive = 0;
}

void TestWorker::cleanup()
{
    m_tags.clear();
    m_root.reset();
}

void TestWorker::makeTree(int tagCount, const QString &access, int tcpPort, int responseTimeoutMs)
{
    m_root = std::make_unique<Server>();
    QVariantList tags;
    for (int i = 0; i < tagCount; ++i)
        tags.append(tag(QStringLiteral("t%1").arg(i), i, access, 1000, i));
    QVERIFY(load(m_root.get(), {enginetest::tcpPort(QStringLiteral("P"), tcpPort, {device(QStringLiteral("D"), tags)},
                                                           true, responseTimeoutMs)}));
    m_tags = m_root->tags();
    QCOMPARE(m_tags.size(), tagCount);
}

void TestWorker::processingTimeWindow_data()
{
    QTest::addColumn<QList<quint64>>("durations");
    QTest::addColumn<quint64>("min");
    QTest::addColumn<quint64>("max");
    QTest::addColumn<quint64>("average");

    QTest::newRow("none") << QList<quint64>{} << quint64(0) << quint64(0) << quint64(0);
    // A duration of 0 counts as "none yet" for min, so the next one replaces it.
    QTest::newRow("zero is replaced") << QList<quint64>{7, 3, 0, 5} << quint64(5) << quint64(7) << quint64(3);
    QTest::newRow("zero last") << QList<quint64>{4, 2, 0} << quint64(0) << quint64(4) << quint64(2);
    QTest::newRow("remainder dropped") << QList<quint64>{1, 2} << quint64(1) << quint64(2) << quint64(1);
    QTest::newRow("all zero") << QList<quint64>{0, 0} << quint64(0) << quint64(0) << quint64(0);
}

void TestWorker::processingTimeWindow()
{
    QFETCH(QList<quint64>, durations);
    ProcessingTimeWindow window;
    for (quint64 d : durations)
        window.add(d);
    QTEST(window.min(), "min");
    QTEST(window.max(), "max");
    QTEST(window.average(), "average");
}

void TestWorker::windowKeepsTheLastThousand()
{
    ProcessingTimeWindow window;
    window.add(5000);
    window.add(1);
    for (int i = 0; i < ProcessingTimeWindow::Capacity; ++i)
        window.add(10);
    // The average covers only the last 1000; min and max the whole run.
    QCOMPARE(window.size(), ProcessingTimeWindow::Capacity);
    QCOMPARE(window.average(), quint64(10));
    QCOMPARE(window.min(), quint64(1));
    QCOMPARE(window.max(), quint64(5000));
}

void TestWorker::runsHighestPriorityFirst()
{
    // Writes on read-only tags return at once without I/O, so the order of the
    // "processing tag" lines is the order the queue hands the requests out.
    const QList<int> priorities{5, 10, 1, 10, 7, 0, 7};
    makeTree(static_cast<int>(priorities.size()));
    LineLog log;
    QHash<QString, int> priorityOfPath;
    Worker worker;
    for (int i = 0; i < priorities.size(); ++i) {
        m_tags[i]->setPriority(priorities[i]);
        priorityOfPath.insert(m_tags[i]->path(), priorities[i]);
        worker.addRequest(newRequest(m_tags[i], Request::Write));
    }
    QCOMPARE(worker.queueLength(), static_cast<int>(priorities.size()));
    worker.start();
    QTRY_COMPARE(log.processed().size(), priorities.size());

    QList<int> order;
    for (const QString &path : log.processed())
        order.append(priorityOfPath.value(path, -1));
    QList<int> expected = priorities;
    std::sort(expected.begin(), expected.end(), std::greater<int>());
    QCOMPARE(order, expected);
    QTRY_COMPARE(s_requestsAlive.load(), 0);
}

void TestWorker::requestsNotFittingTheTagFailWithoutTouchingIt()
{
    makeTree(2, QStringLiteral("ReadOnly"));
    m_tags[1]->setAccess(Tag::WriteOnly);
    LineLog log;
    Worker worker;
    worker.addRequest(newRequest(m_tags[0], Request::Write));
    worker.addRequest(newRequest(m_tags[1], Request::Read));
    worker.start();
    QTRY_COMPARE(worker.processedCount(), quint64(2));
    QCOMPARE(worker.failedCount(), quint64(2));
    QCOMPARE(worker.maxProcessingTime(), quint64(0));
    QTRY_COMPARE(log.count(QStringLiteral("^can't process tag '.*', incompatible access type and request type$")), 2);
    for (Tag *t : std::as_const(m_tags)) {
        QCOMPARE(t->highlight(), int(ServerItem::HighlightNotRun));
        QCOMPARE(t->errorCount(), 0);
    }
    // No exchange was tried: the port was never opened.
    QVERIFY(!m_root->ports().first()->isOpen());
}

void TestWorker::queueLimitDropsTheNewRequest()
{
    makeTree(1);
    {
        Worker worker; // not started: everything stays queued
        // Writes: a tag's second read would be dropped as a duplicate.
        for (int i = 0; i < Worker::QueueLimit; ++i)
            worker.addRequest(newRequest(m_tags[0], Request::Write));
        QCOMPARE(worker.droppedCount(), quint64(0));
        worker.addRequest(newRequest(m_tags[0], Request::Write));
        QCOMPARE(worker.scheduledCount(), quint64(Worker::QueueLimit + 1));
        QCOMPARE(worker.droppedCount(), quint64(1));
        QCOMPARE(worker.queueLength(), Worker::QueueLimit);
        // The dropped one is freed at once, the queued ones are kept.
        QCOMPARE(s_requestsAlive.load(), Worker::QueueLimit);
        QCOMPARE(worker.processedCount(), quint64(0));
    }
    // A worker destroyed with a full queue frees what it held.
    QCOMPARE(s_requestsAlive.load(), 0);
}

void TestWorker::clearQueueDropsAndCounts()
{
    makeTree(1);
    LineLog log;
    Worker worker;
    worker.clearQueue();
    QTRY_COMPARE(log.count(QStringLiteral("^\\*\\*\\* dropping 0 requests$")), 1);
    QCOMPARE(worker.droppedCount(), quint64(0));

    for (int i = 0; i < 3; ++i)
        worker.addRequest(newRequest(m_tags[0], Request::Write));
    worker.clearQueue();
    QTRY_COMPARE(log.count(QStringLiteral("^\\*\\*\\* dropping 3 requests$")), 1);
    QCOMPARE(worker.droppedCount(), quint64(3));
    QCOMPARE(worker.scheduledCount(), quint64(3));
    QCOMPARE(worker.queueLength(), 0);
    QCOMPARE(s_requestsAlive.load(), 0);

    // The surplus wake-ups of the cleared requests are absorbed: the loop runs the
    // next request and nothing else.
    worker.start();
    makeTree(1, QStringLiteral("ReadOnly"));
    worker.addRequest(newRequest(m_tags[0], Request::Write));
    QTRY_COMPARE(worker.processedCount(), quint64(1));
    worker.stop();
    QVERIFY(worker.wait(10000));
    QCOMPARE(worker.processedCount(), quint64(1));
}

void TestWorker::requestIsFreedOnlyAfterItRan()
{
    // A slave that answers late: the exchange is under way while the queue is cleared
    // and the worker told to stop, which cuts the exchange short.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 42"), QStringLiteral("--fault"),
                                    QStringLiteral("delay:1500")}),
             qPrintable(slave.errorOutput()));
    makeTree(1, QStringLiteral("ReadWrite"), slave.tcpPort(), 10000);
    Tag *t = m_tags[0];
    const int highlightBefore = t->highlight();
    LineLog log;
    Worker worker;

    std::atomic<int> destructions{0};
    std::atomic<bool> exchangeEnded{false};
    Request *running = newRequest(t, Request::Read);
    connect(running, &QObject::destroyed, running, [&](QObject *) {
        exchangeEnded = ExchangeInterrupt::cutShort();
        ++destructions;
    }, Qt::DirectConnection);
    Request *waiting = newRequest(t, Request::Read);
    worker.addRequest(running);
    worker.start();
    QTRY_COMPARE(log.processed().size(), 1);
    worker.addRequest(waiting);

    worker.clearQueue();
    worker.stop();
    QVERIFY(worker.wait(10000));
    QCOMPARE(destructions.load(), 1);
    // Freed after its exchange ended, in the worker's thread, never during it.
    QVERIFY(exchangeEnded.load());
    // The cut read left the tag as it was and counts as dropped, as the queued one does.
    QCOMPARE(t->highlight(), highlightBefore);
    QVERIFY(!t->value().isValid());
    QCOMPARE(log.count(QStringLiteral("^error reading")), 0);
    QCOMPARE(worker.processedCount(), quint64(0));
    QCOMPARE(worker.droppedCount(), quint64(2));
    QCOMPARE(s_requestsAlive.load(), 0);
}

void TestWorker::directReceiverReadsTheCounters()
{
    // A receiver in the worker thread (as the port thread's relay is) reads the counters
    // the signal announces: the statistics lock must be free when the signal goes out.
    makeTree(1, QStringLiteral("ReadOnly"));
    Worker worker;
    QMutex seenLock;
    QList<quint64> seen;
    connect(&worker, &Worker::requestProcessed, &worker, [&] {
        const quint64 counts = worker.processedCount() * 10 + worker.failedCount();
        QMutexLocker lock(&seenLock);
        seen.append(counts);
    }, Qt::DirectConnection);
    worker.addRequest(newRequest(m_tags[0], Request::Write));
    worker.addRequest(newRequest(m_tags[0], Request::Write));
    worker.start();
    QTRY_COMPARE(worker.processedCount(), quint64(2));
    worker.stop();
    QVERIFY(worker.wait(10000));
    QMutexLocker lock(&seenLock);
    QCOMPARE(seen, (QList<quint64>{11, 22}));
}

namespace {

// What the client waiting for a write was told.
struct Answers
{
    QMutex mutex;
    QList<QPair<bool, QString>> answers;

    QList<QPair<bool, QString>> taken()
    {
        QMutexLocker lock(&mutex);
        return answers;
    }
};

// A write request whose answer goes to answers; the request holds the only copy of it.
Request *answeredWrite(Tag *tag, const std::shared_ptr<Answers> &answers)
{
    Request *request = newRequest(tag, Request::Write);
    request->setValue(QVariant(int(7)));
    request->setCompletion(WriteCompletion([answers](bool ok, const QString &error) {
        QMutexLocker lock(&answers->mutex);
        answers->answers.append({ok, error});
    }));
    return request;
}

enum WritePath { RefusedByAccess, DeviceUnreachable, QueueFull, QueueCleared, WorkerGone, CutByStop };

} // namespace

void TestWorker::everyWriteIsAnswered_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<QString>("error");   // pattern of the answer's text

    QTest::newRow("refused by the tag's access") << int(RefusedByAccess) << "incompatible access type";
    QTest::newRow("device unreachable") << int(DeviceUnreachable) << "Port/Link error";
    QTest::newRow("queue full") << int(QueueFull) << "not carried out";
    QTest::newRow("queue cleared") << int(QueueCleared) << "not carried out";
    QTest::newRow("worker gone with it queued") << int(WorkerGone) << "not carried out";
    // On a tag whose last exchange was good: the write's own outcome counts.
    QTest::newRow("cut short by a stop") << int(CutByStop) << "polling stopped before the device answered";
}

void TestWorker::everyWriteIsAnswered()
{
    // A client waits for the answer of its write: whatever becomes of the request, the
    // answer comes, once, and says it failed.
    QFETCH(int, path);
    QFETCH(QString, error);
    PeerProcess slave;
    if (path == CutByStop) {
        // Every request after the first is answered late.
        QVERIFY2(startSimulator(slave, {QStringLiteral("--verbose"), QStringLiteral("--fault"), QStringLiteral("delay:0@1"),
                                        QStringLiteral("--fault"), QStringLiteral("delay:3000")}),
                 qPrintable(slave.errorOutput()));
        makeTree(1, QStringLiteral("ReadWrite"), slave.tcpPort(), 10000);
    } else {
        makeTree(1, path == RefusedByAccess ? QStringLiteral("ReadOnly") : QStringLiteral("ReadWrite"));
    }
    Tag *tag = m_tags[0];
    auto answers = std::make_shared<Answers>();
    {
        Worker worker;
        switch (path) {
        case CutByStop: {
            TagExchange::read(tag);
            QCOMPARE(tag->highlight(), int(ServerItem::HighlightGood));
            worker.addRequest(answeredWrite(tag, answers));
            worker.start();
            QString requests;
            // The read, then the write.
            QTRY_COMPARE((requests += slave.errorOutput()).count(QLatin1String("request ")), 2);
            worker.stop();
            QVERIFY(worker.wait(10000));
            QCOMPARE(tag->highlight(), int(ServerItem::HighlightGood));
            break;
        }
        case RefusedByAccess:
        case DeviceUnreachable:
            worker.addRequest(answeredWrite(tag, answers));
            worker.start();
            QTRY_COMPARE(worker.processedCount(), quint64(1));
            break;
        case QueueFull:
            for (int i = 0; i < Worker::QueueLimit; ++i)
                worker.addRequest(newRequest(tag, Request::Write));
            worker.addRequest(answeredWrite(tag, answers));
            QCOMPARE(worker.droppedCount(), quint64(1));
            break;
        case QueueCleared:
            worker.addRequest(answeredWrite(tag, answers));
            worker.clearQueue();
            break;
        case WorkerGone:
            worker.addRequest(answeredWrite(tag, answers));
            break;
        }
        if (path != WorkerGone)
            QCOMPARE(answers->taken().size(), 1);
    }
    const auto taken = answers->taken();
    QCOMPARE(taken.size(), 1);
    QVERIFY(!taken.first().first);
    QVERIFY2(taken.first().second.contains(error), qPrintable(taken.first().second));
    PortLink::of(m_root->ports().first()).close();
}

void TestWorker::goodReadsAreHeldFailuresAnnouncedInOrder()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 42")}), qPrintable(slave.errorOutput()));
    makeTree(1, QStringLiteral("ReadOnly"), slave.tcpPort(), 2000);
    Tag *t = m_tags[0];
    QSignalSpy values(t, &Tag::valueChanged);
    QSignalSpy states(t, &ServerItem::stateChanged);
    ValueBatch batch;
    Tag::setValueSink(&batch);

    // No value before: announced at once.
    QCOMPARE(TagExchange::read(t), QVariant(42));
    QCOMPARE(values.count(), 1);
    QVERIFY(batch.isEmpty());
    // A value follows a value: held, while the tag and its state are already current.
    QCOMPARE(TagExchange::read(t), QVariant(42));
    QCOMPARE(values.count(), 1);
    QCOMPARE(states.count(), 2);
    QCOMPARE(batch.size(), size_t(1));
    QCOMPARE(t->value(), QVariant(42));
    QTRY_VERIFY(batch.isDue());
    // A failed read lets the held value out before its own empty value.
    t->setAddressText(QStringLiteral("nowhere"));
    TagExchange::read(t);
    Tag::setValueSink(nullptr);
    QVERIFY(batch.isEmpty());
    QCOMPARE(values.count(), 3);
    QCOMPARE(values.at(1).at(0), QVariant(42));
    QCOMPARE(values.at(2).at(0), QVariant());
    // The value that comes back after the failure is not held either.
    Tag::setValueSink(&batch);
    t->setAddressText(QStringLiteral("0"));
    QCOMPARE(TagExchange::read(t), QVariant(42));
    Tag::setValueSink(nullptr);
    QCOMPARE(values.count(), 4);
    QVERIFY(batch.isEmpty());
    PortLink::of(m_root->ports().first()).close();
}

void TestWorker::everyHeldValueArrivesWhenTheWorkerIdles()
{
    // Reads back to back on loopback are announced in batches; the last batch goes
    // out when the queue runs empty, not with the next request.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 7")}), qPrintable(slave.errorOutput()));
    constexpr int Reads = 300;
    // One read per tag (a tag's reads are queued once); no two tags share a
    // priority, so every read is an exchange of its own.
    makeTree(Reads, QStringLiteral("ReadOnly"), slave.tcpPort(), 2000);
    QList<QVariant> arrived;
    QList<QThread *> emittedIn;
    QMutex emittedLock;
    for (Tag *t : std::as_const(m_tags)) {
        connect(t, &Tag::valueChanged, this, [&arrived](const QVariant &value) { arrived.append(value); });
        connect(t, &Tag::valueChanged, this, [&](const QVariant &) {
            QMutexLocker lock(&emittedLock);
            emittedIn.append(QThread::currentThread());
        }, Qt::DirectConnection);
    }
    Worker worker;
    for (int i = 0; i < Reads; ++i)
        worker.addRequest(newRequest(m_tags[i], Request::Read));
    worker.start();
    QTRY_COMPARE(arrived.size(), Reads);
    QCOMPARE(worker.processedCount(), quint64(Reads));
    // t0 holds 7, the others 0; no read failed.
    QCOMPARE(std::count_if(arrived.cbegin(), arrived.cend(), [](const QVariant &v) { return v.toInt() == 7; }),
             1);
    QCOMPARE(arrived.count(QVariant()), 0);
    worker.stop();
    QVERIFY(worker.wait(10000));
    QMutexLocker lock(&emittedLock);
    // Emitted in the worker's thread, batch or not.
    QCOMPARE(emittedIn.count(&worker), Reads);
    PortLink::of(m_root->ports().first()).close();
}

void TestWorker::setAsideFollowsTheExchanges_data()
{
    // Exchanges as "state@ms" (1 good, 2 exception or damaged reply, 4 port not open,
    // 5 time-out); after each, whether the device is set aside at that moment and at
    // the given later times ("-": not set aside then).
    QTest::addColumn<int>("demoteAfter");
    QTest::addColumn<QStringList>("exchanges");
    QTest::addColumn<QStringList>("setAside");   // per exchange: "" or "now ... until"
    QTest::addColumn<int>("demotions");

    QTest::newRow("three time-outs in a row")
        << 3 << QStringList{"5@0", "5@10", "5@20", "5@1019"}
        << QStringList{"", "", "20 1019 -1020", "1019 2018 -2019"} << 2;
    QTest::newRow("an answer breaks the run")
        << 3 << QStringList{"5@0", "5@10", "1@20", "5@30", "2@40", "5@50", "5@60"}
        << QStringList{"", "", "", "", "", "", ""} << 0;
    QTest::newRow("a port that does not open neither counts nor breaks")
        << 2 << QStringList{"5@0", "4@10", "5@20"} << QStringList{"", "", "20 -1020"} << 1;
    QTest::newRow("the probe's answer brings it back")
        << 1 << QStringList{"5@0", "2@1000", "5@1001"} << QStringList{"0 999", "-1000", "1001 2000"} << 2;
    QTest::newRow("demote after 0: never")
        << 0 << QStringList{"5@0", "5@10", "5@20", "5@30"} << QStringList{"", "", "", ""} << 0;
}

void TestWorker::setAsideFollowsTheExchanges()
{
    QFETCH(int, demoteAfter);
    QFETCH(QStringList, exchanges);
    QFETCH(QStringList, setAside);
    QFETCH(int, demotions);
    makeTree(1);
    Device *device = m_tags[0]->device();
    device->setDemoteAfter(demoteAfter);
    device->setDemoteForMs(1000);
    for (int i = 0; i < exchanges.size(); ++i) {
        const QStringList parts = exchanges[i].split(QLatin1Char('@'));
        const qint64 now = parts[1].toLongLong();
        device->noteExchange(parts[0].toInt(), now);
        const QStringList checks = setAside[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (checks.isEmpty())
            QVERIFY2(!device->isSetAside(now), qPrintable(exchanges[i]));
        for (const QString &check : checks) {
            const bool expected = !check.startsWith(QLatin1Char('-'));
            QVERIFY2(device->isSetAside(qAbs(check.toLongLong())) == expected,
                     qPrintable(exchanges[i] + QStringLiteral(", at ") + check));
        }
    }
    QCOMPARE(device->demotionCount(), quint64(demotions));
    device->resetSetAside();
    QCOMPARE(device->demotionCount(), quint64(0));
    QVERIFY(!device->isSetAside(0));
}

namespace {

// The requests a polvane-sim run with --verbose has received so far, by their lines.
struct SimRequests
{
    PeerProcess *slave = nullptr;
    QString seen;
    int count()
    {
        seen += slave->errorOutput();
        return static_cast<int>(seen.count(QStringLiteral("request ")));
    }
};

int txLines(const QSignalSpy &lines)
{
    int count = 0;
    for (const QList<QVariant> &line : lines)
        count += line.at(0).toString().contains(QStringLiteral(" TX(")) ? 1 : 0;
    return count;
}

} // namespace

void TestWorker::deadDeviceIsSetAsideThenProbed()
{
    // The first four requests go unanswered, then the slave answers again.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--verbose"), QStringLiteral("--set"), QStringLiteral("hr 0 = 42"),
                                    QStringLiteral("--fault"), QStringLiteral("silence@1"), QStringLiteral("--fault"),
                                    QStringLiteral("silence@2"), QStringLiteral("--fault"), QStringLiteral("silence@3"),
                                    QStringLiteral("--fault"), QStringLiteral("silence@4")}),
             qPrintable(slave.errorOutput()));
    makeTree(1, QStringLiteral("ReadWrite"), slave.tcpPort(), 100);
    Tag *t = m_tags[0];
    Device *device = t->device();
    QCOMPARE(device->demoteAfter(), Device::DefaultDemoteAfter);
    device->setDemoteForMs(1500);
    SimRequests sim{&slave, {}};
    QSignalSpy lines(t, &Tag::modbusMessage);
    Worker worker;
    worker.start();
    quint64 offered = 0;
    const auto readOnce = [&] {
        worker.addRequest(newRequest(t, Request::Read));
        ++offered;
        QTRY_COMPARE_WITH_TIMEOUT(worker.processedCount(), offered, 10000);
    };

    // Three time-outs in a row set the device aside.
    for (int i = 0; i < 3; ++i) {
        readOnce();
        QCOMPARE(t->state(), int(ServerItem::StateTimeout));
        QCOMPARE(t->stateText(), QStringLiteral("Timeout error"));
    }
    QCOMPARE(device->demotionCount(), quint64(1));
    QTRY_COMPARE(sim.count(), 3);
    const int sent = txLines(lines);
    QCOMPARE(sent, 3);

    // Meanwhile its reads are answered without an exchange, and a write is refused.
    readOnce();
    QCOMPARE(t->state(), int(ServerItem::StateTimeout));
    QVERIFY2(t->stateText().contains(QStringLiteral("set aside")), qPrintable(t->stateText()));
    QVERIFY(!t->value().isValid());
    QCOMPARE(Tag::qualityOfState(t->state()), int(Tag::QualityCommFailure));
    auto answers = std::make_shared<Answers>();
    worker.addRequest(answeredWrite(t, answers));
    ++offered;
    QTRY_COMPARE(worker.processedCount(), offered);
    const auto taken = answers->taken();
    QCOMPARE(taken.size(), 1);
    QVERIFY(!taken.first().first);
    QVERIFY2(taken.first().second.contains(QStringLiteral("set aside")), qPrintable(taken.first().second));
    QVERIFY(!t->value().isValid());
    QCOMPARE(txLines(lines), sent);
    QCOMPARE(device->setAsideRequestCount(), quint64(2));
    QCOMPARE(worker.failedCount(), offered);

    // Once the time is up, one request probes it: unanswered, it is set aside again...
    // Reads are offered one after another until the slave sees one.
    const auto readUntilSent = [&](int requests) {
        QTRY_VERIFY_WITH_TIMEOUT((worker.processedCount() == offered ? (readOnce(), true) : true)
                                     && sim.count() >= requests,
                                 10000);
    };
    readUntilSent(4);
    QTRY_COMPARE(device->demotionCount(), quint64(2));
    QTRY_COMPARE(worker.processedCount(), offered);
    readOnce();
    QVERIFY(t->stateText().contains(QStringLiteral("set aside")));
    QCOMPARE(sim.count(), 4);

    // ...answered, it is back at once and its next read goes out too.
    readUntilSent(5);
    QTRY_COMPARE(worker.processedCount(), offered);
    QCOMPARE(t->state(), int(ServerItem::StateOk));
    QCOMPARE(t->value(), QVariant(42));
    // The slave's count follows its output, which may lag: it has seen every request
    // the tag sent so far (the loop above may have sent one more than the fifth).
    QTRY_COMPARE(sim.count(), txLines(lines));
    const int before = sim.count();
    readOnce();
    QTRY_COMPARE(sim.count(), before + 1);
    QCOMPARE(t->state(), int(ServerItem::StateOk));
    QCOMPARE(device->demotionCount(), quint64(2));
    worker.stop();
    QVERIFY(worker.wait(10000));
    PortLink::of(m_root->ports().first()).close();
}

namespace {

// The hexadecimal frame of a traffic line, without its time.
QString frameOf(const QString &line)
{
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    return colon < 0 ? QString() : line.mid(colon + 2);
}

// The frames a tag sent and received, from its traffic lines.
QStringList sentFrames(const QSignalSpy &lines)
{
    QStringList frames;
    for (const QList<QVariant> &line : lines) {
        const QString text = line.at(0).toString();
        if (text.contains(QStringLiteral(" TX")))
            frames.append(frameOf(text));
    }
    return frames;
}

} // namespace

void TestWorker::adjacentReadsShareOneExchange()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 10 11 12 13 14 15 16")}),
             qPrintable(slave.errorOutput()));
    m_root = std::make_unique<Server>();
    QVariantList tags;
    for (int i = 0; i < 4; ++i)
        tags.append(tag(QStringLiteral("a%1").arg(i), i, QStringLiteral("ReadWrite"), 1000, 5));
    tags.append(tag(QStringLiteral("wide"), 4, QStringLiteral("ReadOnly"), 1000, 5, true, QStringLiteral("int32")));
    tags.append(tag(QStringLiteral("low"), 6, QStringLiteral("ReadOnly"), 1000, 1));
    QVERIFY(load(m_root.get(), {tcpPort(QStringLiteral("P"), slave.tcpPort(), {device(QStringLiteral("D"), tags)},
                                        true, 2000)}));
    m_tags = m_root->tags();
    std::vector<std::unique_ptr<QSignalSpy>> lines;
    for (Tag *t : std::as_const(m_tags))
        lines.push_back(std::make_unique<QSignalSpy>(t, &Tag::modbusMessage));

    Worker worker;
    // a0 first, then a write of the same priority: nothing may join a0 from behind
    // the write, and the write may not wait for a block.
    worker.addRequest(newRequest(m_tags[0], Request::Read));
    Request *write = newRequest(m_tags[3], Request::Write);
    write->setValue(99);
    worker.addRequest(write);
    for (Tag *t : std::as_const(m_tags).mid(1))
        worker.addRequest(newRequest(t, Request::Read));
    // A tag already waiting is not queued again.
    worker.addRequest(newRequest(m_tags[2], Request::Read));
    QCOMPARE(worker.queueLength(), 7);
    QCOMPARE(worker.droppedCount(), quint64(1));
    QCOMPARE(worker.scheduledCount(), quint64(8));

    worker.start();
    QTRY_COMPARE(worker.processedCount(), quint64(7));
    QCOMPARE(worker.failedCount(), quint64(0));
    const QVariantList expected{10, 11, 12, 99, (14 << 16) | 15, 16};
    for (int i = 0; i < m_tags.size(); ++i) {
        QCOMPARE(m_tags[i]->value(), expected[i]);
        QCOMPARE(m_tags[i]->state(), int(ServerItem::StateOk));
        QVERIFY(m_tags[i]->timeStamp().isValid());
    }
    // Function 3 requests (TCP: seven header bytes first): a0 alone, the write, one
    // read of a1 to wide's second register told to each of its tags, low alone (it
    // has a lower priority).
    const QString alone = QStringLiteral("03 00 00 00 01");
    const QString block = QStringLiteral("03 00 01 00 05");
    QCOMPARE(sentFrames(*lines[0]).size(), 1);
    QVERIFY2(sentFrames(*lines[0]).first().endsWith(alone), qPrintable(sentFrames(*lines[0]).first()));
    QString shared;
    for (int i = 1; i <= 4; ++i) {
        const QStringList frames = sentFrames(*lines[i]);
        QVERIFY(!frames.isEmpty());
        QVERIFY2(frames.last().endsWith(block), qPrintable(frames.last()));
        if (i == 1)
            shared = frames.last();
        // The same frame: one exchange, not four with the same content.
        QCOMPARE(frames.last(), shared);
        QCOMPARE(lines[i]->last().at(0).toString().contains(QStringLiteral(" RX")), true);
    }
    QVERIFY(sentFrames(*lines[5]).first().endsWith(QStringLiteral("03 00 06 00 01")));
    worker.stop();
    QVERIFY(worker.wait(10000));
    PortLink::of(m_root->ports().first()).close();
}

void TestWorker::refusedBlocksTeachWhereToSplit_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<int>>("boundaries");
    QTest::addColumn<int>("firstState"); // of t0, in both rounds
    QTest::addColumn<int>("largest");    // block answered in the second round

    QTest::newRow("block refused, tags answer alone")
        << "exception:2@1" << QList<int>{2} << int(ServerItem::StateOk) << 2;
    QTest::newRow("illegal value for the block") << "exception:3@1" << QList<int>{2} << int(ServerItem::StateOk) << 2;
    QTest::newRow("no answer to the block") << "silence@1" << QList<int>{2} << int(ServerItem::StateOk) << 2;
    QTest::newRow("one tag refused alone too")
        << "exception:2@addr=0" << QList<int>{0, 1} << int(ServerItem::StateModbusError) << 3;
}

void TestWorker::refusedBlocksTeachWhereToSplit()
{
    QFETCH(QString, fault);
    QFETCH(QList<int>, boundaries);
    QFETCH(int, firstState);
    QFETCH(int, largest);
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 20 21 22 23"),
                                    QStringLiteral("--fault"), fault}),
             qPrintable(slave.errorOutput()));
    m_root = std::make_unique<Server>();
    QVariantList tags;
    for (int i = 0; i < 4; ++i)
        tags.append(tag(QStringLiteral("t%1").arg(i), i, QStringLiteral("ReadOnly"), 1000, 0));
    QVERIFY(load(m_root.get(), {tcpPort(QStringLiteral("P"), slave.tcpPort(), {device(QStringLiteral("D"), tags)},
                                        true, 300)}));
    m_tags = m_root->tags();
    Device *dev = m_tags.first()->device();
    LineLog log(DebugQt::LevelWarn);
    const QString learned = QStringLiteral("device 'P/D' refused a read of");

    for (int round = 1; round <= 2; ++round) {
        // Queued before the worker starts: a running worker could take the first
        // read before the others are there to join it.
        Worker worker;
        for (Tag *t : std::as_const(m_tags))
            worker.addRequest(newRequest(t, Request::Read));
        worker.start();
        QTRY_COMPARE(worker.processedCount(), quint64(4));
        QCOMPARE(m_tags[0]->state(), firstState);
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(m_tags[i]->state(), int(ServerItem::StateOk));
            QCOMPARE(m_tags[i]->value(), QVariant(20 + i));
        }
        const Device::BlockLimits limits = dev->blockLimits(3);
        QCOMPARE(QList<int>(limits.boundaries.begin(), limits.boundaries.end()), boundaries);
        if (round == 2)
            QCOMPARE(limits.largestAnswered, largest);
        worker.stop();
        QVERIFY(worker.wait(10000));
    }
    // Learned once, said once.
    QTRY_COMPARE(log.count(learned), 1);
    PortLink::of(m_root->ports().first()).close();
}

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
