// The item tree: names and their counters, children, enabling, active tags,
// paths, state and its texts.

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"

#include <QSignalSpy>
#include <QTest>

#include <modbus.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Checks what servers, ports, devices and tags have in common as tree items: naming, child lists,
// enabling, paths and state. Each slot builds its own small tree under a local Server, changes it
// through the ServerItem interface and reads it back. Two helpers support this: one lists child
// names in row order, the other confirms that lookup by name still agrees with the child list
// after edits. The error texts are compared with those that libmodbus and the system return at run
// time.
QStringList childNames(const ServerItem *item)
{
    QStringList names;
    for (const ServerItem *child : item->children())
        names.append(child->name());
    return names;
}

// Every child is in the name index under its own name, and names are unique.
void checkNameIndex(const ServerItem *item)
{
    // A failed check in this helper returns only from the helper. The test is marked as failed,
    // but the calling slot carries on with its next line.
    QSet<QString> seen;
    for (const ServerItem *child : item->children()) {
        QVERIFY2(!seen.contains(child->name()), qPrintable(child->name()));
        seen.insert(child->name());
        // Comparing pointers catches an index entry that still leads to another item of that name.
        QCOMPARE(item->childByName(child->name()), child);
    }
}

} // namespace

class TestServerItem : public QObject
{
    Q_OBJECT

private slots:
    void automaticNamesAreNotReused();
    void setNameSanitisesAndAvoidsSiblings_data();
    void setNameSanitisesAndAvoidsSiblings();
    void renameKeepsIndex();
    void addChildClampsAndKeepsTakenNames();
    void insertAndRemoveRanges();
    void moveChildren();
    void enablePropagation();
    void activeTagsFollowDeviceAndTagFlags();
    void pathsAndCounts();
    void stateStrings_data();
    void stateStrings();
    void setStateAndReset();
    void modifiedClimbsTheTree();
    void itemPointerTravelsInVariant();
};

void TestServerItem::automaticNamesAreNotReused()
{
    Server root;
    QCOMPARE(root.name(), QStringLiteral("Server"));
    // Both children go in at row 0, one after the other: Port0 is made first and then pushed down
    // by Port1.
    QVERIFY(root.insertChildren(0, 2));
    // Later children end up before earlier ones.
    QCOMPARE(childNames(&root), QStringList({"Port1", "Port0"}));
    ServerItem *port = root.child(0);
    QVERIFY(port->insertChildren(0, 1));
    QVERIFY(port->insertChildren(1, 1));
    QCOMPARE(childNames(port), QStringList({"Device0", "Device1"}));
    // Device0 is removed, yet the next child becomes Device2. The counter only moves forward, so a
    // removed item's name is not handed to a new one.
    QVERIFY(port->removeChildren(0, 1));
    QVERIFY(port->insertChildren(1, 1));
    QCOMPARE(childNames(port), QStringList({"Device1", "Device2"}));
    checkNameIndex(port);
    // Counters belong to the parent: another port starts again at 0.
    QVERIFY(root.child(1)->insertChildren(0, 1));
    QCOMPARE(root.child(1)->child(0)->name(), QStringLiteral("Device0"));
    // A name a user gave that matches the pattern is skipped by the counter.
    ServerItem *other = root.child(1);
    other->child(0)->setName(QStringLiteral("Device1"));
    // This port has made one child, so its next number is 1. Device1 is now taken by the renamed
    // child, and the counter moves on to 2.
    QVERIFY(other->insertChildren(1, 1));
    QCOMPARE(childNames(other), QStringList({"Device1", "Device2"}));
}

