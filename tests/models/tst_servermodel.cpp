/*
 * Exercises the tree model of ports, devices and tags through its public calls, with Qt's model
 * tester attached so that a malformed row signal also fails the test. init() builds a fresh model
 * holding plant() and cleanup() takes it down, so the tests share nothing but the process-wide
 * template catalogue. Test functions find their items by path with indexOf(), act on the model,
 * then check the tree, the signals caught by spies, and the tag table the model fills. Rows for
 * the table-driven tests come from the functions ending in _data.
 */
#include "modeltestutil.h"

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "models/servermodel.h"
#include "models/tagtablemodel.h"
#include "templates/devicetemplatecatalog.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <thread>

using namespace modeltest;

// Qt Test finds its test functions among the private slots. A slot ending in _data is not a test
// of its own: it runs first, and its partner then runs once per row, with init() and cleanup()
// around every row, so rows cannot influence one another.
class TestServerModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void onlyObjectsAtTopLevel();
    void loadAndSaveMatchTheCore();
    void loadWithoutPortsKeepsTheTree();
    void clearKeepsObjectsAndCopyBuffer();
    void displayMarksAndColours_data();
    void displayMarksAndColours();
    void disabledItemsAreGreyed();
    void itemRoles();
    void insertAtTagAppendsToItsDevice();
    void insertDeviceFromObject();
    void removeEmptiesTheTagTableFirst();
    void moveSwapsRowsAndIndexes();
    void canPaste_data();
    void canPaste();
    void cutPortPastesAsLastPort_data();
    void cutPortPastesAsLastPort();
    void pasteOntoInvalidIndexStaysUnderObjects();
    void pasteTagMakesDeviceCustom();
    void pasteObjectOfEachKind_data();
    void pasteObjectOfEachKind();
    void noItemIsLeftWithoutAName();
    void activationFillsTheTagTable();
    void templateSwitch();
    void stateChangesAreCoalesced();

private:
    // An empty path gives the "Objects" index; a path with an unknown part gives an invalid index,
    // which the tests use to show that an item is gone.
    QModelIndex indexOf(const QString &path) const;

    std::unique_ptr<ServerModel> m_model;
    // Watches m_model through a plain pointer, so it has to go before the model does.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

// The tester is attached before the load, so the reset that load() causes is checked too. If the
// load fails here, Qt Test skips the test function and reports the failure.
void TestServerModel::init()
{
    m_model = std::make_unique<ServerModel>();
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(m_model->load(plant()));
}

void TestServerModel::cleanup()
{
    // Tester first: it is connected to the model and must not outlive it.
    m_tester.reset();
    m_model.reset();
}

// The index of "P1/D1/A" and the like, found by names through the model.
QModelIndex TestServerModel::indexOf(const QString &path) const
{
    // The walk starts at "Objects", which is never part of a path. For "P1/D1/B" it takes row 0
    // for P1, row 0 for D1 and row 1 for B.
    QModelIndex current = m_model->server_index();
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        QModelIndex next;
        // The loop does not stop at the first match, so among siblings of the same name the last
        // one would be returned.
        for (int row = 0; row < m_model->rowCount(current); ++row) {
            const QModelIndex child = m_model->index(row, 0, current);
            if (ServerModel::itemFromIndex(child)->name() == name)
                next = child;
        }
        // Stopping here matters: an invalid index passed on as a parent would mean the top level,
        // and the search would carry on in the wrong place.
        if (!next.isValid())
            return QModelIndex();
        current = next;
    }
    return current;
}

// "Objects" is the single top-level row, present even in a model that has loaded nothing, and it
// can be neither removed, copied nor given a sibling.
void TestServerModel::onlyObjectsAtTopLevel()
{
    ServerModel empty;
    QAbstractItemModelTester tester(&empty, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(empty.rowCount(), 1);
    QCOMPARE(empty.index(0, 0).data().toString(), QStringLiteral("Objects"));
    QCOMPARE(empty.server_index(), empty.index(0, 0));
    // Called without a parent, both calls address the top level, where the row count has to stay
    // at 1.
    QVERIFY(!empty.removeRows(0, 1));
    QVERIFY(!empty.insertRows(0, 1));
    QVERIFY(!empty.canRemove(empty.server_index()));
    QVERIFY(!empty.canCopy(empty.server_index()));
    QCOMPARE(empty.rowCount(), 1);

    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->rowCount(m_model->server_index()), 3);
    const QList<QModelIndex> expanded = m_model->auto_expanded_indexes();
    // Four indexes: "Objects" followed by the ports P1, P2 and P3. Devices are not in the list,
    // although P1 and P2 have some.
    QCOMPARE(expanded.size(), 4);
    QCOMPARE(expanded.first(), m_model->server_index());
    QCOMPARE(expanded.last().data().toString(), QStringLiteral("P3"));
}

