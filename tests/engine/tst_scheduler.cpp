// The scheduler: period groups and their timers, what a tick offers and in which
// order it runs (equal priorities first come, first served), clear_queue,
// how tags' write requests become write requests, and where a write lands in the
// queue among waiting reads.
//
// The scheduler runs in the test thread here, with a worker that is not started, so
// that what the ticks offered stays in the queue to be looked at.

#include "enginetestutil.h"

#include "config/server.h"
#include "config/tag.h"
#include "engine/request.h"
#include "engine/scheduler.h"
#include "engine/worker.h"

#include <QtTest>

#include <memory>

using namespace enginetest;

class TestScheduler : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { m_root.reset(); }
    void groupsTagsByPeriod();
    void tickOffersEnabledReadableTags_data();
    void tickOffersEnabledReadableTags();
    void clearQueueOnTick_data();
    void clearQueueOnTick();
    void periodZeroRefillsWhenTheQueueRunsEmpty();
    void writeRequestsOfWritableTagsOnly();
    void writeOvertakesQueuedReadsOfLowerPriority();

private:
    QList<Tag *> makeTags(const QVariantList &tags);

    std::unique_ptr<Server> m_root;
};

QList<Tag *> TestScheduler::makeTags(const QVariantList &tags)
{
    m_root = std::make_unique<Server>();
    // Nobody listens on port 1: a request that reached the link would fail, but none
    // of these tests lets one execute.
    if (!load(m_root.get(), {tcpPort(QStringLiteral("P"), 1, {device(QStringLiteral("D"), tags)})}))
        return {};
    return m_root->tags();
}

void TestScheduler::groupsTagsByPeriod()
{
    const QList<Tag *> tags = makeTags({tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 1000),
                                        tag(QStringLiteral("b"), 1, QStringLiteral("ReadOnly"), 500),
                                        tag(QStringLiteral("c"), 2, QStringLiteral("ReadOnly"), 1000)});
    QCOMPARE(tags.size(), 3);
    Worker worker;
    Scheduler scheduler(&worker);
    for (Tag *t : tags)
        scheduler.addTag(t);

    const std::map<int, QList<Tag *>> expected{{500, {tags[1]}}, {1000, {tags[0], tags[2]}}};
    QVERIFY(scheduler.periodGroups() == expected);
    QCOMPARE(scheduler.timerCount(), 0);
    scheduler.start();
    QCOMPARE(scheduler.timerCount(), 2);
    // A tag of a new period added while running gets its timer at once.
    auto *late = qobject_cast<Tag *>(tags[0]->parentItem()->addChild(QStringLiteral("d"), -1));
    QVERIFY(late);
    late->setPeriod(250);
    scheduler.addTag(late);
    QCOMPARE(scheduler.timerCount(), 3);
    scheduler.stop();
    QCOMPARE(scheduler.timerCount(), 0);
    QCOMPARE(scheduler.periodGroups().size(), size_t(3));
    scheduler.start();
    QCOMPARE(scheduler.timerCount(), 3);
    scheduler.clear();
    QCOMPARE(scheduler.timerCount(), 0);
    QVERIFY(scheduler.periodGroups().empty());
}

void TestScheduler::tickOffersEnabledReadableTags_data()
{
    QTest::addColumn<bool>("reversed");
    QTest::newRow("added a first") << false;
    QTest::newRow("added d first") << true;
}