void TestServerItem::setNameSanitisesAndAvoidsSiblings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank and slash") << "a b/c" << "a_b_c";
    // Each run of blanks, control characters and slashes becomes one underscore, also at the start
    // and end: the five characters between a and b shrink to one.
    QTest::newRow("runs collapse") << " a \t/\\ b\n" << "_a_b_";
    QTest::newRow("backslash") << "x\\y" << "x_y";
    QTest::newRow("dots stay") << ".." << "..";
    QTest::newRow("no-break space") << QString::fromUtf8("a\u00a0b") << "a_b";
    // Built from a QChar because a NUL inside a plain literal would end the string early.
    QTest::newRow("NUL alone") << QString(QChar(0)) << "_";
    QTest::newRow("tab alone") << "\t" << "_";
    QTest::newRow("DEL") << QString(QChar(0x7f)) << "_";
    QTest::newRow("newline inside") << "a\nb" << "a_b";
    // The blank and the slash also end the hex escapes. All four characters between a and b form
    // one run.
    QTest::newRow("controls join a run") << QStringLiteral("a\x01 \x1f/b") << "a_b";
    QTest::newRow("C1 control") << QString::fromUtf8("a\u0085\u009fb") << "a_b";
    QTest::newRow("escape then NUL") << (QStringLiteral("x\x1b") + QChar(0) + QStringLiteral("y")) << "x_y";
    // X belongs to a sibling, so a number is appended, starting at 0.
    QTest::newRow("clash") << "X" << "X0";
    // The name is cleaned before it is compared with the siblings. "X " becomes "X_", which is
    // free, so no number follows.
    QTest::newRow("clash after sanitising") << "X " << "X_";
    // The number goes at the end and is not substituted for %1, so a name that looks like a format
    // placeholder stays intact.
    QTest::newRow("placeholder in name") << "P%1" << "P%10";
}

void TestServerItem::setNameSanitisesAndAvoidsSiblings()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Server root;
    // The siblings have to exist before the rename, as the clash rows depend on the names X and
    // P%1 being taken.
    ServerItem *x = root.addChild(QStringLiteral("X"), -1);
    root.addChild(QStringLiteral("P%1"), -1);
    ServerItem *item = root.addChild(QStringLiteral("item"), -1);
    QVERIFY(x && item);
    item->setName(text);
    QCOMPARE(item->name(), expected);
    checkNameIndex(&root);
}

void TestServerItem::renameKeepsIndex()
{
    Server root;
    ServerItem *a = root.addChild(QStringLiteral("X"), -1);
    ServerItem *b = root.addChild(QStringLiteral("b"), -1);
    ServerItem *c = root.addChild(QStringLiteral("c"), -1);
    b->setName(QStringLiteral("X"));
    c->setName(QStringLiteral("X"));
    QCOMPARE(b->name(), QStringLiteral("X0"));
    // X0 already belongs to b, so the search for a free number goes on to 1.
    QCOMPARE(c->name(), QStringLiteral("X1"));
    // The old name has to leave the index on a rename, or lookups would still find b under it.
    QCOMPARE(root.childByName(QStringLiteral("b")), nullptr);
    // Renaming to its own name changes nothing.
    a->setName(QStringLiteral("X"));
    QCOMPARE(a->name(), QStringLiteral("X"));
    // The freed name can be taken again.
    a->setName(QStringLiteral("Y"));
    b->setName(QStringLiteral("X"));
    QCOMPARE(b->name(), QStringLiteral("X"));
    checkNameIndex(&root);
    // Moving b from X0 to X released X0 again.
    QVERIFY(root.isNameFree(QStringLiteral("X0")));
    // The question concerns the siblings of the item asked: a finds X held by b, while b is not
    // blocked by its own name.
    QVERIFY(!a->isNameFree(QStringLiteral("X")));
    QVERIFY(b->isNameFree(QStringLiteral("X")));
}