// Loads one configuration twice, through the model and straight into a bare Server, and takes the
// second as the reference. The model may add signals and indexes, but what it saves must equal
// what the core saves.
void TestServerModel::loadAndSaveMatchTheCore()
{
    // The directory macro must expand to a string literal, since it is joined to the file name at
    // compile time.
    QFile file(QStringLiteral(POLVANE_TEST_DATA_DIR "/config/plant.cfg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVariantMap srv = QJsonDocument::fromJson(file.readAll()).object().toVariantMap()
                                .value(QStringLiteral("srv")).toMap();
    QVERIFY(!srv.isEmpty());

    // The spies are created after init() has loaded the plant, so they count this load alone: one
    // loaded() and one reset for the whole tree.
    QSignalSpy loaded(m_model.get(), &ServerModel::loaded);
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    QVERIFY(m_model->load(srv));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(reset.size(), 1);

    Server core;
    QVERIFY(loadServer(&core, srv));
    QCOMPARE(m_model->save(), saveServer(&core));
    QCOMPARE(m_model->rowCount(m_model->server_index()), core.portCount());
    QCOMPARE(m_model->root()->tagCount(), core.tagCount());
}

// A configuration without usable ports is refused before the tree is touched. Three forms are
// tried: no "ports" member, an empty list, and text where a list belongs. None may cause a reset,
// and the saved tree must be the same as before.
void TestServerModel::loadWithoutPortsKeepsTheTree()
{
    const QVariantMap before = m_model->save();
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    QVERIFY(!m_model->load(QVariantMap()));
    QVERIFY(!m_model->load(srv({})));
    QVERIFY(!m_model->load({{QStringLiteral("ports"), QStringLiteral("text")}}));
    QCOMPARE(reset.size(), 0);
    QCOMPARE(m_model->save(), before);
}

// clear() empties the tree below "Objects" but leaves the copy buffer alone, so a device copied
// from one configuration can still be pasted after the tree is emptied.
void TestServerModel::clearKeepsObjectsAndCopyBuffer()
{
    QVERIFY(m_model->copy(indexOf(QStringLiteral("P1/D1"))));
    const QPersistentModelIndex objects = m_model->server_index();
    m_model->clear();
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->rowCount(m_model->server_index()), 0);
    // The copied D1 no longer exists in the tree at this point; the buffer must not depend on it.
    QCOMPARE(m_model->copiedType(), int(ServerItem::DeviceKind));
    QCOMPARE(m_model->root()->tagCount(), 0);
}

// A state of 0 in these rows tells the test to leave the item as loaded. "failures" is the number
// of times a bad state is set in a row, which the text shows as "(E12)" for timeouts and "(E4)"
// for Modbus errors; configuration and port errors show "(!)" instead of a count.
void TestServerModel::displayMarksAndColours_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("background");

    const QString red = QStringLiteral("red");
    const QString green = QStringLiteral("green");
    // An item that has not been polled has no mark and no background, unlike one in the OK state,
    // which is green.
    QTest::newRow("not run") << 0 << 0 << QStringLiteral("D1") << QString();
    QTest::newRow("ok") << int(ServerItem::StateOk) << 0 << QStringLiteral("D1") << green;
    QTest::newRow("timeout x12") << int(ServerItem::StateTimeout) << 12 << QStringLiteral("D1(E12)") << red;
    QTest::newRow("modbus x4") << int(ServerItem::StateModbusError) << 4 << QStringLiteral("D1(E4)") << red;
    QTest::newRow("config") << int(ServerItem::StateConfigError) << 1 << QStringLiteral("D1(!)") << red;
    QTest::newRow("port") << int(ServerItem::StatePortError) << 1 << QStringLiteral("D1(!)") << red;
}

void TestServerModel::displayMarksAndColours()
{
    QFETCH(int, state);
    QFETCH(int, failures);
    QFETCH(QString, text);
    QFETCH(QString, background);

    const QModelIndex index = indexOf(QStringLiteral("P1/D1"));
    ServerItem *item = ServerModel::itemFromIndex(index);
    if (state != 0) {
        // One call stands for one failed poll: twelve timeouts lead from "D1" to "D1(E12)".
        for (int i = 0; i < failures; ++i)
            item->setState(state);
        // The "ok" row has no failures, so the loop above does nothing for it and the state is set
        // once here.
        if (failures == 0)
            item->setState(state);
    }
    QCOMPARE(index.data().toString(), text);
    QCOMPARE(backgroundName(index.data(Qt::BackgroundRole)), background);
}

