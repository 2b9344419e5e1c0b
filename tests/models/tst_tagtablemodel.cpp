/*
 * Tests the table that shows a list of tags and their live values, and the proxy that picks its
 * columns. init() loads eight tags T0 to T7 into a Server and lists them; the tests then change
 * the tags, some from a second thread, and check the cells and the dataChanged() ranges. Changes
 * are first noted as pending rows and announced later from the event loop, so tests that expect a
 * signal wait for it. The table refers to tags it does not own, hence tags must be unlisted before
 * they are destroyed.
 */
#include "modeltestutil.h"

#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "models/tagtablefiltermodel.h"
#include "models/tagtablemodel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDateTime>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace modeltest;

class TestTagTableModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void columnSets_data();
    void columnSets();
    void displayValues();
    void coloursFollowTheLastPoll();
    void changesAreCoalescedIntoRanges();
    void scatteredChangesAreOneRange();
    void onlyChangedCellsAreAnnounced();
    void unlistedTagsAreNeverTouched();
    void listingWhilePolling();

private:
    // Asks the server anew on each call, in tree order, so that tag Tn of the fixture is at
    // position n and in table row n.
    QList<Tag *> tags() const { return m_root->tags(); }

    // Owns the tags the table points to. Declared first, it would also be destroyed last without
    // cleanup().
    std::unique_ptr<Server> m_root;
    std::unique_ptr<TagTableModel> m_table;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestTagTableModel::init()
{
    QVariantList eight;
    for (int i = 0; i < 8; ++i)
        eight.append(tag(QStringLiteral("T%1").arg(i)));
    m_root = std::make_unique<Server>();
    QVERIFY(loadServer(m_root.get(), srv({port(QStringLiteral("P"), {device(QStringLiteral("D"), eight)})})));
    m_table = std::make_unique<TagTableModel>();
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_table.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A short interval keeps the waits short; the silent periods checked below, 150 and 200 ms,
    // are several times as long.
    m_table->setUpdateInterval(50);
    m_table->setTagList(tags());
}

void TestTagTableModel::cleanup()
{
    // Reverse order of creation: the tester watches the table, and the table refers to tags owned
    // by the server.
    m_tester.reset();
    m_table.reset();
    m_root.reset();
}

// The edit sets have no value, quality or time and are the same in both views. Only the run sets
// differ: all twelve columns in the full view, four in the compact one.
void TestTagTableModel::columnSets_data()
{
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("viewMode");
    QTest::addColumn<QStringList>("headers");

    const QStringList edit{"Name", "Addr", "Period", "DevType", "SrvType", "Byteorder", "Access", "Pri", "Comment"};
    QTest::newRow("edit, full") << false << int(TagTableModel::FullView) << edit;
    QTest::newRow("edit, compact") << false << int(TagTableModel::CompactView) << edit;
    QTest::newRow("run, full") << true << int(TagTableModel::FullView)
                               << QStringList{"Name", "Addr", "Period", "Value", "Quality", "Time", "DevType",
                                              "SrvType", "Byteorder", "Access", "Pri", "Comment"};
    QTest::newRow("run, compact") << true << int(TagTableModel::CompactView)
                                  << QStringList{"Name", "Addr", "Value", "Comment"};
}

void TestTagTableModel::columnSets()
{
    QFETCH(bool, run);
    QFETCH(int, viewMode);
    QFETCH(QStringList, headers);

    TagTableFilterModel filter;
    QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    filter.setSourceModel(m_table.get());
    // Until it is told which columns to show, the proxy shows none.
    QCOMPARE(filter.columnCount(), 0);
    // From the other mode to this one: the proxy follows at once.
    filter.setVisibleColumns(TagTableModel::visibleColumns(!run, viewMode));
    // The opposite mode was set just before, so this call has to add or remove columns on a proxy
    // already in use, with the tester watching the signals.
    filter.setVisibleColumns(TagTableModel::visibleColumns(run, viewMode));
    QStringList shown;
    for (int column = 0; column < filter.columnCount(); ++column)
        shown << filter.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(shown, headers);
    QCOMPARE(filter.rowCount(), 8);
    // Hiding columns must not disturb the rows: row 3 of the proxy is still T3.
    QCOMPARE(filter.index(3, 0).data(TagTableModel::ItemRole).value<ServerItem *>(), tags().at(3));
}