void TestServerItem::addChildClampsAndKeepsTakenNames()
{
    Server root;
    // An empty name is refused outright. It uses up no number either, since the fourth child made
    // below is called Port3.
    QCOMPARE(root.addChild(QString(), 0), nullptr);
    QCOMPARE(root.childCount(), 0);
    // Rows out of range are clamped, not refused: 99 and -5 both mean the end. After a and b, c
    // goes in at row 0, giving c, a, b.
    root.addChild(QStringLiteral("a"), 99);
    root.addChild(QStringLiteral("b"), -5);
    root.addChild(QStringLiteral("c"), 0);
    QCOMPARE(childNames(&root), QStringList({"c", "a", "b"}));
    // A taken name leaves the new child with its automatic name; each child made
    // used up one number, renamed or not.
    ServerItem *again = root.addChild(QStringLiteral("a"), -1);
    QCOMPARE(again->name(), QStringLiteral("Port3"));
    QCOMPARE(again->row(), 3);
    // A number whose name a sibling holds is passed over, named child or not.
    root.addChild(QStringLiteral("Port5"), -1);
    // The child named Port5 used up number 4. The next number, 5, is held by that child, so this
    // one becomes Port6.
    QCOMPARE(root.addChild(QStringLiteral("a"), -1)->name(), QStringLiteral("Port6"));
    QVERIFY(root.insertChildren(0, 1));
    QCOMPARE(root.child(0)->name(), QStringLiteral("Port7"));
    root.removeChildren(0, 1);
    // After the removal of row 0 the rows are c, a, b, Port3, Port5, Port6, so this takes the last
    // two and leaves rows 0 to 3.
    root.removeChildren(4, 2);
    // The root has no parent and so no row.
    QCOMPARE(root.row(), -1);
    QCOMPARE(root.child(4), nullptr);
    QCOMPARE(root.child(-1), nullptr);
    checkNameIndex(&root);
}

void TestServerItem::insertAndRemoveRanges()
{
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    QVERIFY(port->insertChildren(0, 3));
    // Unlike addChild(), the range calls do not clamp. With three children the insertion row must
    // lie between 0 and 3.
    QVERIFY(!port->insertChildren(5, 1));
    QVERIFY(!port->insertChildren(-1, 1));
    // Rows 2 and 3 are asked for, but row 3 does not exist. The removal is refused as a whole and
    // row 2 stays.
    QVERIFY(!port->removeChildren(2, 2));
    QVERIFY(!port->removeChildren(-1, 1));
    QVERIFY(!port->removeChildren(0, -1));
    QCOMPARE(port->childCount(), 3);
    QVERIFY(port->removeChildren(1, 2));
    QCOMPARE(port->childCount(), 1);
    checkNameIndex(port);
    port->removeAllChildren();
    QCOMPARE(port->childCount(), 0);
    // Inserting no children counts as success even in an empty port, and adds nothing.
    QVERIFY(port->insertChildren(0, 0));
    QVERIFY(!port->child(0));
    // A tag has no children of its own.
    ServerItem *device = port->addChild(QStringLiteral("D"), -1);
    ServerItem *tag = device->addChild(QStringLiteral("T"), -1);
    // Since a tag can't create a child, adding or inserting below it fails too, with null and
    // false.
    QCOMPARE(tag->createChild(), nullptr);
    QCOMPARE(tag->addChild(QStringLiteral("x"), 0), nullptr);
    QVERIFY(!tag->insertChildren(0, 1));
}

void TestServerItem::moveChildren()
{
    Server root;
    ServerItem *a = root.addChild(QStringLiteral("a"), -1);
    ServerItem *b = root.addChild(QStringLiteral("b"), -1);
    ServerItem *c = root.addChild(QStringLiteral("c"), -1);
    QVERIFY(!root.canMoveChildUp(a));
    QVERIFY(!root.canMoveChildDown(c));
    // A move past either end is ignored, so callers need not ask canMoveChildUp() or
    // canMoveChildDown() first.
    root.moveChildUp(a);
    root.moveChildDown(c);
    QCOMPARE(childNames(&root), QStringList({"a", "b", "c"}));
    // Moving a down gives b, a, c; moving c up then gives b, c, a.
    root.moveChildDown(a);
    root.moveChildUp(c);
    QCOMPARE(childNames(&root), QStringList({"b", "c", "a"}));
    QVERIFY(root.canMoveChildUp(b) == false && root.canMoveChildDown(b));
}