// The text colour follows the enabled flag. D1 is enabled and D2 is not; C is a disabled tag
// within the enabled D1, so its own flag is enough to grey it.
void TestServerModel::disabledItemsAreGreyed()
{
    // Expected brushes come from the application's palette rather than from fixed colours, so the
    // test holds under whatever desktop theme is in use.
    const QPalette palette = QGuiApplication::palette();
    QCOMPARE(indexOf(QStringLiteral("P1/D1")).data(Qt::ForegroundRole),
             QVariant(palette.brush(QPalette::WindowText)));
    QCOMPARE(indexOf(QStringLiteral("P1/D2")).data(Qt::ForegroundRole),
             QVariant(palette.brush(QPalette::Disabled, QPalette::WindowText)));
    QCOMPARE(indexOf(QStringLiteral("P1/D1/C")).data(Qt::ForegroundRole),
             QVariant(palette.brush(QPalette::Disabled, QPalette::WindowText)));
    QCOMPARE(m_model->server_index().data(Qt::ForegroundRole), QVariant(palette.brush(QPalette::WindowText)));
}

// Covers the ways from an index to its item and back: ItemRole carries the pointer,
// ItemAddressRole the same pointer as hexadecimal text, and item_index() leads from the item to an
// equal index.
void TestServerModel::itemRoles()
{
    const QModelIndex index = indexOf(QStringLiteral("P1/D1/B"));
    const QVariant itemValue = index.data(ServerModel::ItemRole);
    QCOMPARE(itemValue.metaType(), QMetaType::fromName("ServerItem*"));
    ServerItem *item = qvariant_cast<ServerItem *>(itemValue);
    QVERIFY(item);
    QCOMPARE(item->path(), QStringLiteral("P1/D1/B"));
    QCOMPARE(index.data(ServerModel::ItemAddressRole).toString(),
             QString::number(reinterpret_cast<quintptr>(item), 16));
    QCOMPARE(m_model->item_index(item), index);
    // Items are selectable and enabled but not editable in place, which agrees with setData()
    // refusing the edit role below.
    QCOMPARE(m_model->flags(index), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(m_model->flags(QModelIndex()), Qt::NoItemFlags);

    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    // Setting ItemRole with an empty value is accepted and announces one change, which makes it a
    // way to have a row redrawn.
    QVERIFY(m_model->setData(index, QVariant(), ServerModel::ItemRole));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!m_model->setData(index, QStringLiteral("x"), Qt::EditRole));
}

// Tags have no children, so inserting at a tag means inserting into its device. The row argument
// is not used as a position: asked for row 0 at A, the model appends at row 3, after A, B and C.
void TestServerModel::insertAtTagAppendsToItsDevice()
{
    const QModelIndex a = indexOf(QStringLiteral("P1/D1/A"));
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy modified(m_model.get(), &ServerModel::modified);
    QVERIFY(m_model->insertRows(0, 1, a));
    QCOMPARE(inserted.size(), 1);
    // The signal must name D1 as the parent, not the tag the call was made with, or the views
    // would add the row in the wrong place.
    QCOMPARE(inserted.first().at(0).value<QModelIndex>(), indexOf(QStringLiteral("P1/D1")));
    QCOMPARE(inserted.first().at(1).toInt(), 3);
    QVERIFY(modified.size() >= 1);
    ServerItem *device = ServerModel::itemFromIndex(indexOf(QStringLiteral("P1/D1")));
    QCOMPARE(device->childCount(), 4);
    QCOMPARE(m_model->lastInserted(), device->child(3));
    // A still being first shows that the new tag went to the end and did not push the others down.
    QCOMPARE(device->child(0)->name(), QStringLiteral("A"));
}