void TestScheduler::tickOffersEnabledReadableTags()
{
    QFETCH(bool, reversed);
    // One group: a read-write tag, one disabled after it was added, a write-only one
    // and a read-only one, all of equal priority.
    const QList<Tag *> tags = makeTags({tag(QStringLiteral("a"), 0, QStringLiteral("ReadWrite"), 20, 20),
                                        tag(QStringLiteral("b"), 1, QStringLiteral("ReadWrite"), 20, 20),
                                        tag(QStringLiteral("c"), 2, QStringLiteral("WriteOnly"), 20, 20),
                                        tag(QStringLiteral("d"), 3, QStringLiteral("ReadOnly"), 20, 20)});
    QCOMPARE(tags.size(), 4);
    LineLog log;
    Worker worker;
    Scheduler scheduler(&worker);
    // With clear_queue on, the queue holds exactly the requests of the last tick.
    scheduler.setClearQueue(true);
    QList<Tag *> order = tags;
    if (reversed)
        std::reverse(order.begin(), order.end());
    for (Tag *t : std::as_const(order))
        scheduler.addTag(t);
    tags[1]->setEnabled(false, false);

    scheduler.start();
    QTRY_VERIFY(worker.scheduledCount() >= 4);
    scheduler.stop();
    QCOMPARE(worker.scheduledCount() % 2, quint64(0));
    // Reads of a and d only, each with its tag's priority, in the order offered.
    const QList<Worker::QueuedRequest> queued = worker.queuedRequests();
    QCOMPARE(queued.size(), 2);
    QList<Tag *> queuedTags;
    for (const Worker::QueuedRequest &request : queued) {
        QCOMPARE(request.type, Request::Read);
        QCOMPARE(request.priority, 20);
        queuedTags.append(request.tag);
    }
    QCOMPARE(queuedTags, reversed ? (QList<Tag *>{tags[3], tags[0]}) : (QList<Tag *>{tags[0], tags[3]}));

    // Make the queued reads fail at once, without I/O, then let the worker run them.
    tags[0]->setAccess(Tag::WriteOnly);
    tags[3]->setAccess(Tag::WriteOnly);
    log.clear();
    worker.start();
    QTRY_COMPARE(worker.processedCount(), quint64(2));
    const QStringList expected = reversed ? QStringList{tags[3]->path(), tags[0]->path()}
                                          : QStringList{tags[0]->path(), tags[3]->path()};
    QTRY_COMPARE(log.processed(), expected);
}

void TestScheduler::clearQueueOnTick_data()
{
    QTest::addColumn<bool>("clearQueue");
    QTest::newRow("clear_queue on") << true;
    QTest::newRow("clear_queue off") << false;
}

void TestScheduler::clearQueueOnTick()
{
    QFETCH(bool, clearQueue);
    // A port too slow for its load: the worker never runs.
    const QList<Tag *> tags = makeTags({tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 5),
                                        tag(QStringLiteral("b"), 1, QStringLiteral("ReadOnly"), 5),
                                        tag(QStringLiteral("c"), 2, QStringLiteral("ReadOnly"), 5)});
    LineLog log;
    Worker worker;
    Scheduler scheduler(&worker);
    scheduler.setClearQueue(clearQueue);
    for (Tag *t : tags)
        scheduler.addTag(t);
    scheduler.start();
    QTRY_VERIFY(worker.scheduledCount() >= 9);
    scheduler.stop();

    const quint64 scheduled = worker.scheduledCount();
    QCOMPARE(scheduled % 3, quint64(0));
    const quint64 ticks = scheduled / 3;
    if (clearQueue) {
        QCOMPARE(worker.queueLength(), 3);
        QCOMPARE(worker.droppedCount(), scheduled - 3);
        // Every tick logs its clearing, the first one with nothing to drop.
        QTRY_COMPARE(log.count(QStringLiteral("^\\*\\*\\* dropping 3 requests$")), int(ticks - 1));
        QCOMPARE(log.count(QStringLiteral("^\\*\\*\\* dropping 0 requests$")), 1);
    } else {
        // No backlog either: a tag whose read still waits is not queued again.
        QCOMPARE(worker.queueLength(), 3);
        QCOMPARE(worker.droppedCount(), scheduled - 3);
        QCOMPARE(log.count(QStringLiteral("^\\*\\*\\* dropping")), 0);
    }
    QCOMPARE(log.count(QStringLiteral("^###processing tags with 5 period###$")), int(ticks));
}

