// The tag page without a device: every field reaching the tag only when it changed,
// the enabling rules and function lists per device type, the byte order and the
// functions after a type change, the bit range, the name, the message lines, the
// trend and the page's texts in Russian.
#include "tagedit/tageditor.h"
#include "tagedit/tagtrend.h"

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "frame/appsettings.h"
#include "models/servermodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

namespace {

// The smallest tree a tag can live in: a server with one port "P" and one device "D". Tests add
// their tags to it and never open the port.
struct Tree
{
    Server root;
    Port *port = nullptr;
    Device *device = nullptr;

    Tree()
    {
        // The casts are unchecked: they rely on a server making ports and, below, on a port making
        // devices.
        port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
        device = static_cast<Device *>(port->addChild(QStringLiteral("D"), -1));
    }

    // Adds a tag under the one device and sets its type and access. The other settings keep their
    // defaults, so a test that needs a certain function, byte order or bit range must set it
    // itself.
    Tag *addTag(const QString &name, int deviceType = Tag::DeviceFloat32, int access = Tag::ReadOnly)
    {
        auto *tag = static_cast<Tag *>(device->addChild(name, -1));
        tag->setDeviceType(deviceType);
        tag->setAccess(access);
        return tag;
    }
};

// Gives the data behind the combo entries as text, in list order, so that a function list can be
// compared with a row such as {"3", "4"} whatever wording the entries show.
QStringList itemData(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemData(i).toString();
    return out;
}

} // namespace

class TestTagEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showingWritesNothing();
    void fieldReachesTagOnlyWhenChanged_data();
    void fieldReachesTagOnlyWhenChanged();
    void enablingRules_data();
    void enablingRules();
    void deviceTypeChange_data();
    void deviceTypeChange();
    void bitRangeShownAsStored();
    void bitRangeFollows();
    void emptyNameRefused();
    void nameAndDdeName();
    void messageLinesAndLimit();
    void valueAreaOnShow();
    void trendFollowsShownTag();
    void trendRingIsBounded();
    void russianLeavesNoEnglish();

private:
    // Finds a widget of the page by object name and type. A missing one ends the whole run through
    // qFatal, so callers use the pointer without a check; renaming a widget in the form means
    // renaming it here too.
    template <typename T>
    T *child(TagEditor &editor, const char *name)
    {
        T *w = editor.findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    void apply(TagEditor &editor, const QString &field, const QVariant &value);

    QTemporaryDir m_home;
};

void TestTagEditor::initTestCase()
{
    QVERIFY(m_home.isValid());
    // On Unix, Qt takes the place for application data from this variable. It is set before the
    // first test so that settings and model files land in the temporary directory and not in the
    // user's own.
    qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
}

void TestTagEditor::cleanupTestCase()
{
    // The singletons go here, while the application object still exists, and not at static
    // destruction after main.
    ServerModel::destroyInstance();
    AppSettings::destroyInstance();
}

// Sets a field the way a user would, by the kind of widget found under the name. Combo boxes are
// set by item data, not by position or text. A failed check in here returns from this helper only;
// the calling test goes on, though it is marked as failed.
void TestTagEditor::apply(TagEditor &editor, const QString &field, const QVariant &value)
{
    QWidget *w = editor.findChild<QWidget *>(field);
    QVERIFY2(w, qPrintable(field));
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // findData gives -1 for a value the list does not offer, which fails the check instead of
        // clearing the selection.
        const int index = combo->findData(value);
        QVERIFY(index >= 0);
        combo->setCurrentIndex(index);
    } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
        spin->setValue(value.toInt());
    } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
        box->setChecked(value.toBool());
    } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
        group->setChecked(value.toBool());
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        // As typed over a selection: one edit, then Return.
        edit->setFocus();
        // Selecting first makes the insert replace the old text in one edit. The address field
        // stores on each edit, so clearing and then inserting would count as two changes where the
        // row expects one.
        edit->selectAll();
        edit->insert(value.toString());
        QTest::keyClick(edit, Qt::Key_Return);
    }
}