// A device object is inserted with its tags, here X and Y. A parent that is not a port and an
// empty object are both ignored without an error, so the counts are the only way to see that
// nothing was added.
void TestServerModel::insertDeviceFromObject()
{
    const QModelIndex p3 = indexOf(QStringLiteral("P3"));
    m_model->insertDevice(p3, device(QStringLiteral("New"), {tag(QStringLiteral("X")), tag(QStringLiteral("Y"))}));
    QCOMPARE(m_model->rowCount(p3), 1);
    QCOMPARE(m_model->rowCount(indexOf(QStringLiteral("P3/New"))), 2);

    m_model->insertDevice(indexOf(QStringLiteral("P1/D1")), device(QStringLiteral("Bad"), {}));
    m_model->insertDevice(p3, QVariantMap());
    QCOMPARE(m_model->rowCount(p3), 1);
    QCOMPARE(m_model->rowCount(indexOf(QStringLiteral("P1/D1"))), 3);
}

// The tag table lists tags owned by the tree. It has to be emptied before a listed tag is
// destroyed, or it would be left with pointers to deleted objects.
void TestServerModel::removeEmptiesTheTagTableFirst()
{
    const QModelIndex d1 = indexOf(QStringLiteral("P1/D1"));
    m_model->onItemActivated(d1);
    TagTableModel *table = m_model->tagModel();
    // A and B only: C is disabled and so is not listed.
    QCOMPARE(table->rowCount(), 2);

    // Starts at -1, a value no row count can have, so that a tag which is never destroyed is not
    // mistaken for an empty table.
    int rowsWhenDestroyed = -1;
    Tag *a = static_cast<Tag *>(ServerModel::itemFromIndex(indexOf(QStringLiteral("P1/D1/A"))));
    // The row count is taken at the very moment A is being destroyed. Looking at the table only
    // after removeRows() would not reveal a wrong order.
    connect(a, &QObject::destroyed, this, [&] { rowsWhenDestroyed = table->rowCount(); });
    QVERIFY(m_model->removeRows(d1.row(), 1, d1.parent()));
    QCOMPARE(rowsWhenDestroyed, 0);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!indexOf(QStringLiteral("P1/D1")).isValid());
    // There is no row 5, as "Objects" has three ports at most. The call must return false.
    QVERIFY(!m_model->removeRows(5, 1, m_model->server_index()));
}

// Moves are checked through item pointers, because an index describes a place and not an item:
// after P1 moves down, row 1 holds P1 and row 0 holds P2.
void TestServerModel::moveSwapsRowsAndIndexes()
{
    const QModelIndex objects = m_model->server_index();
    ServerItem *p1 = ServerModel::itemFromIndex(m_model->index(0, 0, objects));
    ServerItem *p2 = ServerModel::itemFromIndex(m_model->index(1, 0, objects));
    // The first port cannot go up, the last cannot go down, and "Objects" cannot go either way.
    QVERIFY(!m_model->canMoveUp(m_model->index(0, 0, objects)));
    QVERIFY(m_model->canMoveDown(m_model->index(0, 0, objects)));
    QVERIFY(!m_model->canMoveDown(m_model->index(2, 0, objects)));
    QVERIFY(!m_model->canMoveUp(objects));
    QVERIFY(!m_model->canMoveDown(objects));

    QSignalSpy moved(m_model.get(), &QAbstractItemModel::rowsMoved);
    m_model->moveItemDown(m_model->item_index(p1));
    QCOMPARE(moved.size(), 1);
    QCOMPARE(m_model->item_index(p1).row(), 1);
    QCOMPARE(m_model->item_index(p2).row(), 0);
    QCOMPARE(m_model->index(1, 0, objects).data().toString(), QStringLiteral("P1"));

    m_model->moveItemUp(m_model->item_index(p1));
    QCOMPARE(m_model->item_index(p1).row(), 0);
    // P1 is back at row 0, so this call and the next must do nothing. The count of 2 below covers
    // just the move down and the move back up.
    m_model->moveItemUp(m_model->item_index(p1));
    m_model->moveItemUp(objects);
    QCOMPARE(moved.size(), 2);

    // Tags move within their device.
    const QModelIndex b = indexOf(QStringLiteral("P1/D1/B"));
    m_model->moveItemUp(b);
    QCOMPARE(indexOf(QStringLiteral("P1/D1/B")).row(), 0);
}

