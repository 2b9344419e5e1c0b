// The statistics report: time line, headers, the engine block of each port with its
// dotted labels and closing empty line, and the error blocks that leave out disabled devices and tags.

#include "enginetestutil.h"

#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "engine/portthread.h"
#include "engine/request.h"
#include "engine/statistics.h"
#include "engine/worker.h"

#include <QDateTime>
#include <QtTest>

using namespace enginetest;

class TestStatistics : public QObject
{
    Q_OBJECT

private slots:
    void padded_data();
    void padded();
    void reportOfNoPorts();
    void reportOfTwoPorts();
};

void TestStatistics::padded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short") << QStringLiteral("ab") << 5 << QStringLiteral("ab...");
    QTest::newRow("exact") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
    QTest::newRow("longer, not cut") << QStringLiteral("abcdefg") << 5 << QStringLiteral("abcdefg");
}

void TestStatistics::padded()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QTEST(Statistics::padded(text, width), "expected");
}

void TestStatistics::reportOfNoPorts()
{
    const QDateTime now(QDate(2013, 5, 17), QTime(8, 15, 3, 42));
    QCOMPARE(Statistics::report(now, {}),
             QStringLiteral("Time: 13.05.17T08:15:03.042\n"
                            "-------------------Engine statistics--------------------\n"
                            "-------------------Errors statistics--------------------\n"));
}

void TestStatistics::reportOfTwoPorts()
{
    const QString longName = QStringLiteral("A_device_name_that_is_longer_than_its_field_of_42");
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("Line1"), 1,
                                 {device(QStringLiteral("Meter"), {tag(QStringLiteral("flow"), 0, QStringLiteral("ReadOnly")),
                                                                   tag(QStringLiteral("spare"), 1, QStringLiteral("ReadOnly"),
                                                                       0, 0, false)}),
                                  device(QStringLiteral("Old"), {tag(QStringLiteral("x"), 2)}, false)}),
                         tcpPort(QStringLiteral("L2"), 1, {device(longName, {})})}));
    const QList<Port *> ports = root.ports();
    Port *line1 = ports[0];
    ports[0]->setState(ServerItem::StateTimeout, QStringLiteral("t"));
    ports[0]->setState(ServerItem::StateTimeout, QStringLiteral("t"));
    auto *meter = line1->child(0);
    meter->setState(ServerItem::StateModbusError, QStringLiteral("m"));
    const QList<Tag *> tags = root.tags();
    tags[0]->setState(ServerItem::StateTimeout, QStringLiteral("t"));
    tags[1]->setState(ServerItem::StateTimeout, QStringLiteral("t"));
    line1->child(1)->setState(ServerItem::StateTimeout, QStringLiteral("t"));
    tags[2]->setState(ServerItem::StateTimeout, QStringLiteral("t"));

    PortThread first;
    first.setPort(ports[0]);
    PortThread second;
    second.setPort(ports[1]);
    // Line1: three requests cleared away, one executed (it fails at once: a write
    // for a read-only tag, so the window stays empty).
    Worker *worker = first.worker();
    for (int i = 0; i < 3; ++i) {
        auto *request = new Request;
        request->setTag(tags[0]);
        worker->addRequest(request);
    }
    worker->clearQueue();
    auto *request = new Request;
    request->setType(Request::Write);
    request->setTag(tags[0]);
    worker->addRequest(request);
    worker->start();
    QTRY_COMPARE(worker->processedCount(), quint64(1));

    const QDateTime now(QDate(2024, 3, 5), QTime(8, 15, 3, 42));
    const QString report = Statistics::report(now, {&first, &second});
    const QString expected = QStringLiteral(
        "Time: 24.03.05T08:15:03.042\n"
        "-------------------Engine statistics--------------------\n"
        "Line1:\n"
        "  scheduled requests:...................4\n"
        "    processed requests:.................1\n"
        "    dropped requests:...................3\n"
        "    processing time, ms(min/avg/max):0/0/0\n"
        "\n"
        "L2:\n"
        "  scheduled requests:...................0\n"
        "    processed requests:.................0\n"
        "    dropped requests:...................0\n"
        "    processing time, ms(min/avg/max):0/0/0\n"
        "\n"
        "-------------------Errors statistics--------------------\n"
        "Line1.......................................2\n"
        "  Meter.....................................1\n"
        "    flow....................................1\n"
        "\n"
        "L2..........................................0\n"
        "  A_device_name_that_is_longer_than_its_field_of_420\n"
        "\n");
    // Line by line first, for a readable failure.
    QCOMPARE(report.split(QLatin1Char('\n')), expected.split(QLatin1Char('\n')));
    QCOMPARE(report, expected);
    worker->stop();
    QVERIFY(worker->wait(10000));
}

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