// Loads tags whose stored settings the page cannot fully display and checks that merely showing
// them corrects nothing. Filling a widget fires its change signal, and without a guard that would
// write the widget's idea of the value back into the tag.
void TestTagEditor::showingWritesNothing()
{
    Tree tree;
    Tag *a = tree.addTag(QStringLiteral("A"), Tag::DeviceInt16, Tag::ReadWrite);
    a->setReadFunction(7);     // not in any list
    a->setWriteFunction(0);
    a->setByteOrder(QStringLiteral("3210")); // longer than an int16 value
    Tag *b = tree.addTag(QStringLiteral("B"), Tag::DeviceBit);
    // Both tags are saved before the editor exists, so any store made while showing them appears
    // as a difference below.
    const QVariantMap savedA = a->save(), savedB = b->save();

    TagEditor editor;
    QSignalSpy changed(&editor, &IServerItemEditor::changed);
    editor.setItem(a);
    editor.setItem(b);
    // Going back to the first tag also covers the way out of a tag: leaving B must not commit what
    // its fields hold.
    editor.setItem(a);
    editor.setItem(tree.device); // not a tag: ignored
    QCOMPARE(editor.tag(), a);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(a->save(), savedA);
    QCOMPARE(b->save(), savedB);
    // An int16 tag offers 3 and 4 for reading and 6 and 16 for writing. The stored 7 and 0 are in
    // neither list, so the combos stay without a selection and do not fall back to the first
    // entry.
    QCOMPARE(child<QComboBox>(editor, "readFuncCombo")->currentIndex(), -1);
    QCOMPARE(child<QComboBox>(editor, "writeFuncCombo")->currentIndex(), -1);
}

// Each row names a widget and the value to enter, then the key and value expected in the saved
// map. alsoChanged lists keys that may differ as well; they are exempt from the comparison, not
// required to change. changes is the number of changed() signals expected.
void TestTagEditor::fieldReachesTagOnlyWhenChanged_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("saved");
    QTest::addColumn<QStringList>("alsoChanged");
    QTest::addColumn<int>("changes");

    QTest::newRow("enabled") << "enabledCheckBox" << QVariant(true) << "enabled" << QVariant(true) << QStringList{} << 1;
    QTest::newRow("name") << "nameEdit" << QVariant("Pump") << "name" << QVariant("Pump") << QStringList{} << 1;
    QTest::newRow("comment") << "commentEdit" << QVariant("hot side") << "comment" << QVariant("hot side")
                             << QStringList{} << 1;
    // The address is taken on every keystroke, as typed.
    QTest::newRow("address") << "regAddressInput" << QVariant("0x1F") << "address" << QVariant("0x1F")
                             << QStringList{} << 1;
    // The combo carries a number while the saved map holds a name, hence 2 on one side and
    // "ReadWrite" on the other. The two type rows below differ in the same way.
    QTest::newRow("access") << "accessTypeCombo" << QVariant(2) << "access" << QVariant("ReadWrite")
                            << QStringList{} << 1;
    QTest::newRow("period") << "pollingPeriodSpinBox" << QVariant(250) << "polling_period" << QVariant(250)
                            << QStringList{} << 1;
    QTest::newRow("priority") << "prioritySpinBox" << QVariant(7) << "priority" << QVariant(7) << QStringList{} << 1;
    // The tag starts as float32, so int32 has the same width and the byte order must stay as it
    // is; only the two functions may be adjusted along with the type.
    QTest::newRow("device type") << "deviceDataTypeCombo" << QVariant(3) << "device_type" << QVariant("int32")
                                 << QStringList{"read_func", "write_func"} << 1;
    QTest::newRow("server type") << "serverDataTypeCombo" << QVariant(3) << "server_type" << QVariant("int32")
                                 << QStringList{} << 1;
    QTest::newRow("read function") << "readFuncCombo" << QVariant(4) << "read_func" << QVariant(4)
                                   << QStringList{} << 1;
    QTest::newRow("write function") << "writeFuncCombo" << QVariant(16) << "write_func" << QVariant(16)
                                    << QStringList{} << 1;
    QTest::newRow("request delay") << "requestDelaySpinBox" << QVariant(50) << "request_delay" << QVariant(50)
                                   << QStringList{} << 1;
    QTest::newRow("byte order off") << "byteSwapGroup" << QVariant(false) << "byteorder_enabled"
                                    << QVariant(false) << QStringList{} << 1;
    QTest::newRow("byte order") << "byteSwappingEdit" << QVariant("3210") << "byteorder" << QVariant("3210")
                                << QStringList{} << 1;
    QTest::newRow("bit extraction off") << "useBitsGroupBox" << QVariant(false) << "use_bit_extraction"
                                        << QVariant(false) << QStringList{} << 1;
    // The last bit follows the first up: two stores, two changes.
    QTest::newRow("first bit") << "extractBitsFrom" << QVariant(4) << "extract_bit_from" << QVariant(4)
                               << QStringList{"extract_bit_to"} << 2;
    QTest::newRow("last bit") << "extractBitsTo" << QVariant(9) << "extract_bit_to" << QVariant(9)
                              << QStringList{} << 1;
}