void TestScheduler::periodZeroRefillsWhenTheQueueRunsEmpty()
{
    const QList<Tag *> tags = makeTags({tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 0),
                                        tag(QStringLiteral("b"), 1, QStringLiteral("ReadOnly"), 0),
                                        tag(QStringLiteral("slow"), 2, QStringLiteral("ReadOnly"), 3600000)});
    Worker worker; // not started: the queue only empties when the test clears it
    Scheduler scheduler(&worker);
    for (Tag *t : tags)
        scheduler.addTag(t);
    scheduler.start();
    // No timer for period 0: its tags are offered at once, then not again while
    // their requests wait, however often the port thread's loop runs.
    QCOMPARE(scheduler.timerCount(), 1);
    QCOMPARE(worker.scheduledCount(), quint64(2));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(worker.scheduledCount(), quint64(2));

    worker.clearQueue();
    QTRY_COMPARE(worker.scheduledCount(), quint64(4));
    QCOMPARE(worker.queueLength(), 2);
    QCOMPARE(worker.droppedCount(), quint64(2));

    scheduler.stop();
    worker.clearQueue();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(worker.scheduledCount(), quint64(4));
}

void TestScheduler::writeRequestsOfWritableTagsOnly()
{
    const QList<Tag *> tags = makeTags({tag(QStringLiteral("w"), 0, QStringLiteral("WriteOnly"), 3600000, 3),
                                        tag(QStringLiteral("rw"), 1, QStringLiteral("ReadWrite"), 3600000, 7),
                                        tag(QStringLiteral("r"), 2, QStringLiteral("ReadOnly"), 3600000, 9)});
    Worker worker;
    Scheduler scheduler(&worker);
    for (Tag *t : tags)
        scheduler.addTag(t);

    // Not connected before start.
    tags[0]->setValueAndRequestWrite(1);
    QCOMPARE(worker.scheduledCount(), quint64(0));

    scheduler.start();
    tags[0]->setValueAndRequestWrite(2);
    tags[1]->setValueAndRequestWrite(3);
    tags[2]->setValueAndRequestWrite(4);
    QCOMPARE(worker.scheduledCount(), quint64(2));
    // Writes of exactly the stored values, each with its tag's priority: the
    // higher one first.
    const QList<Worker::QueuedRequest> queued = worker.queuedRequests();
    QCOMPARE(queued.size(), 2);
    QCOMPARE(queued[0].type, Request::Write);
    QCOMPARE(queued[0].tag, tags[1]);
    QCOMPARE(queued[0].value, QVariant(3));
    QCOMPARE(queued[0].priority, 7);
    QCOMPARE(queued[1].type, Request::Write);
    QCOMPARE(queued[1].tag, tags[0]);
    QCOMPARE(queued[1].value, QVariant(2));
    QCOMPARE(queued[1].priority, 3);

    scheduler.stop();
    tags[0]->setValueAndRequestWrite(5);
    tags[1]->setValueAndRequestWrite(6);
    QCOMPARE(worker.scheduledCount(), quint64(2));
}

void TestScheduler::writeOvertakesQueuedReadsOfLowerPriority()
{
    // Reads of priority 1 wait (polled back to back, period 0); then a client
    // writes a tag of priority 5.
    const QList<Tag *> tags = makeTags({tag(QStringLiteral("r1"), 0, QStringLiteral("ReadOnly"), 0, 1),
                                        tag(QStringLiteral("r2"), 1, QStringLiteral("ReadOnly"), 0, 1),
                                        tag(QStringLiteral("r3"), 2, QStringLiteral("ReadOnly"), 0, 1),
                                        tag(QStringLiteral("w"), 3, QStringLiteral("WriteOnly"), 3600000, 5)});
    LineLog log;
    Worker worker;
    Scheduler scheduler(&worker);
    for (Tag *t : tags)
        scheduler.addTag(t);
    scheduler.start();
    QCOMPARE(worker.queueLength(), 3);
    tags[3]->setValueAndRequestWrite(42);
    QCOMPARE(worker.queueLength(), 4);
    scheduler.stop();
    const QList<Worker::QueuedRequest> queued = worker.queuedRequests();
    QCOMPARE(queued.first().type, Request::Write);
    QCOMPARE(queued.first().tag, tags[3]);

    // Nobody listens on the port: every exchange fails at once, in queue order:
    // the write, then the reads of equal priority in the order they were offered.
    log.clear();
    worker.start();
    QTRY_COMPARE(worker.processedCount(), quint64(4));
    QTRY_COMPARE(log.processed(), (QStringList{tags[3]->path(), tags[0]->path(), tags[1]->path(), tags[2]->path()}));
}

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