// An item may be pasted onto the kind that can hold it or onto an item of its own kind, in which
// case it becomes a sibling. In the columns, an empty "copied" means that nothing was copied and
// an empty "target" means "Objects".
void TestServerModel::canPaste_data()
{
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("nothing copied") << QString() << QStringLiteral("P1") << false;
    QTest::newRow("port on Objects") << QStringLiteral("P2") << QString() << true;
    QTest::newRow("port on port") << QStringLiteral("P2") << QStringLiteral("P1") << true;
    QTest::newRow("port on device") << QStringLiteral("P2") << QStringLiteral("P1/D1") << false;
    QTest::newRow("device on port") << QStringLiteral("P1/D1") << QStringLiteral("P3") << true;
    QTest::newRow("device on device") << QStringLiteral("P1/D1") << QStringLiteral("P2/D3") << true;
    QTest::newRow("device on tag") << QStringLiteral("P1/D1") << QStringLiteral("P1/D1/A") << false;
    QTest::newRow("device on Objects") << QStringLiteral("P1/D1") << QString() << false;
    QTest::newRow("tag on device") << QStringLiteral("P1/D1/A") << QStringLiteral("P2/D3") << true;
    QTest::newRow("tag on tag") << QStringLiteral("P1/D1/A") << QStringLiteral("P2/D3/F") << true;
    QTest::newRow("tag on port") << QStringLiteral("P1/D1/A") << QStringLiteral("P1") << false;
}

void TestServerModel::canPaste()
{
    QFETCH(QString, copied);
    QFETCH(QString, target);
    QFETCH(bool, allowed);

    if (!copied.isEmpty())
        QVERIFY(m_model->copy(indexOf(copied)));
    // "Objects" cannot be copied, and the refused attempt must not disturb the buffer: the rows
    // that allow a paste depend on what was copied just before.
    QVERIFY(!m_model->copy(m_model->server_index()));
    const QModelIndex targetIndex = target.isEmpty() ? m_model->server_index() : indexOf(target);
    QCOMPARE(m_model->canPaste(targetIndex), allowed);

    // Counting tags works for the three kinds because whatever these rows copy brings at least one
    // tag along: P2 brings F, D1 its own tags, and A itself.
    const int before = m_model->root()->tags().size();
    // paste() is called even when canPaste() said no, to show that it applies the same rule itself
    // and leaves the tree unchanged.
    m_model->paste(targetIndex);
    QCOMPARE(m_model->root()->tags().size() > before, allowed);
}

// Without a clash the cut port gets its old name back, since cutting freed it. In the clash row
// another P2 is added before the paste.
void TestServerModel::cutPortPastesAsLastPort_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("clash");
    QTest::newRow("onto Objects") << QString() << false;
    QTest::newRow("onto a port") << QStringLiteral("P3") << false;
    QTest::newRow("name taken meanwhile") << QStringLiteral("P1") << true;
}

// A pasted port goes to the end of the list, whatever the target, and brings its devices and tags
// along.
void TestServerModel::cutPortPastesAsLastPort()
{
    QFETCH(QString, target);
    QFETCH(bool, clash);

    QVERIFY(m_model->cut(indexOf(QStringLiteral("P2"))));
    QCOMPARE(m_model->copiedType(), int(ServerItem::PortKind));
    QVERIFY(!indexOf(QStringLiteral("P2")).isValid());
    if (clash)
        QVERIFY(m_model->addPort(QStringLiteral("P2")));

    const QModelIndex targetIndex = target.isEmpty() ? m_model->server_index() : indexOf(target);
    m_model->paste(targetIndex);
    const QModelIndex objects = m_model->server_index();
    // With the target P1 and a clash the ports are P1, P3, the new P2 and then the pasted one, so
    // the last row is 3 and not the row after P1.
    const QModelIndex last = m_model->index(m_model->rowCount(objects) - 1, 0, objects);
    // A taken name gets a number appended, starting at 0: "P2" becomes "P20".
    QCOMPARE(last.data().toString(), clash ? QStringLiteral("P20") : QStringLiteral("P2"));
    QCOMPARE(m_model->rowCount(last), 1);
    QCOMPARE(m_model->rowCount(m_model->index(0, 0, last)), 1);
    // The tag F below the port's only device shows that the whole branch went through the buffer
    // and not just the port.
    QCOMPARE(ServerModel::itemFromIndex(m_model->index(0, 0, m_model->index(0, 0, last)))->name(),
             QStringLiteral("F"));
}

// An invalid index stands for the invisible top item; a port pasted there must
// still land under "Objects", never beside it.
void TestServerModel::pasteOntoInvalidIndexStaysUnderObjects()
{
    QVERIFY(m_model->copy(indexOf(QStringLiteral("P3"))));
    QVERIFY(m_model->canPaste(QModelIndex()));
    m_model->paste(QModelIndex());
    // The top level keeps its single row, and the copy of P3 makes a fourth port below "Objects".
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->rowCount(m_model->server_index()), 4);
}