// Reads row 1, tag T1, straight from the model. Data is taken from the tag at the time of the
// call, so there is no need to wait for a signal after a change.
void TestTagTableModel::displayValues()
{
    Tag *t = tags().at(1);
    t->setByteOrder(QStringLiteral("2301"));
    const auto cell = [this](int column) { return m_table->index(1, column).data(); };
    QCOMPARE(m_table->columnCount(), 12);
    // The name column shows the path and not the bare name, since tags of several devices can be
    // listed together.
    QCOMPARE(cell(TagTableModel::NameColumn).toString(), QStringLiteral("P/D/T1"));
    QCOMPARE(cell(TagTableModel::AddrColumn).toString(), QStringLiteral("0x10"));
    QCOMPARE(cell(TagTableModel::PeriodColumn).toInt(), 1000);
    QCOMPARE(cell(TagTableModel::DevTypeColumn).toString(), QStringLiteral("int16"));
    QCOMPARE(cell(TagTableModel::SrvTypeColumn).toString(), QStringLiteral("int16"));
    QCOMPARE(cell(TagTableModel::ByteorderColumn).toString(), QStringLiteral("2301"));
    QCOMPARE(cell(TagTableModel::AccessColumn).toString(), QStringLiteral("ReadOnly"));
    QCOMPARE(cell(TagTableModel::PriColumn).toInt(), 3);
    QCOMPARE(cell(TagTableModel::CommentColumn).toString(), QStringLiteral("c T1"));
    // Never read: no value, no time, and no quality (a tag starts in the OK state, but
    // "good" without a value would be a lie).
    QVERIFY(!cell(TagTableModel::ValueColumn).isValid());
    QCOMPARE(cell(TagTableModel::TimeColumn).toString(), QString());
    QCOMPARE(cell(TagTableModel::QualityColumn).toString(), QString());

    t->setValue(qint16(-7));
    QCOMPARE(cell(TagTableModel::ValueColumn).toInt(), -7);
    QCOMPARE(cell(TagTableModel::QualityColumn).toString(), QStringLiteral("OPC_QUALITY_GOOD"));
    // The time is parsed back with the same pattern, so a change of the display format shows up
    // here as an invalid date.
    const QDateTime stamp = QDateTime::fromString(cell(TagTableModel::TimeColumn).toString(),
                                                  QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    QVERIFY(stamp.isValid());
    // Within a minute of now, in either direction: enough to catch a wrong clock or time zone
    // without depending on the speed of the machine.
    QVERIFY(qAbs(stamp.msecsTo(QDateTime::currentDateTime())) < 60000);

    // The view shows the text it is given: a float32 in the digits of a float32.
    t->setValue(3.1415927f);
    // Widened to a double, this value would print as 3.14159274101257. Comparing whole variants
    // also checks that the cell holds text and not a number.
    QCOMPARE(cell(TagTableModel::ValueColumn), QVariant(QStringLiteral("3.1415927")));
    t->setValue(0.1);
    QCOMPARE(cell(TagTableModel::ValueColumn), QVariant(QStringLiteral("0.1")));

    // The rows run from 0 to 7, so row 8 has no data.
    QVERIFY(!m_table->index(8, 0).data().isValid());
    QVERIFY(!m_table->index(1, 0).data(Qt::ToolTipRole).isValid());
    QCOMPARE(m_table->headerData(11, Qt::Horizontal).toString(), QStringLiteral("Comment"));
}

// The background shows the last outcome only: red after a timeout, green as soon as a poll
// succeeds, and none before the first poll or after resetState().
void TestTagTableModel::coloursFollowTheLastPoll()
{
    Tag *t = tags().at(2);
    const QModelIndex index = m_table->index(2, TagTableModel::ValueColumn);
    QVERIFY(!index.data(Qt::BackgroundRole).isValid());
    t->setState(ServerItem::StateTimeout);
    QCOMPARE(backgroundName(index.data(Qt::BackgroundRole)), QStringLiteral("red"));
    QCOMPARE(m_table->index(2, TagTableModel::QualityColumn).data().toString(),
             Tag::qualityName(Tag::qualityOfState(ServerItem::StateTimeout)));
    t->setState(ServerItem::StateOk);
    QCOMPARE(backgroundName(index.data(Qt::BackgroundRole)), QStringLiteral("green"));
    t->resetState();
    QVERIFY(!index.data(Qt::BackgroundRole).isValid());
}

// Two hundred rounds of value and state, 50 for each of four rows, must shrink to two signals:
// rows 0 to 2 are adjacent and share one, row 5 gets its own.
void TestTagTableModel::changesAreCoalescedIntoRanges()
{
    QSignalSpy changed(m_table.get(), &QAbstractItemModel::dataChanged);
    const QList<Tag *> listed = tags();
    std::thread poller([&listed] {
        for (int round = 0; round < 50; ++round) {
            for (int row : {0, 1, 2, 5}) {
                listed.at(row)->setValue(qint16(round));
                listed.at(row)->setState(ServerItem::StateOk);
            }
        }
    });
    poller.join();
    QVERIFY(changed.wait());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), m_table->index(0, TagTableModel::NameColumn));
    // These tags get their first outcome here, so the range spans the coloured columns from Name
    // to Pri rather than the live cells alone.
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), m_table->index(2, TagTableModel::PriColumn));
    QCOMPARE(changed.at(1).at(0).value<QModelIndex>(), m_table->index(5, TagTableModel::NameColumn));
    QCOMPARE(changed.at(1).at(1).value<QModelIndex>(), m_table->index(5, TagTableModel::PriColumn));
    // The cell has the value of the last round, 49; the ones in between are never announced
    // separately.
    QCOMPARE(m_table->index(5, TagTableModel::ValueColumn).data().toInt(), 49);
    QCOMPARE(m_table->pendingRowCount(), 0);
    // Here a timeout is the wanted result: nothing may be left over for a second announcement.
    QVERIFY(!changed.wait(200));
}

