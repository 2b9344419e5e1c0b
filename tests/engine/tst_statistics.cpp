// The statistics report: time line, headers, the engine block of each port with its
// dotted labels and closing empty line, and the error blocks that leave out disabled devices and tags.
// The counters and processing times come from requests really executed against a
// slave that answers late, so that every figure of the report has something to show.

#include "enginetestutil.h"

#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "engine/portthread.h"
#include "engine/request.h"
#include "engine/statistics.h"
#include "engine/worker.h"
#include "modbus/portlink.h"

#include <QDateTime>
#include <QRegularExpression>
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
    // Every answer of the slave comes 40 ms late: each successful read takes at
    // least that long.
    constexpr int DelayMs = 40;
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = 5"), QStringLiteral("--fault"),
                                    QStringLiteral("delay:%1").arg(DelayMs)}),
             qPrintable(slave.errorOutput()));
    const QString longName = QStringLiteral("A_device_name_that_is_longer_than_its_field_of_42");
    Server root;
    QVERIFY(load(&root, {tcpPort(QStringLiteral("Line1"), slave.tcpPort(),
                                 {device(QStringLiteral("Meter"), {tag(QStringLiteral("flow"), 0, QStringLiteral("ReadOnly")),
                                                                   tag(QStringLiteral("spare"), 1, QStringLiteral("ReadOnly"),
                                                                       0, 0, false)}),
                                  device(QStringLiteral("Old"), {tag(QStringLiteral("x"), 2)}, false)},
                                 true, 2000),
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
    QVERIFY(PortLink::of(line1).open());

    PortThread first;
    first.setPort(ports[0]);
    PortThread second;
    second.setPort(ports[1]);
    // Line1: three requests cleared away, three reads that succeed and one write
    // that fails at once (a write for a read-only tag: no time in the window).
    Worker *worker = first.worker();
    const auto offer = [worker, &tags](Request::RequestType type) {
        auto *request = new Request;
        request->setType(type);
        request->setTag(tags[0]);
        worker->addRequest(request);
    };
    // The second and third of the first reads find the first one waiting and are
    // dropped; the clearing drops the first.
    for (int i = 0; i < 3; ++i)
        offer(Request::Read);
    worker->clearQueue();
    worker->start();
    for (int i = 1; i <= 3; ++i) {
        offer(Request::Read);
        QTRY_COMPARE_WITH_TIMEOUT(worker->processedCount(), quint64(i), 20000);
    }
    offer(Request::Write);
    QTRY_COMPARE_WITH_TIMEOUT(worker->processedCount(), quint64(4), 20000);
    QCOMPARE(worker->failedCount(), quint64(1));

    const QDateTime now(QDate(2024, 3, 5), QTime(8, 15, 3, 42));
    QString report = Statistics::report(now, {&first, &second});
    // The durations are the slave's: they are checked apart and then replaced by
    // a fixed text for the comparison of the whole report.
    static const QRegularExpression timeLine(
        QStringLiteral("^    processing time, ms\\(min/avg/max\\):(\\d+)/(\\d+)/(\\d+)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch times = timeLine.match(report);
    QVERIFY2(times.hasMatch(), qPrintable(report));
    const quint64 min = times.captured(1).toULongLong();
    const quint64 avg = times.captured(2).toULongLong();
    const quint64 max = times.captured(3).toULongLong();
    QVERIFY2(min >= quint64(DelayMs) && min <= avg && avg <= max && max < 2000,
             qPrintable(times.captured(0)));
    report.replace(times.capturedStart(0), times.capturedLength(0),
                   QStringLiteral("    processing time, ms(min/avg/max):MIN/AVG/MAX"));

    const QString expected = QStringLiteral(
        "Time: 24.03.05T08:15:03.042\n"
        "-------------------Engine statistics--------------------\n"
        "Line1:\n"
        "  scheduled requests:...................7\n"
        "    processed requests:.................4\n"
        "    dropped requests:...................3\n"
        "    processing time, ms(min/avg/max):MIN/AVG/MAX\n"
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
    PortLink::of(line1).close();
}

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