// A device whose tags were changed by hand no longer matches its template, so pasting a tag resets
// the template to "custom".
void TestServerModel::pasteTagMakesDeviceCustom()
{
    auto *d3 = static_cast<Device *>(ServerModel::itemFromIndex(indexOf(QStringLiteral("P2/D3"))));
    // Sets the template name only; D3 keeps its one tag F, which is why two children are expected
    // after the paste.
    d3->setTemplateId(QStringLiteral("VFX-22"));
    QVERIFY(m_model->copy(indexOf(QStringLiteral("P2/D3/F"))));
    m_model->paste(indexOf(QStringLiteral("P2/D3/F")));
    QCOMPARE(d3->childCount(), 2);
    // The tag is pasted next to itself, so the name F is taken and the copy becomes "F0".
    QCOMPARE(d3->child(1)->name(), QStringLiteral("F0"));
    QCOMPARE(d3->templateId(), QStringLiteral("custom"));
}

// Item objects from elsewhere (the system clipboard): the kind is read from the
// members, and the paste rules are those of the copy buffer.
void TestServerModel::pasteObjectOfEachKind_data()
{
    QTest::addColumn<QVariantMap>("object");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("pasted"); // path of the new item, empty: nothing pasted

    QTest::newRow("port onto Objects") << port(QStringLiteral("P9"), {}) << int(ServerItem::PortKind) << QString()
                                       << QStringLiteral("P9");
    QTest::newRow("device onto a port") << device(QStringLiteral("D9"), {tag(QStringLiteral("T"))})
                                        << int(ServerItem::DeviceKind) << QStringLiteral("P3")
                                        << QStringLiteral("P3/D9");
    // The target is B, but the tag lands in B's device D1, where A exists already: hence
    // "P1/D1/A0".
    QTest::newRow("tag onto a tag") << tag(QStringLiteral("A")) << int(ServerItem::TagKind)
                                    << QStringLiteral("P1/D1/B") << QStringLiteral("P1/D1/A0");
    QTest::newRow("tag onto a port") << tag(QStringLiteral("X")) << int(ServerItem::TagKind) << QStringLiteral("P1")
                                     << QString();
    QTest::newRow("device onto Objects") << device(QStringLiteral("D9"), {}) << int(ServerItem::DeviceKind)
                                         << QString() << QString();
    // A name and a comment do not tell the kinds apart, so the kind is 0 and nothing can be
    // pasted.
    QTest::newRow("no kind") << QVariantMap{{"name", "N"}, {"comment", "x"}} << 0 << QStringLiteral("P1/D1")
                             << QString();
}

// objectKind(), canPasteKind() and pasteObject() have to agree: an object that may not be pasted
// gives a null item, and one that may gives an item at the expected path.
void TestServerModel::pasteObjectOfEachKind()
{
    QFETCH(QVariantMap, object);
    QFETCH(int, kind);
    QFETCH(QString, target);
    QFETCH(QString, pasted);

    QCOMPARE(ServerModel::objectKind(object), kind);
    const QModelIndex targetIndex = target.isEmpty() ? m_model->server_index() : indexOf(target);
    QCOMPARE(m_model->canPasteKind(targetIndex, kind), !pasted.isEmpty());
    ServerItem *item = m_model->pasteObject(targetIndex, kind, object);
    QCOMPARE(item != nullptr, !pasted.isEmpty());
    if (item)
        QCOMPARE(item->path(), pasted);
    // Pasting an object from outside goes past the copy buffer, which must still be empty
    // afterwards.
    QCOMPARE(m_model->copiedType(), int(ServerModel::NothingCopied));
}

// An item without a name is skipped, with everything below it, by the next load:
// an empty name never replaces the one an item has, and an object without a
// name pastes under the automatic one.
void TestServerModel::noItemIsLeftWithoutAName()
{
    ServerItem *a = ServerModel::itemFromIndex(indexOf(QStringLiteral("P1/D1/A")));
    a->setName(QString());
    QCOMPARE(a->name(), QStringLiteral("A"));
    // A lone tab is not empty, so the name is not refused; the character is replaced and the tag
    // becomes "_".
    a->setName(QStringLiteral("\t"));
    QCOMPARE(a->name(), QStringLiteral("_"));

    QVariantMap nameless = device(QString(), {tag(QString()), tag(QStringLiteral("K"))});
    ServerItem *pasted = m_model->pasteObject(indexOf(QStringLiteral("P3")), ServerItem::DeviceKind, nameless);
    QVERIFY(pasted);
    QVERIFY(!pasted->name().isEmpty());

    ServerModel again;
    // The round trip through save() and a second model is the real check: an item saved without a
    // name would be missing from the new tree.
    QVERIFY(again.load(m_model->save()));
    QVERIFY(again.root()->childByName(QStringLiteral("P3"))->childByName(pasted->name()));
    // child(0) is D1, and "_" is the tag that was called A.
    QVERIFY(again.root()->childByName(QStringLiteral("P1"))->child(0)->childByName(QStringLiteral("_")));
}