// Many scattered rows changed within one interval are announced as one range from the
// first to the last, not as a signal per row.
void TestTagTableModel::scatteredChangesAreOneRange()
{
    QVariantList many;
    for (int i = 0; i < 100; ++i)
        many.append(tag(QStringLiteral("M%1").arg(i)));
    Server root;
    QVERIFY(loadServer(&root, srv({port(QStringLiteral("P"), {device(QStringLiteral("D"), many)})})));
    TagTableModel table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
    table.setUpdateInterval(50);
    table.setTagList(root.tags());
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    // Rows 3, 5, 7 and so on up to 89, which makes 44 rows with gaps between them. The single
    // range also covers the unchanged rows in the gaps.
    for (int row = 3; row < 90; row += 2)
        root.tags().at(row)->setValue(qint16(row));
    QVERIFY(changed.wait());
    QCOMPARE(changed.size(), 1);
    // Values only: the live cells of the rows.
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), table.index(3, TagTableModel::ValueColumn));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), table.index(89, TagTableModel::TimeColumn));
    QCOMPARE(table.index(89, TagTableModel::ValueColumn).data().toInt(), 89);
}

// A poll with the same outcome as the last changes only the value, quality and time
// cells; a changed outcome recolours the whole row.
void TestTagTableModel::onlyChangedCellsAreAnnounced()
{
    Tag *t = tags().at(4);
    QSignalSpy changed(m_table.get(), &QAbstractItemModel::dataChanged);
    // One poll is a value followed by a state, and both must arrive in the same signal. The spy is
    // cleared first, so announced() describes this poll only.
    const auto poll = [&](int state, int value) {
        changed.clear();
        t->setValue(qint16(value));
        t->setState(state);
        QVERIFY(changed.wait());
        QCOMPARE(changed.size(), 1);
    };
    const auto announced = [&] {
        return std::make_pair(changed.at(0).at(0).value<QModelIndex>(), changed.at(0).at(1).value<QModelIndex>());
    };
    const auto wholeRow = std::make_pair(m_table->index(4, TagTableModel::NameColumn),
                                         m_table->index(4, TagTableModel::PriColumn));
    const auto liveCells = std::make_pair(m_table->index(4, TagTableModel::ValueColumn),
                                          m_table->index(4, TagTableModel::TimeColumn));

    poll(ServerItem::StateOk, 1); // first poll: coloured green
    QCOMPARE(announced(), wholeRow);
    poll(ServerItem::StateOk, 2);
    QCOMPARE(announced(), liveCells);
    // Only the text changed, so the role list tells views that colours need not be fetched again.
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DisplayRole});
    QCOMPARE(m_table->index(4, TagTableModel::ValueColumn).data().toInt(), 2);
    // The value stays at 2; the new state alone is what widens the range to the row.
    poll(ServerItem::StateTimeout, 2); // red now
    QCOMPARE(announced(), wholeRow);
    QVERIFY(changed.at(0).at(2).value<QList<int>>().contains(Qt::BackgroundRole));
    poll(ServerItem::StateTimeout, 3);
    QCOMPARE(announced(), liveCells);
    poll(ServerItem::StateOk, 4); // green again
    QCOMPARE(announced(), wholeRow);

    // The compact view hides quality and time: the value cell is still announced.
    TagTableFilterModel compact;
    compact.setSourceModel(m_table.get());
    compact.setVisibleColumns(TagTableModel::visibleColumns(true, TagTableModel::CompactView));
    QSignalSpy compactChanged(&compact, &QAbstractItemModel::dataChanged);
    poll(ServerItem::StateOk, 5);
    QCOMPARE(announced(), liveCells);
    QCOMPARE(compactChanged.size(), 1);
    // The source range runs from Value to Time, but only Value is visible here, so the proxy must
    // cut the range down to that one cell.
    const QModelIndex valueCell = compact.mapFromSource(m_table->index(4, TagTableModel::ValueColumn));
    QCOMPARE(compactChanged.at(0).at(0).value<QModelIndex>(), valueCell);
    QCOMPARE(compactChanged.at(0).at(1).value<QModelIndex>(), valueCell);
    QCOMPARE(valueCell.data().toInt(), 5);
}

