// State fields and tag values shared between worker threads and the user
// interface: real concurrent writers and readers, run under ThreadSanitizer.

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int Rounds = 20000;

struct Tree
{
    Server root;
    Port *port = nullptr;
    Device *device = nullptr;
    QList<Tag *> tags;

    Tree()
    {
        port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
        device = static_cast<Device *>(port->addChild(QStringLiteral("D"), -1));
        for (int i = 0; i < 4; ++i)
            tags.append(static_cast<Tag *>(device->addChild(QStringLiteral("T%1").arg(i), -1)));
    }
};

} // namespace

class TestItemConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void stateWrittenByWorkersReadByInterface();
    void valueWrittenAndReadConcurrently();
    void writeRequestKeepsClientValueAgainstPolls();
};

void TestItemConcurrency::stateWrittenByWorkersReadByInterface()
{
    Tree tree;
    // From here on every code is shown with its own text.
    tree.root.resetState();
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};

    // Each writer always sets a code together with its own text, so a reader
    // that ever sees a code with another code's text saw a torn state.
    auto writer = [&](int code) {
        const QString text = tree.root.stateString(code, 0);
        for (int i = 0; i < Rounds; ++i) {
            for (Tag *tag : std::as_const(tree.tags))
                tag->setState(code, text);
            tree.device->setState(code, text);
            tree.device->setResponseTime(i);
            tree.device->setRawData(QByteArray::number(i));
        }
    };
    auto reader = [&]() {
        while (!stop.load()) {
            for (Tag *tag : std::as_const(tree.tags)) {
                const ServerItem::StateInfo info = tag->stateInfo();
                if (info.stateText != tree.root.stateString(info.state, 0))
                    ++inconsistent;
                if ((info.state == ServerItem::StateOk) != (info.highlight == ServerItem::HighlightGood)
                    && info.highlight != ServerItem::HighlightNotRun)
                    ++inconsistent;
                (void)tag->quality();
                (void)tag->errorCount();
            }
            (void)tree.device->rawData();
            (void)tree.device->responseTime();
        }
    };

    std::thread interface(reader);
    std::thread resetter([&]() {
        while (!stop.load())
            tree.port->resetState();
    });
    std::vector<std::thread> workers;
    workers.emplace_back(writer, ServerItem::StateOk);
    workers.emplace_back(writer, ServerItem::StateTimeout);
    workers.emplace_back(writer, ServerItem::StatePortError);
    for (std::thread &t : workers)
        t.join();
    stop = true;
    interface.join();
    resetter.join();

    QCOMPARE(inconsistent.load(), 0);
    // Errors are counted by every failed call; resets may have cleared some.
    for (Tag *tag : std::as_const(tree.tags))
        QVERIFY(tag->errorCount() <= 2 * Rounds);
}

void TestItemConcurrency::valueWrittenAndReadConcurrently()
{
    Tree tree;
    Tag *tag = tree.tags.first();
    std::atomic<bool> stop{false};
    std::atomic<int> badValues{0};

    std::thread worker([&]() {
        for (int i = 1; i <= Rounds; ++i) {
            tag->setValue(i);
            tag->setRawData(QByteArray::number(i));
            tag->setResponseTime(i);
            emit tag->modbusMessage(QStringLiteral("line %1").arg(i));
        }
        tag->setValue(QVariant());
    });
    std::thread interface([&]() {
        int last = 0;
        while (!stop.load()) {
            const QVariant v = tag->value();
            const QDateTime stamp = tag->timeStamp();
            (void)tag->rawData();
            (void)tag->messageLines();
            if (v.isValid()) {
                // Values only grow; a valid value always has a time stamp.
                if (v.toInt() < last || !stamp.isValid())
                    ++badValues;
                last = v.toInt();
            }
        }
    });
    worker.join();
    stop = true;
    interface.join();
    QCOMPARE(badValues.load(), 0);
    QVERIFY(!tag->value().isValid());
    QVERIFY(tag->timeStamp().isValid());
    // The worker's lines are appended in the tag's own thread.
    QTRY_COMPARE(tag->messageLines().size(), qMin(Rounds, tag->messageLineLimit()));
    QCOMPARE(tag->messageLines().constLast(), QStringLiteral("line %1").arg(Rounds));
}

void TestItemConcurrency::writeRequestKeepsClientValueAgainstPolls()
{
    Tree tree;
    Tag *tag = tree.tags.first();
    std::mutex lock;
    QList<int> requested;
    QObject scheduler;
    // As the scheduler will: take the value the request carries.
    connect(tag, &Tag::writeRequest, &scheduler,
            [&](const QVariant &value) {
                const std::lock_guard<std::mutex> guard(lock);
                requested.append(value.toInt());
            },
            Qt::DirectConnection);

    // Client writes (negative values) race with polls (positive values) of the
    // same tag; every client value must reach the request unchanged.
    std::atomic<bool> stop{false};
    std::thread poller([&]() {
        for (int i = 1; !stop.load(); ++i)
            tag->setValue(i);
    });
    std::thread client([&]() {
        for (int i = 1; i <= Rounds; ++i)
            tag->setValueAndRequestWrite(-i);
    });
    client.join();
    stop = true;
    poller.join();

    const std::lock_guard<std::mutex> guard(lock);
    QCOMPARE(requested.size(), Rounds);
    for (int i = 0; i < Rounds; ++i)
        QCOMPARE(requested.at(i), -(i + 1));
}

QTEST_GUILESS_MAIN(TestItemConcurrency)
#include "tst_itemconcurrency.moc"