// Enters one value and compares the whole saved tag before and after, so a field that also writes
// into a neighbouring setting is caught, not just one that fails to store.
void TestTagEditor::fieldReachesTagOnlyWhenChanged()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, key);
    QFETCH(QVariant, saved);
    QFETCH(QStringList, alsoChanged);
    QFETCH(int, changes);

    Tree tree;
    Tag *tag = tree.addTag(QStringLiteral("T"));
    // The starting values are chosen so that each row is a real change: read function 3 against 4
    // in its row, and both groups checked against the rows that uncheck them.
    tag->setReadFunction(3);
    // The groups' fields can only be edited while their group is checked.
    tag->setByteOrderEnabled(true);
    tag->setUseBitExtraction(true);
    TagEditor editor;
    // The line edit rows work with focus and key presses, so the window has to be up before they
    // run.
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.setItem(tag);
    QSignalSpy changed(&editor, &IServerItemEditor::changed);
    // Taken after setItem, so the comparison covers the edit alone; what showing a tag may write
    // is checked in showingWritesNothing.
    const QVariantMap before = tag->save();

    apply(editor, field, value);
    const QVariantMap after = tag->save();
    QCOMPARE(after.value(key), saved);
    // Walks the keys that existed before the edit. A key that appears only afterwards is not
    // noticed here.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() != key && !alsoChanged.contains(it.key()))
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }
    QCOMPARE(changed.count(), changes);

    // The same value again reaches nothing.
    apply(editor, field, value);
    QCOMPARE(tag->save(), after);
    QCOMPARE(changed.count(), changes);
}

// The lists follow the Modbus functions. Coils and discrete inputs are read with 1 and 2 and coils
// written with 5 and 15; registers are read with 3 and 4 and written with 6 and 16. Function 6
// writes a single 16-bit register, so the types of 32 and 64 bits offer 16 alone.
void TestTagEditor::enablingRules_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("access");
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<bool>("registerGroups");
    QTest::addColumn<bool>("canRead");
    QTest::addColumn<bool>("canWrite");

    QTest::newRow("bit") << int(Tag::DeviceBit) << int(Tag::ReadWrite) << QStringList{"1", "2"}
                         << QStringList{"5", "15"} << false << true << true;
    QTest::newRow("int16") << int(Tag::DeviceInt16) << int(Tag::ReadWrite) << QStringList{"3", "4"}
                           << QStringList{"6", "16"} << true << true << true;
    QTest::newRow("uint16") << int(Tag::DeviceUInt16) << int(Tag::ReadWrite) << QStringList{"3", "4"}
                            << QStringList{"6", "16"} << true << true << true;
    QTest::newRow("int32") << int(Tag::DeviceInt32) << int(Tag::ReadWrite) << QStringList{"3", "4"}
                           << QStringList{"16"} << true << true << true;
    QTest::newRow("float64") << int(Tag::DeviceFloat64) << int(Tag::ReadWrite) << QStringList{"3", "4"}
                             << QStringList{"16"} << true << true << true;
    // Access does not change what the lists contain. Write function 16 is still offered for a
    // read-only tag, but its combo and button are disabled.
    QTest::newRow("read only") << int(Tag::DeviceUInt32) << int(Tag::ReadOnly) << QStringList{"3", "4"}
                               << QStringList{"16"} << true << true << false;
    QTest::newRow("write only") << int(Tag::DeviceFloat32) << int(Tag::WriteOnly) << QStringList{"3", "4"}
                                << QStringList{"16"} << true << false << true;
}