// Changes noted for tags that are then unlisted and destroyed are never announced
// nor followed (ASan watches this test).
void TestTagTableModel::unlistedTagsAreNeverTouched()
{
    QSignalSpy changed(m_table.get(), &QAbstractItemModel::dataChanged);
    for (Tag *t : tags())
        t->setValue(qint16(1));
    // No event loop has run since the changes, so all eight rows are still waiting.
    QCOMPARE(m_table->pendingRowCount(), 8);
    // Unlisting has to come before removeAllChildren(): it empties the rows and the pending
    // changes together, so the flush below finds no destroyed tag to follow.
    m_table->clear_tag_list();
    QCOMPARE(m_table->rowCount(), 0);
    QCOMPARE(m_table->pendingRowCount(), 0);
    m_root->removeAllChildren();
    m_table->flushPendingUpdates();
    QVERIFY(!changed.wait(150));
    QCOMPARE(changed.size(), 0);
}

// Polling threads change values while the table is listed, emptied and listed again.
void TestTagTableModel::listingWhilePolling()
{
    const QList<Tag *> all = tags();
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        int round = 0;
        while (!stop.load()) {
            for (Tag *t : all) {
                t->setValue(qint16(++round));
                t->setState(round % 3 ? ServerItem::StateOk : ServerItem::StateTimeout);
            }
        }
    });
    QSignalSpy changed(m_table.get(), &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 50; ++i) {
        // Alternates between all eight tags and T2 to T4, so a tag's row changes, or disappears,
        // while the other thread is writing to it.
        m_table->setTagList(i % 2 ? all.mid(2, 3) : all);
        for (int row = 0; row < m_table->rowCount(); ++row)
            m_table->index(row, TagTableModel::ValueColumn).data();
        // Lets waiting announcements run in the middle of the relisting, when they may stem from
        // the previous list.
        QCoreApplication::processEvents();
        if (i % 5 == 0)
            m_table->clear_tag_list();
    }
    // The list is set once more after the loop, and a signal must still arrive: the relisting has
    // not cut the table off from its tags.
    m_table->setTagList(all);
    QVERIFY(changed.wait());
    // The thread uses "all" and "stop" by reference, so it has to be joined before they go out of
    // scope.
    stop = true;
    poller.join();
}

QTEST_MAIN(TestTagTableModel)
#include "tst_tagtablemodel.moc"