void TestServerItem::enablePropagation()
{
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    ServerItem *device = port->addChild(QStringLiteral("D"), -1);
    ServerItem *tag = device->addChild(QStringLiteral("T"), -1);
    // Created items are disabled.
    QVERIFY(!port->isEnabled() && !device->isEnabled() && !tag->isEnabled());
    // Disabled is the absence of a value here: the property is unset, and isEnabled() reads that
    // as false.
    QVERIFY(!port->property("enabled").isValid());

    // Enabling a tag through the editor enables its device, not the port.
    tag->setEnabled(true, true);
    QVERIFY(tag->isEnabled());
    QVERIFY(device->isEnabled());
    QVERIFY(!port->isEnabled());

    // Disabling a port disables its devices; tags keep their flag.
    port->setEnabled(true, false);
    // The device was enabled through the tag above, so finding it disabled afterwards is the
    // effect of this call.
    port->setEnabled(false, true);
    QVERIFY(!port->isEnabled());
    QVERIFY(!device->isEnabled());
    QVERIFY(tag->isEnabled());

    // Without propagation only the item changes.
    device->setEnabled(true, false);
    QVERIFY(!port->isEnabled());
    device->setEnabled(false, false);
    QVERIFY(tag->isEnabled());
}

void TestServerItem::activeTagsFollowDeviceAndTagFlags()
{
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    ServerItem *d1 = port->addChild(QStringLiteral("D1"), -1);
    ServerItem *d2 = port->addChild(QStringLiteral("D2"), -1);
    ServerItem *t1 = d1->addChild(QStringLiteral("T1"), -1);
    ServerItem *t2 = d1->addChild(QStringLiteral("T2"), -1);
    ServerItem *t3 = d2->addChild(QStringLiteral("T3"), -1);
    // The second argument is false to keep each flag separate; with true, enabling t1 would enable
    // d1 as well and spoil the first check.
    t1->setEnabled(true, false);
    t3->setEnabled(true, false);
    d2->setEnabled(true, false);

    // A disabled device contributes nothing; a disabled port does not matter.
    QCOMPARE(root.activeTags(), QList<Tag *>({static_cast<Tag *>(t3)}));
    d1->setEnabled(true, false);
    // The list follows the tree order, device by device. t2 is missing because its own flag is
    // off, although its device is enabled.
    QCOMPARE(root.activeTags(),
             QList<Tag *>({static_cast<Tag *>(t1), static_cast<Tag *>(t3)}));
    QCOMPARE(port->activeTags(), root.activeTags());
    QCOMPARE(root.tags(), QList<Tag *>({static_cast<Tag *>(t1), static_cast<Tag *>(t2),
                                        static_cast<Tag *>(t3)}));
    // A tag counts itself: tags() on a tag returns that tag, and activeTags() applies the enabled
    // flag to it.
    QCOMPARE(t2->tags(), QList<Tag *>({static_cast<Tag *>(t2)}));
    QVERIFY(t2->activeTags().isEmpty());
}