void TestTagEditor::enablingRules()
{
    QFETCH(int, type);
    QFETCH(int, access);
    QFETCH(QStringList, reads);
    QFETCH(QStringList, writes);
    QFETCH(bool, registerGroups);
    QFETCH(bool, canRead);
    QFETCH(bool, canWrite);

    Tree tree;
    Tag *tag = tree.addTag(QStringLiteral("T"), type, access);
    TagEditor editor;
    editor.setItem(tag);
    QCOMPARE(itemData(child<QComboBox>(editor, "readFuncCombo")), reads);
    QCOMPARE(itemData(child<QComboBox>(editor, "writeFuncCombo")), writes);
    QCOMPARE(child<QGroupBox>(editor, "byteSwapGroup")->isEnabled(), registerGroups);
    QCOMPARE(child<QGroupBox>(editor, "useBitsGroupBox")->isEnabled(), registerGroups);
    QCOMPARE(child<QPushButton>(editor, "readButton")->isEnabled(), canRead);
    QCOMPARE(child<QComboBox>(editor, "readFuncCombo")->isEnabled(), canRead);
    QCOMPARE(child<QPushButton>(editor, "writeButton")->isEnabled(), canWrite);
    QCOMPARE(child<QComboBox>(editor, "writeFuncCombo")->isEnabled(), canWrite);
    // The two limits differ by one: for an int16 tag of 2 bytes the first bit goes up to 15 and
    // the last bit up to 16. They must follow the type, or a range could reach past the value.
    QCOMPARE(child<QSpinBox>(editor, "extractBitsFrom")->maximum(), 8 * Tag::deviceTypeBytes(type) - 1);
    QCOMPARE(child<QSpinBox>(editor, "extractBitsTo")->maximum(), 8 * Tag::deviceTypeBytes(type));

    // The access list switches the buttons and lists over at once.
    apply(editor, QStringLiteral("accessTypeCombo"), access == Tag::ReadOnly ? 1 : 0);
    // In the access list 0 is read only and 1 is write only. A row that starts read only was just
    // switched to write only, so reading goes off and writing comes on; the other rows were
    // switched to read only, with the opposite result.
    QCOMPARE(child<QPushButton>(editor, "readButton")->isEnabled(), access == Tag::ReadOnly ? false : true);
    QCOMPARE(child<QPushButton>(editor, "writeButton")->isEnabled(), access == Tag::ReadOnly);
    QCOMPARE(child<QComboBox>(editor, "writeFuncCombo")->isEnabled(), access == Tag::ReadOnly);
}

// The rules behind the rows: the byte order is kept while the width stays the same and otherwise
// becomes the plain ascending order of the new width. A function is kept if the new type's list
// has it and is otherwise replaced by the first entry of that list, with one message line per
// replaced function.
void TestTagEditor::deviceTypeChange_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("readFunction");
    QTest::addColumn<int>("writeFunction");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("newOrder");
    QTest::addColumn<int>("newRead");
    QTest::addColumn<int>("newWrite");
    QTest::addColumn<int>("notes"); // message lines about functions

    // Two bytes become four, so "10" gives way to "0123". Functions 4 and 16 exist for both types,
    // so there is nothing to report.
    QTest::newRow("int16 -> float32") << int(Tag::DeviceInt16) << "10" << 4 << 16 << int(Tag::DeviceFloat32)
                                      << "0123" << 4 << 16 << 0;
    QTest::newRow("int16 -> uint16 keeps order") << int(Tag::DeviceInt16) << "10" << 3 << 6
                                                 << int(Tag::DeviceUInt16) << "10" << 3 << 6 << 0;
    // Function 6 cannot write the two registers of an int32. 16 takes its place and gives the
    // single note, while read function 3 stays.
    QTest::newRow("int16 fc6 -> int32") << int(Tag::DeviceInt16) << "01" << 3 << 6 << int(Tag::DeviceInt32)
                                        << "0123" << 3 << 16 << 1;
    QTest::newRow("bit -> int16") << int(Tag::DeviceBit) << "0" << 1 << 5 << int(Tag::DeviceInt16) << "01" << 3
                                  << 6 << 2;
    // A reversed order is not carried over to the new width: "3210" becomes "01234567", not
    // "76543210".
    QTest::newRow("float32 -> float64") << int(Tag::DeviceFloat32) << "3210" << 3 << 16
                                        << int(Tag::DeviceFloat64) << "01234567" << 3 << 16 << 0;
    QTest::newRow("float64 -> bit") << int(Tag::DeviceFloat64) << "76543210" << 4 << 16 << int(Tag::DeviceBit)
                                    << "0" << 1 << 5 << 2;
    // 0 stands for no function in either list, so both are replaced, by 3 and 6, and both are
    // reported.
    QTest::newRow("none chosen -> int16") << int(Tag::DeviceInt32) << "0123" << 0 << 0 << int(Tag::DeviceInt16)
                                          << "01" << 3 << 6 << 2;
}