// Activating an item lists the tags below it in the table and emits itemSelected() once. An
// invalid index does neither.
void TestServerModel::activationFillsTheTagTable()
{
    QSignalSpy selected(m_model.get(), &ServerModel::itemSelected);
    TagTableModel *table = m_model->tagModel();
    QAbstractItemModelTester tester(table, QAbstractItemModelTester::FailureReportingMode::QtTest);

    m_model->onItemActivated(m_model->server_index());
    QCOMPARE(selected.size(), 1);
    QStringList paths;
    for (int row = 0; row < table->rowCount(); ++row)
        paths << table->index(row, TagTableModel::NameColumn).data().toString();
    // Disabled tags and tags of disabled devices are left out; a disabled port is not consulted.
    QCOMPARE(paths, (QStringList{QStringLiteral("P1/D1/A"), QStringLiteral("P1/D1/B"), QStringLiteral("P2/D3/F")}));

    m_model->onItemActivated(indexOf(QStringLiteral("P1/D2")));
    // D2 is itself disabled, so its tag E is not listed even when the device is activated
    // directly.
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(qvariant_cast<ServerItem *>(selected.last().at(0))->name(), QStringLiteral("D2"));

    // A row of the table activates its tag.
    m_model->onItemActivated(m_model->server_index());
    // This index belongs to the table and not to the tree, so the slot has to tell the two models
    // apart. Row 2 is P2/D3/F in the list checked above.
    m_model->onItemActivated(table->index(2, TagTableModel::CommentColumn));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(qvariant_cast<ServerItem *>(selected.last().at(0))->path(), QStringLiteral("P2/D3/F"));

    m_model->onItemActivated(QModelIndex());
    // Four signals: "Objects", D2, "Objects" again and the table row. The invalid index adds none.
    QCOMPARE(selected.size(), 4);
}