void TestServerItem::pathsAndCounts()
{
    Server root;
    auto *port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
    ServerItem *device = port->addChild(QStringLiteral("D"), -1);
    ServerItem *tag = device->addChild(QStringLiteral("T"), -1);
    device->addChild(QStringLiteral("U"), -1);
    auto *tcp = static_cast<Port *>(root.addChild(QStringLiteral("Q"), -1));
    // This port gets a serial name as well, so the check on serialPortNames() shows that TCP ports
    // are left out even when they hold one.
    tcp->setPortType(Port::ModbusTcp);
    tcp->setSerialName(QStringLiteral("ttyS9"));
    tcp->addChild(QStringLiteral("E"), -1);
    port->setSerialName(QStringLiteral("ttyUSB0"));

    // The server's name appears only in its own path. The paths of the items below start at the
    // port.
    QCOMPARE(root.path(), QStringLiteral("Server"));
    QCOMPARE(port->path(), QStringLiteral("P"));
    QCOMPARE(device->path(), QStringLiteral("P/D"));
    QCOMPARE(tag->path(), QStringLiteral("P/D/T"));
    QCOMPARE(root.portCount(), 2);
    QCOMPARE(root.deviceCount(), 2);
    QCOMPARE(root.tagCount(), 2);
    QCOMPARE(root.ports(), QList<Port *>({port, tcp}));
    QCOMPARE(root.serialPortNames(), QStringList({"ttyUSB0"}));
    QCOMPARE(root.type(), int(ServerItem::ServerKind));
    QCOMPARE(port->type(), int(ServerItem::PortKind));
    QCOMPARE(device->type(), int(ServerItem::DeviceKind));
    QCOMPARE(tag->type(), int(ServerItem::TagKind));
    // Server's load() reports success but leaves the two existing ports in place, and save()
    // returns an empty map.
    QVERIFY(root.load(QVariantMap{{"ports", QVariantList{1}}}));
    QVERIFY(root.save().isEmpty());
    QCOMPARE(root.childCount(), 2);
}

void TestServerItem::stateStrings_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ok") << 1 << 0 << "No error";
    // States outside the known range read as "No error" whatever the code; the 5 is there to show
    // that it is ignored.
    QTest::newRow("zero") << 0 << 5 << "No error";
    QTest::newRow("seven") << 7 << 5 << "No error";
    QTest::newRow("negative") << -1 << 5 << "No error";
    QTest::newRow("config") << 3 << 0 << "Config error(invalid access type)";
    QTest::newRow("port") << 4 << 0 << "Port/Link error";
    QTest::newRow("timeout") << 5 << 0 << "Timeout error";
    // The library's texts: its own for Modbus exceptions, the system's for errno values.
    QTest::newRow("illegal address")
        << 2 << int(EMBXILADD) << "Illegal data address (" + QString::number(EMBXILADD) + ")";
    // The expected text is taken from the running system, since the wording of errno messages
    // differs between platforms.
    QTest::newRow("system error") << 2 << int(ETIMEDOUT)
                                  << QString::fromLocal8Bit(std::strerror(ETIMEDOUT)) + " ("
                                         + QString::number(ETIMEDOUT) + ")";
    // The item tree keeps its own copy of the library's texts: every number the library
    // knows, and those around them, read as the library has them.
    for (int code = MODBUS_ENOBASE; code <= EMBBADSLAVE + 1; ++code) {
        // Rows are named by the offset from the library's base number, so the illegal data address
        // appears as "modbus 2".
        QTest::addRow("modbus %d", code - MODBUS_ENOBASE)
            << 2 << code << QString::fromLocal8Bit(modbus_strerror(code)) + " (" + QString::number(code) + ")";
    }
}

void TestServerItem::stateStrings()
{
    QFETCH(int, state);
    QFETCH(int, errorCode);
    QFETCH(QString, expected);
    Server root;
    // The text depends only on the two arguments, so the root can be asked about a state it is not
    // in.
    const QString text = root.stateString(state, errorCode);
    QCOMPARE(text, expected);
    if (state == 2) {
        // The library's own text for the code leads, not an empty text or one of
        // another code in front of the number.
        const QString head = text.left(text.lastIndexOf(QStringLiteral(" (")));
        // The code number is cut off at the last " (", because the library's text could contain
        // brackets of its own.
        QVERIFY2(!head.trimmed().isEmpty(), qPrintable(text));
        QCOMPARE(head, QString::fromLocal8Bit(modbus_strerror(errorCode)));
    }
}