void TestTagEditor::deviceTypeChange()
{
    QFETCH(int, from);
    QFETCH(QString, order);
    QFETCH(int, readFunction);
    QFETCH(int, writeFunction);
    QFETCH(int, to);
    QFETCH(QString, newOrder);
    QFETCH(int, newRead);
    QFETCH(int, newWrite);
    QFETCH(int, notes);

    Tree tree;
    Tag *tag = tree.addTag(QStringLiteral("T"), from, Tag::ReadWrite);
    // Order and functions are set after the type and before the editor sees the tag, so the page
    // starts from exactly the row's values.
    tag->setByteOrder(order);
    tag->setReadFunction(readFunction);
    tag->setWriteFunction(writeFunction);
    TagEditor editor;
    editor.setItem(tag);
    QSignalSpy changed(&editor, &IServerItemEditor::changed);
    auto *log = child<QPlainTextEdit>(editor, "modbusLogTextEdit");

    apply(editor, QStringLiteral("deviceDataTypeCombo"), to);
    // One signal for the whole step, although type, byte order and both functions may have changed
    // together.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(tag->deviceType(), to);
    // The tag and the widget are checked separately, here and for the functions below. A page that
    // updated only its display would leave the tag polling with settings the user no longer sees.
    QCOMPARE(tag->byteOrder(), newOrder);
    QCOMPARE(child<QLineEdit>(editor, "byteSwappingEdit")->text(), newOrder);
    // The tag uses the functions the lists show.
    QCOMPARE(tag->readFunction(), newRead);
    QCOMPARE(tag->writeFunction(), newWrite);
    QCOMPARE(child<QComboBox>(editor, "readFuncCombo")->currentData().toInt(), newRead);
    QCOMPARE(child<QComboBox>(editor, "writeFuncCombo")->currentData().toInt(), newWrite);
    QCOMPARE(tag->messageLines().size(), notes);
    // The log may get its lines a little later than the tag does, hence the retry. Counting the
    // word "selected" counts the notes about functions and no other line.
    QTRY_COMPARE(log->document()->toPlainText().count(QStringLiteral("selected")), notes);
    if (notes > 0)
        QVERIFY(tag->messageLines().constLast().contains(Tag::deviceTypeName(to)));
}

// The two bit fields push each other when edited, which must not happen while a tag is being
// loaded. Going from A (1 to 3) to B (10 to 20), putting 10 into the first field while the second
// still holds 3 would drag the second to 10 and store that in B.
void TestTagEditor::bitRangeShownAsStored()
{
    Tree tree;
    Tag *a = tree.addTag(QStringLiteral("A"), Tag::DeviceInt32);
    a->setFirstBit(1);
    a->setLastBit(3);
    Tag *b = tree.addTag(QStringLiteral("B"), Tag::DeviceInt32);
    b->setFirstBit(10);
    b->setLastBit(20);
    Tag *c = tree.addTag(QStringLiteral("C"), Tag::DeviceInt16);
    c->setFirstBit(2);
    c->setLastBit(4);

    TagEditor editor;
    QSignalSpy changed(&editor, &IServerItemEditor::changed);
    editor.setItem(a);
    editor.setItem(b);
    QCOMPARE(b->firstBit(), 10);
    QCOMPARE(b->lastBit(), 20);
    QCOMPARE(child<QSpinBox>(editor, "extractBitsFrom")->value(), 10);
    QCOMPARE(child<QSpinBox>(editor, "extractBitsTo")->value(), 20);
    // From a 32-bit to a 16-bit tag the limit of the last bit drops from 32 to 16. The 20 still on
    // display is cut by the spin box then, and that must not reach B.
    editor.setItem(c);
    QCOMPARE(child<QSpinBox>(editor, "extractBitsFrom")->value(), 2);
    QCOMPARE(child<QSpinBox>(editor, "extractBitsTo")->value(), 4);
    QCOMPARE(b->lastBit(), 20);
    QCOMPARE(changed.count(), 0);
}