// Switching the template replaces a device's tags but keeps its name and its place in the tree.
// "custom" and an unknown template leave the tags alone.
void TestServerModel::templateSwitch()
{
    QTemporaryDir userFolder;
    // The temporary folder is empty, so the VFX-22 template cannot come from it and must be found
    // elsewhere by the catalogue.
    QVERIFY(userFolder.isValid());
    QVERIFY(DeviceTemplateCatalog::instance()->load(userFolder.path()));
    const QVariantMap vfx = DeviceTemplateCatalog::instance()->deviceObject(QStringLiteral("VFX-22"), false);
    QVERIFY(!vfx.isEmpty());

    const QModelIndex d1Index = indexOf(QStringLiteral("P1/D1"));
    auto *d1 = static_cast<Device *>(ServerModel::itemFromIndex(d1Index));
    // Lists D1's tags in the table, so that the switch below has rows to clear before the old tags
    // go.
    m_model->onItemActivated(d1Index);

    m_model->handleDeviceTemplateChange(d1, QStringLiteral("custom"));
    QCOMPARE(d1->templateId(), QStringLiteral("custom"));
    QCOMPARE(d1->childCount(), 3);

    // An expected message has to be registered before the call that prints it; if it does not
    // appear, the test fails.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Error loading device data from template 'Nope'")));
    m_model->handleDeviceTemplateChange(d1, QStringLiteral("Nope"));
    QCOMPARE(d1->childCount(), 3);
    d1->setFullTemplate(true);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Error loading device data from full template 'Nope'")));
    m_model->handleDeviceTemplateChange(d1, QStringLiteral("Nope"));
    d1->setFullTemplate(false);

    // Only the device's rows change: the views keep what they show elsewhere (their
    // expansion, current item and selection ride on these indexes).
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    // Persistent indexes are kept up to date by the model's row signals. They show what a view
    // would keep: D1, its neighbour's tag E and P2 survive, while B goes with the old tags.
    const QPersistentModelIndex keptDevice(d1Index);
    const QPersistentModelIndex keptNeighbour(indexOf(QStringLiteral("P1/D2/E")));
    const QPersistentModelIndex keptPort(indexOf(QStringLiteral("P2")));
    const QPersistentModelIndex goneTag(indexOf(QStringLiteral("P1/D1/B")));
    // The number of tags is read from the catalogue, so the test keeps working when the template
    // gains or loses some.
    const int templateTags = int(vfx.value(QStringLiteral("tags")).toList().size());
    QVERIFY(templateTags > 0);
    m_model->handleDeviceTemplateChange(d1, QStringLiteral("VFX-22"));
    QCOMPARE(reset.size(), 0);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().at(0).value<QModelIndex>(), d1Index);
    QCOMPARE(removed.first().at(1).toInt(), 0);
    // Rows 0 to 2 are A, B and C, removed in one step; the template's tags then arrive in one step
    // from row 0.
    QCOMPARE(removed.first().at(2).toInt(), 2);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(0).value<QModelIndex>(), d1Index);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), templateTags - 1);
    QCOMPARE(QModelIndex(keptDevice), m_model->item_index(d1));
    QCOMPARE(keptNeighbour.data().toString(), QStringLiteral("E"));
    QCOMPARE(keptPort.data().toString(), QStringLiteral("P2"));
    QVERIFY(!goneTag.isValid());
    // The table listed A and B, which no longer exist, and must not have been left pointing at
    // them.
    QCOMPARE(m_model->tagModel()->rowCount(), 0);
    QCOMPARE(d1->templateId(), QStringLiteral("VFX-22"));
    QCOMPARE(d1->name(), QStringLiteral("D1"));
    QCOMPARE(m_model->rowCount(m_model->item_index(d1)), templateTags);

    // Again, onto a device with the template's tags, and from a device without tags.
    m_model->handleDeviceTemplateChange(d1, QStringLiteral("VFX-22"));
    // The same count as before: the old tags are replaced and not added to.
    QCOMPARE(m_model->rowCount(m_model->item_index(d1)), templateTags);
    auto *p3 = ServerModel::itemFromIndex(indexOf(QStringLiteral("P3")));
    // An empty device has no rows to remove, a case of its own because a removal from row 0 to row
    // -1 would be an invalid range.
    auto *empty = static_cast<Device *>(m_model->addChild(p3, QStringLiteral("Empty")));
    QVERIFY(empty);
    m_model->handleDeviceTemplateChange(empty, QStringLiteral("VFX-22"));
    QCOMPARE(m_model->rowCount(m_model->item_index(empty)), templateTags);
    QCOMPARE(reset.size(), 0);
}

// State changes may come from any thread but are announced from the event loop, gathered over the
// update interval. Sixty calls, 20 for each of three tags, must end in a single dataChanged().
void TestServerModel::stateChangesAreCoalesced()
{
    m_model->setStateUpdateInterval(50);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    ServerItem *d1 = ServerModel::itemFromIndex(indexOf(QStringLiteral("P1/D1")));
    // From a polling thread: A and B (rows 0 and 1) and C (row 2), several times each.
    std::thread poller([d1] {
        for (int round = 0; round < 20; ++round) {
            for (ServerItem *tag : d1->children())
                tag->setState(ServerItem::StateTimeout);
        }
    });
    // The thread is finished before the event loop runs in wait(), so all its changes fall into
    // one announcement.
    poller.join();
    QVERIFY(changed.wait());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).value<QModelIndex>(), indexOf(QStringLiteral("P1/D1/A")));
    QCOMPARE(changed.first().at(1).value<QModelIndex>(), indexOf(QStringLiteral("P1/D1/C")));
    // Announcements are merged but failures are not: all 20 timeouts of C are counted.
    QCOMPARE(indexOf(QStringLiteral("P1/D1/C")).data().toString(), QStringLiteral("C(E20)"));

    // Items that leave the tree before the redraw are not redrawn.
    changed.clear();
    // Leaves a change for P3 waiting, then clears the tree so that its item is gone when the flush
    // comes.
    ServerModel::itemFromIndex(indexOf(QStringLiteral("P3")))->setState(ServerItem::StateOk);
    m_model->clear();
    // Drops whatever clear() itself announced, so that only the flush is measured.
    changed.clear();
    m_model->flushStateChanges();
    QCOMPARE(changed.size(), 0);
}

// Supplies main(), so this file builds as a program of its own. The palette test needs a GUI
// application object, which the macro creates when the target is built with Qt Gui.
QTEST_MAIN(TestServerModel)
#include "tst_servermodel.moc"