void TestServerItem::setStateAndReset()
{
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    ServerItem *device = port->addChild(QStringLiteral("D"), -1);
    ServerItem *tag = device->addChild(QStringLiteral("T"), -1);
    QCOMPARE(tag->state(), 1);
    QCOMPARE(tag->highlight(), 1);
    QCOMPARE(tag->errorCount(), 0);
    QVERIFY(tag->stateText().isEmpty());

    // This spy counts the tag's signals to the end of the slot, including the one caused by the
    // reset.
    QSignalSpy spy(tag, &ServerItem::stateChanged);
    tag->setStateText(tag->stateString(ServerItem::StateTimeout, 0));
    tag->setState(ServerItem::StateTimeout);
    tag->setState(ServerItem::StateTimeout);
    // Setting the same state again is not filtered out: each call emits the signal, and each error
    // adds to the count.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(tag->state(), 5);
    QCOMPARE(tag->highlight(), 3);
    QCOMPARE(tag->errorCount(), 2);
    QCOMPARE(tag->stateText(), QStringLiteral("Timeout error"));
    tag->setState(ServerItem::StateOk, QStringLiteral("No error"));
    // Highlight is 1 on a new item, 3 on an error and 2 once the item is fine again after one. The
    // error count stays at 2, so the earlier trouble remains visible.
    QCOMPARE(tag->highlight(), 2);
    QCOMPARE(tag->errorCount(), 2);
    device->setState(ServerItem::StatePortError, QStringLiteral("Port/Link error"));
    port->setState(ServerItem::StateModbusError, QStringLiteral("x"));

    // Returns state, highlight, error count and text together; the device's count of 1 is its own
    // and does not include the tag's 2.
    const ServerItem::StateInfo info = device->stateInfo();
    QCOMPARE(info.state, 4);
    QCOMPARE(info.highlight, 3);
    QCOMPARE(info.errorCount, 1);
    QCOMPARE(info.stateText, QStringLiteral("Port/Link error"));

    QSignalSpy deviceSpy(device, &ServerItem::stateChanged);
    // Resets the port and everything below it. The text becomes "No error", whereas a newly made
    // item has an empty one.
    port->resetState();
    for (ServerItem *item : {port, device, tag}) {
        const ServerItem::StateInfo s = item->stateInfo();
        QCOMPARE(s.state, 1);
        QCOMPARE(s.highlight, 1);
        QCOMPARE(s.errorCount, 0);
        QCOMPARE(s.stateText, QStringLiteral("No error"));
    }
    QCOMPARE(deviceSpy.count(), 1);
    // Two timeouts, one return to normal and one reset make four.
    QCOMPARE(spy.count(), 4);
}

void TestServerItem::modifiedClimbsTheTree()
{
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    ServerItem *device = port->addChild(QStringLiteral("D"), -1);
    QVERIFY(device->insertChildren(0, 1));
    QSignalSpy spy(&root, &ServerItem::modified);
    // The signal is raised on the tag and observed on the root, so each level between passes it
    // on. It arrives exactly once.
    emit device->child(0)->modified();
    QCOMPARE(spy.count(), 1);
    // The operations themselves do not raise it.
    device->child(0)->setName(QStringLiteral("x"));
    device->setEnabled(true, true);
    QCOMPARE(spy.count(), 1);
}

void TestServerItem::itemPointerTravelsInVariant()
{
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    // Lookup by name succeeds only for a registered type, so this fails if the pointer type is not
    // known to the meta-object system under exactly this spelling.
    const QMetaType type = QMetaType::fromName("ServerItem*");
    QVERIFY(type.isValid());
    QCOMPARE(type, QMetaType::fromType<ServerItem *>());
    const QVariant v = QVariant::fromValue(port);
    // The variant carries the bare pointer: the same item comes back, and the tree remains its
    // owner.
    QCOMPARE(v.value<ServerItem *>(), port);
}

QTEST_GUILESS_MAIN(TestServerItem)
#include "tst_serveritem.moc"