// While the user edits, the first bit may not lie above the last one. The field being edited wins
// and the other one follows, in the widget as well as in the tag.
void TestTagEditor::bitRangeFollows()
{
    Tree tree;
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceInt16);
    tag->setFirstBit(2);
    tag->setLastBit(5);
    TagEditor editor;
    editor.setItem(tag);
    auto *from = child<QSpinBox>(editor, "extractBitsFrom");
    auto *to = child<QSpinBox>(editor, "extractBitsTo");

    // 9 lies above the last bit 5, so the last bit is raised to 9.
    from->setValue(9);
    QCOMPARE(to->value(), 9);
    QCOMPARE(tag->firstBit(), 9);
    QCOMPARE(tag->lastBit(), 9);
    // The other direction: 3 lies below the first bit 9, so the first bit comes down to 3.
    to->setValue(3);
    QCOMPARE(from->value(), 3);
    QCOMPARE(tag->firstBit(), 3);
    QCOMPARE(tag->lastBit(), 3);
    to->setValue(16); // int16: up to 16
    QCOMPARE(tag->lastBit(), 16);
    QCOMPARE(to->value(), 16);
}

// An empty name is not stored. The page puts the old name back into the field, emits no change and
// names the tag in its result line.
void TestTagEditor::emptyNameRefused()
{
    Tree tree;
    Tag *tag = tree.addTag(QStringLiteral("Flow"));
    TagEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.setItem(tag);
    QSignalSpy changed(&editor, &IServerItemEditor::changed);
    auto *name = child<QLineEdit>(editor, "nameEdit");

    name->setFocus();
    name->selectAll();
    // Delete on the full selection empties the field, and Return is what offers the empty text to
    // the tag.
    QTest::keyClick(name, Qt::Key_Delete);
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(tag->name(), QStringLiteral("Flow"));
    QCOMPARE(name->text(), QStringLiteral("Flow"));
    QCOMPARE(changed.count(), 0);
    QVERIFY(child<QLabel>(editor, "resultLabel")->text().contains(QStringLiteral("Flow")));

    // The same name again is no change either.
    QTest::keyClicks(name, QString());
    // Nothing was typed, so Return finishes an edit whose text equals the stored name, and no
    // change may be reported.
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(changed.count(), 0);
}

// The DDE name is built from the tree as port_device!tag, so it has to be refreshed with each
// rename. Its field only displays it and cannot be edited.
void TestTagEditor::nameAndDdeName()
{
    Tree tree;
    // A sibling already uses this name, so the rename further down meets a duplicate.
    tree.addTag(QStringLiteral("Taken"));
    Tag *tag = tree.addTag(QStringLiteral("T"));
    TagEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.setItem(tag);
    auto *dde = child<QLineEdit>(editor, "ddeNameEdit");
    QCOMPARE(dde->text(), QStringLiteral("ZIVOV|P_D!T"));
    QVERIFY(!dde->isEnabled());
    QVERIFY(dde->isReadOnly());

    // The tag may adjust the name: the field and the DDE name show what it took.
    apply(editor, QStringLiteral("nameEdit"), QStringLiteral("Taken"));
    // The tag made the name unique by adding a 0. The page must read the name back after storing
    // it; showing the typed "Taken" would leave both fields wrong.
    QCOMPARE(tag->name(), QStringLiteral("Taken0"));
    QCOMPARE(child<QLineEdit>(editor, "nameEdit")->text(), QStringLiteral("Taken0"));
    QCOMPARE(dde->text(), QStringLiteral("ZIVOV|P_D!Taken0"));
}

// The message lines live in the tag, not in the page. They are emitted before an editor exists, so
// what the page shows first can only come from the lines the tag kept.
void TestTagEditor::messageLinesAndLimit()
{
    Tree tree;
    Tag *a = tree.addTag(QStringLiteral("A"));
    // Set before the lines are sent: of five lines the oldest two are dropped and 3 to 5 remain.
    a->setMessageLineLimit(3);
    for (int i = 1; i <= 5; ++i)
        emit a->modbusMessage(QStringLiteral("line %1").arg(i));
    Tag *b = tree.addTag(QStringLiteral("B"));

    TagEditor editor;
    auto *log = child<QPlainTextEdit>(editor, "modbusLogTextEdit");
    editor.setItem(a);
    QCOMPARE(log->maximumBlockCount(), 3);
    QCOMPARE(log->toPlainText(), QStringLiteral("line 3\nline 4\nline 5"));
    emit a->modbusMessage(QStringLiteral("line 6"));
    QCOMPARE(log->toPlainText(), QStringLiteral("line 4\nline 5\nline 6"));

    // Another tag shown: the first one's lines no longer arrive.
    editor.setItem(b);
    // Showing B clears the lines of A and restores the default limit, which B never changed.
    QCOMPARE(log->toPlainText(), QString());
    QCOMPARE(log->maximumBlockCount(), Tag::DefaultMessageLineLimit);
    // A is still alive and still sends. Its line must not turn up in the log of B, so the page has
    // to disconnect from the tag it leaves.
    emit a->modbusMessage(QStringLiteral("line 7"));
    emit b->modbusMessage(QStringLiteral("b 1"));
    QCOMPARE(log->toPlainText(), QStringLiteral("b 1"));
}

// Showing a tag displays its last result without a new read. The three tags stand for a good
// value, a value kept from before a failure, and a tag that was never read.
void TestTagEditor::valueAreaOnShow()
{
    Tree tree;
    Tag *good = tree.addTag(QStringLiteral("Good"), Tag::DeviceInt16);
    good->setValue(10);
    good->setResponseTime(12);
    good->setState(ServerItem::StateOk, QStringLiteral("No error"));
    Tag *failed = tree.addTag(QStringLiteral("Failed"), Tag::DeviceInt16);
    failed->setValue(10);
    failed->setState(ServerItem::StateTimeout, QStringLiteral("Timeout error"));
    Tag *empty = tree.addTag(QStringLiteral("Empty"), Tag::DeviceInt16);

    TagEditor editor;
    auto *readEdit = child<QLineEdit>(editor, "readEdit");
    auto *result = child<QLabel>(editor, "resultLabel");
    editor.setItem(good);
    QCOMPARE(readEdit->text(), QStringLiteral("10 / 0xa / 1010b"));
    // A value in binary can be longer than the field. With the cursor at 0 the beginning stays in
    // view.
    QCOMPARE(readEdit->cursorPosition(), 0);
    QCOMPARE(result->text(), QStringLiteral("<p style=\"color: green;\">Success (processing time: 12ms)</p>"));
    editor.setItem(failed);
    QCOMPARE(readEdit->text(), QStringLiteral("10 / 0xa / 1010b")); // kept: the tag is in error
    QCOMPARE(result->text(), QStringLiteral("<p style=\"color: red;\">Failure (Timeout error)</p>"));
    editor.setItem(empty);
    QCOMPARE(readEdit->text(), QString());
    QCOMPARE(result->text(), QStringLiteral("<p style=\"color: green;\"> "));
}

// The trend records just while the page is visible, and just the tag it shows. The test goes
// through the states in order, and the sample counts build on the steps before.
void TestTagEditor::trendFollowsShownTag()
{
    Tree tree;
    Tag *a = tree.addTag(QStringLiteral("A"), Tag::DeviceInt16);
    Tag *b = tree.addTag(QStringLiteral("B"), Tag::DeviceBit);
    TagEditor editor;
    TagTrend *trend = editor.trend();
    editor.setItem(a);

    // Hidden: the page does not even listen.
    QVERIFY(!trend->isFollowing());
    // This value is not caught up later: after the page is shown the first sample is 5, not 1.
    a->setValue(1);
    QCOMPARE(trend->samples().size(), 0);

    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QVERIFY(trend->isFollowing());
    a->setValue(5);
    // The gap takes a place of its own in the ring, marked as not good, so the curve is
    // interrupted instead of joining 5 and 7.
    a->setValue(QVariant()); // a failed read: a gap
    a->setValue(7);
    QVector<TagTrend::Sample> samples = trend->samples();
    QCOMPARE(samples.size(), 3);
    QCOMPARE(samples.at(0).value, 5.0);
    QVERIFY(samples.at(0).good);
    QVERIFY(!samples.at(1).good);
    QCOMPARE(samples.at(2).value, 7.0);
    // Drawing the trend into a pixmap runs its painting code with a gap among the samples.
    QVERIFY(trend->grab().size().isValid());

    // Values from another thread arrive queued.
    QThread *poller = QThread::create([a] { a->setValue(9); });
    poller->start();
    poller->wait();
    delete poller;
    QTRY_COMPARE(trend->samples().size(), 4);
    QCOMPARE(trend->samples().constLast().value, 9.0);

    // Run mode disables the page; the trend still follows the polled values.
    editor.setEnabled(false);
    a->setValue(10);
    // Set from the page's own thread, the value is recorded within the call and needs no retry.
    // Disabling is not hiding: the trend has to stay connected here.
    QCOMPARE(trend->samples().size(), 5);
    editor.setEnabled(true);

    // Another tag: the ring starts again, and the first tag is no longer heard.
    editor.setItem(b);
    QCOMPARE(trend->samples().size(), 0);
    a->setValue(11);
    b->setValue(true);
    QCOMPARE(trend->samples().size(), 1);
    // A boolean value is drawn as a number, so true becomes 1.0. The 11 from A is not in the ring.
    QCOMPARE(trend->samples().constFirst().value, 1.0);

    editor.hide();
    QVERIFY(!trend->isFollowing());
    b->setValue(false);
    // Hiding stops the recording but keeps the samples already there.
    QCOMPARE(trend->samples().size(), 1);
}

// The trend keeps the newest samples up to its capacity and returns them from oldest to newest.
void TestTagEditor::trendRingIsBounded()
{
    TagTrend trend;
    trend.setCapacity(5);
    for (int i = 0; i < 8; ++i)
        trend.addSample(i, 1000 + i);
    const QVector<TagTrend::Sample> samples = trend.samples();
    // Eight samples go into five places, so values 0 to 2 are overwritten and 3 to 7 remain, with
    // times 1003 to 1007.
    QCOMPARE(samples.size(), 5);
    QCOMPARE(samples.constFirst().value, 3.0);
    QCOMPARE(samples.constLast().value, 7.0);
    QCOMPARE(samples.constLast().msecs, qint64(1007));
    // Shrinking also drops from the old end: of 3 to 7 the last two, 6 and 7, stay.
    trend.setCapacity(2);
    QCOMPARE(trend.samples().size(), 2);
    QCOMPARE(trend.samples().constFirst().value, 6.0);
}

// Switches the running page to Russian and back. Each collected text must differ from its English
// form, so a new label without a translation fails here, and so does one that reads the same in
// both languages.
void TestTagEditor::russianLeavesNoEnglish()
{
    Tree tree;
    Tag *tag = tree.addTag(QStringLiteral("T"));
    TagEditor editor;
    editor.setItem(tag);
    QSignalSpy changed(&editor, &IServerItemEditor::changed);

    // Collects the visible texts in the order of the child widgets. That order is the same on each
    // call, which allows the comparison by index below. The arrow and the result line are left out
    // because they are not fixed texts to translate.
    auto texts = [&editor] {
        QStringList out;
        for (QLabel *l : editor.findChildren<QLabel *>()) {
            if (!l->text().isEmpty() && l->text() != QLatin1String("->") && l->objectName() != QLatin1String("resultLabel"))
                out << l->text();
        }
        for (QAbstractButton *b : editor.findChildren<QAbstractButton *>())
            out << b->text();
        for (QGroupBox *g : editor.findChildren<QGroupBox *>())
            out << g->title();
        return out;
    };
    const QStringList english = texts();
    QVERIFY(english.contains(QStringLiteral("Read")));

    QTranslator russian;
    QVERIFY(russian.load(QStringLiteral(":/lang/tagedit_ru_ru.qm")));
    QCoreApplication::installTranslator(&russian);
    // Installing a translator posts a language change event, so the page has new texts only after
    // the event loop has run.
    QTRY_VERIFY(!texts().contains(QStringLiteral("Read")));
    const QStringList translated = texts();
    // Removed ahead of the comparisons: a failing one leaves the function at once, and the
    // translator would then still be installed for what follows.
    QCoreApplication::removeTranslator(&russian);

    QCOMPARE(translated.size(), english.size());
    for (qsizetype i = 0; i < english.size(); ++i)
        QVERIFY2(translated.at(i) != english.at(i), qPrintable(english.at(i)));
    // Removing the translator posts the event again, and the page must come back to exactly the
    // English texts. Neither switch may count as an edit of the tag.
    QTRY_COMPARE(texts(), english);
    QCOMPARE(changed.count(), 0);
}

QTEST_MAIN(TestTagEditor)
#include "tst_tageditor.moc"
