// The property area and the port page: the page that fits the selected item, the
// manual, the window's mapper and delegate (an edit refreshes the item's row, a
// shown serial port takes its line from the other ports), the port fields and names,
// and the port checks against real links.

#include "editors/dummyeditor.h"
#include "editortestutil.h"
#include "editors/ipporteditor.h"
#include "editors/porteditor.h"
#include "editors/rtuporteditor.h"
#include "editors/serveritemdelegate.h"
#include "editors/serveritemeditor.h"
#include "modbus/portlink.h"
#include "tagedit/tageditor.h"

#include "base/scripteddialogs.h"
#include "config/tag.h"

#include "serialenum/serialdeviceenumerator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDataWidgetMapper>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QGroupBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace editortest;

namespace {

// Finds a widget by object name at any depth below the page. A wrong name and a wrong type both
// end in qFatal, which aborts the whole run, so callers may dereference the result without a
// check.
template <typename T>
T *child(const QWidget &page, const char *name)
{
    auto *widget = page.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// QLineEdit::setText emits textChanged but not editingFinished, which Qt sends only when the user
// presses Enter or leaves the field. The signal is therefore raised by hand, so that the page
// takes the text as a finished edit.
void finishEditing(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    emit edit->editingFinished();
}

// A TCP port on loopback that nobody listens on.
// (The port is taken from the system and given back at once.)
int closedTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the structure, so sin_port stays 0 and bind lets the system choose a free
    // port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads the buffer size from this variable and writes the real length back, so it
    // has to be set before the call.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    // The system fills in the port in network byte order; without ntohs the address text built
    // from it would name another port on a little-endian machine.
    return ntohs(address.sin_port);
}

} // namespace

// The directory, the two terminal pairs and the list of serial lines last for the whole run, while
// the model and the dialogs are made anew for each test function and each data row. Items a test
// adds to the model therefore go with it in cleanup, and what a test changes in the environment or
// on disk has to be put back by that test.
class TestEditorFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageFitsItem();
    void manualFromFirstLine();
    void mapperRefreshesRowAndDelegateClosesSameLine();

    void portFieldsReachPortOnlyWhenChanged();
    void portNames_data();
    void portNames();
    void serialLineUsedByAnotherPort();
    void automaticNameFromParameters();
    void serialListFollowsMachine();

    void languageSwitchLeavesNoEnglish();

    void serialCheck();
    void tcpCheck_data();
    void tcpCheck();
    void outcomesSurviveStateRedraw_data();
    void outcomesSurviveStateRedraw();
    void destroyedWhileTagTestRuns_data();
    void destroyedWhileTagTestRuns();

private:
    // Holds the plain file used as a serial line and the manual of manualFromFirstLine; the
    // directory and its contents are removed when the test object goes.
    QTemporaryDir m_dir;
    PtyPair m_lineA;
    PtyPair m_lineB;
    // Path of an empty plain file that is listed beside the two terminals. serialCheck removes the
    // file and makes it again.
    QString m_fileLine;
    // Owned here: made in init and deleted in cleanup. The ports, devices and tags that the tests
    // hold as plain pointers are its children.
    ServerModel *m_model = nullptr;
    // Records the message boxes a test causes and lets the test read their titles and texts. It is
    // made in init, before any page exists.
    ScriptedDialogs *m_dialogs = nullptr;
};

// A failed check here makes Qt Test skip all test functions, so a machine without usable terminal
// pairs gives one clear failure instead of many.
void TestEditorFrame::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_lineA.start());
    QVERIFY(m_lineB.start());
    // A file stands in for a line that is listed but is no terminal.
    m_fileLine = m_dir.filePath(QStringLiteral("notatty"));
    // Opening for writing creates the file; nothing is written, as its path and its not being a
    // terminal are all that the tests use.
    QFile file(m_fileLine);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The lines are joined with colons, in the form the enumerator reads them. The variable is set
    // before this code first asks for the enumerator, and the check after it proves that the list
    // was taken up.
    qputenv("POLVANE_SERIAL_PORTS", QStringList{m_lineA.a(), m_lineB.a(), m_fileLine}.join(QLatin1Char(':')).toLocal8Bit());
    QVERIFY(SerialDeviceEnumerator::instance()->devicesAvailable().contains(m_lineA.a()));
}

// Runs before each test function and, for data-driven ones, before each row, so the names "P" and
// "Other" can be used again without a clash.
void TestEditorFrame::init()
{
    m_model = new ServerModel;
    m_dialogs = new ScriptedDialogs;
}

void TestEditorFrame::cleanup()
{
    // The reverse of the order in init: the dialogs go before the model that was made first.
    delete m_dialogs;
    delete m_model;
}

// Walks one frame through an item of each kind and back to the root, checking which page is
// current, whose size counts, and that enabling reaches the hidden pages too.
void TestEditorFrame::pageFitsItem()
{
    Port *port = addPort(*m_model, QStringLiteral("P"));
    Device *device = addDevice(*m_model, port, QStringLiteral("D"), 1);
    auto *tag = m_model->addChild(device, QStringLiteral("T"));

    ServerItemEditor frame;
    // Before any item is shown the frame already has its manual as the current page, so it is not
    // blank in a project with nothing selected.
    IServerItemEditor *manual = frame.editorFor(ServerItem::ServerKind);
    QVERIFY(qobject_cast<DummyEditor *>(manual));
    QCOMPARE(frame.currentWidget(), manual);
    // With the Ignored policy a layout pays no heed to the size hint, so a long line of the manual
    // cannot force the frame wider.
    QCOMPARE(manual->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);

    // The root comes last on purpose: going from the tag page back to the manual shows that the
    // page left behind gives up its claim to space. The class names are plain text, so that
    // inherits can test them without the headers of all the pages.
    const QList<QPair<ServerItem *, const char *>> cases{
        {port, "PortEditor"}, {device, "DeviceEditor"}, {tag, "TagEditor"}, {m_model->root(), "DummyEditor"}};
    for (const auto &[item, className] : cases) {
        frame.showItem(item);
        QCOMPARE(frame.currentWidget(), frame.editorFor(item->type()));
        QVERIFY2(frame.currentWidget()->inherits(className), className);
        // The frame takes the size of the page shown, never that of the manual.
        for (int type = ServerItem::ServerKind; type <= ServerItem::TagKind; ++type) {
            // With the device shown, only the device page is sized and the others are ignored.
            // With the root shown, the second condition makes this false for every kind, the
            // manual included.
            const bool sized = type == item->type() && type != ServerItem::ServerKind;
            QCOMPARE(frame.editorFor(type)->sizePolicy().verticalPolicy(),
                     sized ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        }
    }
    // A number that is no item kind gives a null pointer instead of some default page, so callers
    // with an unchecked kind have to test for it.
    QCOMPARE(frame.editorFor(7), nullptr);
    // A null item is valid input and means that nothing is selected, which leads back to the
    // manual.
    frame.showItem(nullptr);
    QCOMPARE(frame.currentWidget(), manual);

    // The switch has to reach each page and not just the current one; otherwise selecting another
    // item would bring up a page that can still be edited.
    frame.setPagesEnabled(false);
    for (int type = ServerItem::ServerKind; type <= ServerItem::TagKind; ++type)
        QVERIFY(!frame.editorFor(type)->isEnabled());
    frame.setPagesEnabled(true);
    for (int type = ServerItem::ServerKind; type <= ServerItem::TagKind; ++type)
        QVERIFY(frame.editorFor(type)->isEnabled());
}

// Loads a text of 201 lines into a page 200 pixels high, so that a view left at the end of the
// text would differ from one at its start.
void TestEditorFrame::manualFromFirstLine()
{
    const QString path = m_dir.filePath(QStringLiteral("manual.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The heading has Cyrillic letters and a dash, so the comparison below also fails if the page
    // reads the file in an encoding other than UTF-8.
    QStringList lines{QStringLiteral("Polvane — руководство")};
    for (int i = 0; i < 200; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    file.write(lines.join(QLatin1Char('\n')).toUtf8());
    file.close();

    DummyEditor page;
    page.resize(300, 200);
    page.show();
    page.loadHelp(path);
    QCOMPARE(page.helpText(), lines.join(QLatin1Char('\n')));
    auto *view = page.findChild<QPlainTextEdit *>();
    // Position 0 is before the first character. A cursor left at the end after filling would make
    // the view open on the last lines.
    QCOMPARE(view->textCursor().position(), 0);
    QVERIFY(view->isReadOnly());

    // A failed load replaces the text shown before, so the manual of an earlier path does not stay
    // on the page as if it were the one asked for.
    page.loadHelp(m_dir.filePath(QStringLiteral("missing.txt")));
    QCOMPARE(page.helpText(), QStringLiteral("Can't open help file"));
}

// Builds the chain from an edit to a redrawn row: the page writes to the port, the frame emits
// changed, the mapper submits, the delegate reports to the model and the model emits dataChanged.
// The way back, from the current index to the page, is where ports on the same line get closed.
void TestEditorFrame::mapperRefreshesRowAndDelegateClosesSameLine()
{
    Port *shown = addPort(*m_model, QStringLiteral("Shown"));
    Port *sameLine = addPort(*m_model, QStringLiteral("SameLine"));
    Port *otherLine = addPort(*m_model, QStringLiteral("OtherLine"));
    shown->setSerialName(m_lineA.a());
    sameLine->setSerialName(m_lineA.a());
    otherLine->setSerialName(m_lineB.a());
    // Two ports on different lines can be open together; they are the one that must be closed and
    // the one that must be left alone when the first port is shown.
    QVERIFY2(PortLink::of(sameLine).open(), qPrintable(sameLine->stateText()));
    QVERIFY2(PortLink::of(otherLine).open(), qPrintable(otherLine->stateText()));

    // The window's wiring: the mapper moves the current item into the frame, and an
    // edit goes back through the delegate as a change of the item's row.
    ServerItemEditor frame;
    ServerItemDelegate delegate;
    QDataWidgetMapper mapper;
    mapper.setModel(m_model);
    mapper.setItemDelegate(&delegate);
    mapper.addMapping(&frame, 0);
    connect(&frame, &ServerItemEditor::changed, &mapper, &QDataWidgetMapper::submit);

    const QModelIndex index = m_model->item_index(shown);
    // The root index has to come first. The mapper ignores a current index whose parent is not its
    // root, so in the other order the port would not be shown.
    mapper.setRootIndex(index.parent());
    mapper.setCurrentModelIndex(index);
    QCOMPARE(frame.currentWidget(), frame.editorFor(ServerItem::PortKind));
    // Both ports name line A, so showing one closes the other; the port on line B shares nothing
    // with it and stays open.
    QVERIFY(!sameLine->isOpen());
    QVERIFY(otherLine->isOpen());

    QSignalSpy rows(m_model, &QAbstractItemModel::dataChanged);
    // The cast is unchecked and relies on the port kind having a PortEditor, which pageFitsItem
    // verifies by class name.
    auto *page = static_cast<PortEditor *>(frame.editorFor(ServerItem::PortKind));
    finishEditing(child<QLineEdit>(*page, "nameEdit"), QStringLiteral("Renamed"));
    QCOMPARE(shown->name(), QStringLiteral("Renamed"));
    // At least one signal is asked for, not exactly one, because the rename and the submit may
    // each report the row. Only the last one is looked at.
    QVERIFY(rows.count() >= 1);
    QCOMPARE(rows.constLast().at(0).toModelIndex(), m_model->item_index(shown));
    QVERIFY(m_model->data(m_model->item_index(shown)).toString().startsWith(QStringLiteral("Renamed")));

    // A port without a line takes none from the others.
    Port *noLine = addPort(*m_model, QStringLiteral("NoLine"));
    // Neither this port nor the one above it has been given a serial line. Two unset names are
    // equal as text, and that must not count as sharing a line. TCP lets this one be open all the
    // same.
    Port *alsoNoLine = addPort(*m_model, QStringLiteral("AlsoNoLine"));
    alsoNoLine->setPortType(Port::ModbusTcp);
    TcpSlave slave;
    QVERIFY2(slave.startPymodbus({}), qPrintable(slave.errorOutput()));
    alsoNoLine->setIpAddress(slave.address());
    QVERIFY(PortLink::of(alsoNoLine).open());
    // The new port is a sibling of the first one, so the mapper's root index still fits and need
    // not be set again.
    mapper.setCurrentModelIndex(m_model->item_index(noLine));
    QVERIFY(alsoNoLine->isOpen());
    // The links are closed while the slave still runs; it goes at the end of this function, the
    // ports only in cleanup.
    PortLink::of(otherLine).close();
    PortLink::of(alsoNoLine).close();
}

// Keeps one running count of the changed signal, which goes 0, 2, 3, 4, 5 through the steps. An
// edit added in the middle shifts each later number.
void TestEditorFrame::portFieldsReachPortOnlyWhenChanged()
{
    Port *port = addPort(*m_model, QStringLiteral("P"));
    // Values set before the port is shown, so that finding 300 and 40 in the boxes proves they
    // were loaded from the item.
    port->setResponseTimeout(300);
    port->setByteTimeout(40);
    Device *device = addDevice(*m_model, port, QStringLiteral("D"), 1);
    auto *tag = m_model->addChild(device, QStringLiteral("T"));
    // The tag is switched on beforehand, so that finding it still on after the port is disabled
    // has a meaning.
    tag->setEnabled(true, false);

    ServerItemEditor frame;
    frame.showItem(port);
    auto *page = static_cast<PortEditor *>(frame.editorFor(ServerItem::PortKind));
    // The spies start after the page has been filled, so the counts below hold edits and not the
    // loading of the port.
    QSignalSpy changed(&frame, &ServerItemEditor::changed);
    QSignalSpy itemEnabled(&frame, &ServerItemEditor::itemEnabled);
    auto *response = child<QSpinBox>(*page, "responseTimeoutSpin");
    auto *byte = child<QSpinBox>(*page, "byteTimeoutSpin");
    QCOMPARE(response->value(), 300);
    QCOMPARE(byte->value(), 40);
    QCOMPARE(response->maximum(), 999999);
    QCOMPARE(byte->maximum(), 9999999);
    QCOMPARE(child<QLineEdit>(*page, "nameEdit")->text(), QStringLiteral("P"));
    QVERIFY(child<QCheckBox>(*page, "enabledCheckBox")->isChecked());
    QCOMPARE(changed.count(), 0);

    // The box already holds 300 and a QSpinBox emits nothing for an equal value, so the port is
    // not marked as changed.
    response->setValue(300);
    QCOMPARE(changed.count(), 0);
    response->setValue(1500);
    byte->setValue(20);
    QCOMPARE(port->responseTimeout(), 1500);
    QCOMPARE(port->byteTimeout(), 20);
    // One signal for each box: 300 to 1500 and 40 to 20.
    QCOMPARE(changed.count(), 2);

    // Disabling the port disables its device; the tag keeps its own flag.
    child<QCheckBox>(*page, "enabledCheckBox")->setChecked(false);
    QVERIFY(!port->isEnabled());
    QVERIFY(!device->isEnabled());
    QVERIFY(tag->isEnabled());
    // The port and its device both changed, yet the frame reports the switch once, for the item
    // that was edited.
    QCOMPARE(itemEnabled.count(), 1);
    QCOMPARE(changed.count(), 3);

    auto *type = child<QComboBox>(*page, "typeCombo");
    auto *links = child<QStackedWidget>(*page, "linkPages");
    QCOMPARE(links->currentWidget(), page->rtuPage());
    // The entry is looked up by its stored type number and not by its text or place, so the test
    // survives translation and a new order of entries.
    type->setCurrentIndex(type->findData(int(Port::ModbusTcp)));
    QCOMPARE(port->portType(), int(Port::ModbusTcp));
    QCOMPARE(links->currentWidget(), page->ipPage());
    QCOMPARE(changed.count(), 4);
    finishEditing(child<QLineEdit>(*page->ipPage(), "ipAddressEdit"), QStringLiteral("127.0.0.1:1502"));
    QCOMPARE(port->ipAddress(), QStringLiteral("127.0.0.1:1502"));
    QCOMPARE(changed.count(), 5);
    // The same text finished a second time, as when the user just tabs through the field. It must
    // not mark the project as changed, so the count stays at 5.
    finishEditing(child<QLineEdit>(*page->ipPage(), "ipAddressEdit"), QStringLiteral("127.0.0.1:1502"));
    QCOMPARE(changed.count(), 5);

    // Shown again, the page shows the TCP page of the port.
    frame.showItem(m_model->root());
    // The root was shown in between, so the page has to load the port again; its link page and
    // type box must come from the item and not be left over.
    frame.showItem(port);
    QCOMPARE(links->currentWidget(), page->ipPage());
    QCOMPARE(type->currentData().toInt(), int(Port::ModbusTcp));
}

void TestEditorFrame::portNames_data()
{
    QTest::addColumn<int>("portType");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected"); // "%1" stands for the sanitised serial line
    QTest::addColumn<bool>("changes");

    // The serial port is on line A at 19200 with even parity and two stop bits, so an emptied name
    // is replaced by the sanitised line followed by _19200_8E2. The data bits are not set by the
    // test and come out as 8.
    QTest::newRow("serial emptied") << int(Port::ModbusRtu) << QString() << "%1_19200_8E2" << true;
    // A TCP port has no line parameters to build a name from, so the old name returns to the field
    // and nothing is reported.
    QTest::newRow("tcp emptied") << int(Port::ModbusTcp) << QString() << "P" << false;
    // A sibling is already called Other, so the port gets the first number behind the name, which
    // is 0.
    QTest::newRow("clash") << int(Port::ModbusTcp) << "Other" << "Other0" << true;
    // Both the blank and the backslash become underscores, so the item's name differs from what
    // was typed.
    QTest::newRow("sanitised") << int(Port::ModbusTcp) << "a b\\c" << "a_b_c" << true;
}

void TestEditorFrame::portNames()
{
    QFETCH(int, portType);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(bool, changes);

    // The sibling that the clash row runs into; the other rows are not affected by it.
    addPort(*m_model, QStringLiteral("Other"));
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setPortType(portType);
    port->setSerialName(m_lineA.a());
    port->setBaudrate(19200);
    port->setParity(QLatin1Char('E'));
    port->setStopbits(2);
    // The page is used without a frame here, so the signal counted is its own and not one passed
    // on.
    PortEditor page;
    page.setItem(port);
    QSignalSpy changed(&page, &IServerItemEditor::changed);
    auto *name = child<QLineEdit>(page, "nameEdit");
    finishEditing(name, typed);
    // The marker is filled in only where there is one, since QString::arg prints a warning for a
    // text without a place marker.
    const QString want = expected.contains(QLatin1String("%1")) ? expected.arg(ServerItem::sanitizeName(m_lineA.a())) : expected;
    QCOMPARE(port->name(), want);
    // The field has to show the name the port really got, for instance Other0 after Other was
    // typed.
    QCOMPARE(name->text(), want);
    QCOMPARE(changed.count(), changes ? 1 : 0);
}

// Chooses first a line that belongs to another port, then a free one, then gives the port a line
// that is not listed. The port may not take over the first, and the check button follows what is
// selected.
void TestEditorFrame::serialLineUsedByAnotherPort()
{
    Port *other = addPort(*m_model, QStringLiteral("Other"));
    other->setSerialName(m_lineB.a());
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setSerialName(m_lineA.a());
    RTUPortEditor page;
    page.setItem(port);
    auto *serial = child<QComboBox>(page, "serialCombo");
    auto *check = child<QPushButton>(page, "checkButton");
    QCOMPARE(serial->currentText(), m_lineA.a());
    QVERIFY(check->isEnabled());
    QSignalSpy changed(&page, &IServerItemEditor::changed);

    serial->setCurrentIndex(serial->findText(m_lineB.a()));
    QCOMPARE(m_dialogs->count(QStringLiteral("warning")), 1);
    QCOMPARE(m_dialogs->asked().constLast().title, QStringLiteral("Warning"));
    QCOMPARE(m_dialogs->asked().constLast().text, QStringLiteral("Port %1 already exists, skipping").arg(m_lineB.a()));
    QCOMPARE(port->serialName(), m_lineA.a());
    // The port keeps line A, but the box shows no selection, so box and port differ after a
    // refusal. The check button goes by the box and is off.
    QCOMPARE(serial->currentIndex(), -1);
    QVERIFY(!check->isEnabled());
    QCOMPARE(changed.count(), 0);

    // No other port uses this line, so it is accepted although it is no terminal; whether a line
    // works is left to the check.
    serial->setCurrentIndex(serial->findText(m_fileLine));
    QCOMPARE(port->serialName(), m_fileLine);
    QCOMPARE(changed.count(), 1);
    QVERIFY(check->isEnabled());
    // A port whose line the machine does not list selects none.
    port->setSerialName(QStringLiteral("ttyNowhere"));
    // The line was changed behind the page's back, so the item is set again to make the page read
    // it.
    page.setItem(port);
    QCOMPARE(serial->currentIndex(), -1);
    QVERIFY(!check->isEnabled());
}

void TestEditorFrame::automaticNameFromParameters()
{
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setSerialName(m_lineA.a());
    const QString line = ServerItem::sanitizeName(m_lineA.a());
    // Takes the name that 9600 8N1 would give, so that the automatic name meets a clash below.
    addPort(*m_model, line + QStringLiteral("_9600_8N1"));
    PortEditor page;
    page.setItem(port);
    auto *auto_ = child<QCheckBox>(page, "autoNameCheckBox");
    auto *speed = child<QComboBox>(page, "baudrateCombo");
    QSignalSpy changed(&page, &IServerItemEditor::changed);

    // Without the box the name stays.
    speed->setCurrentIndex(speed->findData(19200));
    QCOMPARE(port->baudrate(), 19200);
    QCOMPARE(port->name(), QStringLiteral("P"));
    QCOMPARE(changed.count(), 1);

    // Ticking the box is not counted as a change. The total of 5 at the end is made up of two
    // speed changes and one each of parity, data bits and stop bits.
    auto_->setChecked(true);
    // The name wished for ends in _9600_8N1 and is taken, so a 0 is added. The 8N10 in the result
    // is 8N1 with that number and not a format.
    speed->setCurrentIndex(speed->findData(9600));
    // A sibling already has the name: the port gets it with a number, and the field says so.
    QCOMPARE(port->name(), line + QStringLiteral("_9600_8N10"));
    QCOMPARE(child<QLineEdit>(page, "nameEdit")->text(), port->name());
    auto *parity = child<QComboBox>(page, "parityCombo");
    // The entries carry their parity as a QChar, so the value searched for has to be one too.
    parity->setCurrentIndex(parity->findData(QChar(QLatin1Char('O'))));
    QCOMPARE(port->parity(), QChar(QLatin1Char('O')));
    QCOMPARE(port->name(), line + QStringLiteral("_9600_8O1"));
    auto *data = child<QComboBox>(page, "databitsCombo");
    // After this step the name ends in 7O1 and after the next in 7O2; only the second is checked,
    // once both boxes have been used.
    data->setCurrentIndex(data->findData(7));
    auto *stop = child<QComboBox>(page, "stopbitsCombo");
    stop->setCurrentIndex(stop->findData(2));
    QCOMPARE(port->name(), line + QStringLiteral("_9600_7O2"));
    QCOMPARE(port->databits(), 7);
    QCOMPARE(port->stopbits(), 2);
    QCOMPARE(changed.count(), 5);
}

// Adds a line to the machine while the page is open and takes it away again; the page is not given
// its item anew in between.
void TestEditorFrame::serialListFollowsMachine()
{
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setSerialName(m_lineB.a());
    RTUPortEditor page;
    page.setItem(port);
    auto *serial = child<QComboBox>(page, "serialCombo");
    // The count is taken from the box instead of being written down, so the test does not depend
    // on how many lines initTestCase lists.
    const int listed = serial->count();
    PtyPair extra;
    QVERIFY(extra.start());
    // Kept in order to be put back, because the variable belongs to the whole process and later
    // tests read the same list.
    const QByteArray before = qgetenv("POLVANE_SERIAL_PORTS");
    qputenv("POLVANE_SERIAL_PORTS", before + ':' + extra.a().toLocal8Bit());
    SerialDeviceEnumerator::instance()->refresh();
    QCOMPARE(serial->count(), listed + 1);
    QVERIFY(serial->findText(extra.a()) >= 0);
    // Refilling a combo box can move or drop its selection. Here the chosen line has to survive
    // both the addition and the removal.
    QCOMPARE(serial->currentText(), m_lineB.a());
    qputenv("POLVANE_SERIAL_PORTS", before);
    SerialDeviceEnumerator::instance()->refresh();
    QCOMPARE(serial->count(), listed);
    QCOMPARE(port->serialName(), m_lineB.a());
}

namespace {

// The texts of a page a user reads, by widget and kind; the items' own data (names,
// addresses, numbers, template ids) are left out.
QMap<QString, QString> pageTexts(const QWidget *page)
{
    QMap<QString, QString> texts;
    // The running number keeps apart widgets that share an object name or have none. The third
    // text of a page could get the key "3 resultLabel label". The same page is walked in the same
    // order each time, so a key means the same text before and after a change of language.
    int n = 0;
    const auto key = [&n](const QObject *o, const char *kind) {
        return QStringLiteral("%1 %2 %3").arg(++n).arg(o->objectName(), QLatin1String(kind));
    };
    for (const QLabel *label : page->findChildren<QLabel *>())
        texts.insert(key(label, "label"), label->text());
    for (const QAbstractButton *button : page->findChildren<QAbstractButton *>())
        texts.insert(key(button, "button"), button->text());
    for (const QGroupBox *group : page->findChildren<QGroupBox *>())
        texts.insert(key(group, "group"), group->title());
    for (const QProgressBar *bar : page->findChildren<QProgressBar *>())
        texts.insert(key(bar, "tooltip"), bar->toolTip());
    // The entries of these two boxes are words for the user. A page without one of them gives a
    // null pointer, which the loop condition skips.
    for (const char *name : {"typeCombo", "parityCombo"}) {
        const auto *combo = page->findChild<QComboBox *>(QLatin1String(name));
        for (int i = 0; combo && i < combo->count(); ++i)
            texts.insert(key(combo, "item"), combo->itemText(i));
    }
    return texts;
}

} // namespace

// Reads the texts of the port and device pages, installs the translation, reads them again and
// compares key by key. Both pages are shown first so that their fields are filled.
void TestEditorFrame::languageSwitchLeavesNoEnglish()
{
    Port *port = addPort(*m_model, QStringLiteral("P"));
    Device *device = addDevice(*m_model, port, QStringLiteral("D"), 1);
    ServerItemEditor frame;
    frame.showItem(port);
    frame.showItem(device);
    const QList<QWidget *> pages{frame.editorFor(ServerItem::PortKind), frame.editorFor(ServerItem::DeviceKind)};
    QList<QMap<QString, QString>> english;
    for (QWidget *page : pages)
        english.append(pageTexts(page));

    QTranslator russian;
    QVERIFY(russian.load(QStringLiteral(":/lang/editors_ru_ru.qm")));
    QVERIFY(QCoreApplication::installTranslator(&russian));
    // The toolkit posts the change of language to every widget.
    QCoreApplication::processEvents();
    // Two Latin letters in a row count as a word. Numbers, punctuation, empty texts and single
    // letters are passed over, since they may rightly look the same in both languages.
    const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    const QStringList sameInBothLanguages{QStringLiteral("IP")};
    int compared = 0;
    for (int i = 0; i < pages.size(); ++i) {
        const QMap<QString, QString> translated = pageTexts(pages.at(i));
        // The keys must match before the values are compared. A key missing from the second map
        // would give an empty string, which differs from the English text and would pass as
        // translated.
        QCOMPARE(translated.keys(), english.at(i).keys());
        for (auto it = english.at(i).cbegin(); it != english.at(i).cend(); ++it) {
            if (!it.value().contains(latin) || sameInBothLanguages.contains(it.value()))
                continue;
            QVERIFY2(translated.value(it.key()) != it.value(), qPrintable(it.key() + QLatin1String(": ") + it.value()));
            ++compared;
        }
    }
    // Guards against a loop that skipped nearly everything and so proved nothing; at least 31
    // texts have to be compared.
    QVERIFY2(compared > 30, qPrintable(QString::number(compared)));
    QCoreApplication::removeTranslator(&russian);
    // Taking the translator out posts the change of language as an event again, so the pages
    // return to English only once events are processed.
    QCoreApplication::processEvents();
    QCOMPARE(pageTexts(pages.at(1)), english.at(1));
}

// Runs three checks on one port in turn: a working line, a plain file and a path that is gone.
// Each must replace the outcome of the one before it.
void TestEditorFrame::serialCheck()
{
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setSerialName(m_lineA.a());
    ServerItemEditor frame;
    frame.showItem(port);
    auto *page = static_cast<PortEditor *>(frame.editorFor(ServerItem::PortKind));
    RTUPortEditor *rtu = page->rtuPage();
    auto *check = child<QPushButton>(*rtu, "checkButton");
    auto *result = child<QLabel>(*rtu, "resultLabel");
    QVERIFY(result->isHidden());

    // An open port is closed first, so that the check opens the line itself.
    QVERIFY(PortLink::of(port).open());
    QTest::mouseClick(check, Qt::LeftButton);
    // The check runs on after the click returns, so the outcome may be read only when the wait is
    // over.
    QVERIFY(waitForTest(rtu->liveTest()));
    QCOMPARE(result->text(), QStringLiteral("<p style=\"color: green;\">Success.</p>"));
    QVERIFY(!result->isHidden());
    QVERIFY(!port->isOpen());

    // A listed line that is no terminal: the reason the port gives, in red.
    auto *serial = child<QComboBox>(*rtu, "serialCombo");
    // Selecting the file also writes it to the port, so the next click checks this line and no
    // longer line A.
    serial->setCurrentIndex(serial->findText(m_fileLine));
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(waitForTest(rtu->liveTest()));
    QVERIFY2(result->text().startsWith(QStringLiteral("<p style=\"color: red;\">Failure: ")), qPrintable(result->text()));
    // The label shows rich text, so the reason is escaped before it is put in; a reason with a <
    // or & would not be found unescaped.
    QVERIFY(result->text().contains(port->stateText().toHtmlEscaped()));
    // Needed for the check above it to mean anything, since every text contains an empty one.
    QVERIFY(!port->stateText().isEmpty());

    // A line gone since it was listed.
    QVERIFY(QFile::remove(m_fileLine));
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(waitForTest(rtu->liveTest()));
    QCOMPARE(result->text(),
             QStringLiteral("<p style=\"color: red;\">Failure: not such device '%1'.</p>").arg(m_fileLine));
    // A missing line counts as a fault of the configuration.
    QCOMPARE(port->state(), int(ServerItem::StateConfigError));
    // Opening the path for writing makes the file again, so that the line exists for whatever runs
    // after this test.
    QFile file(m_fileLine);
    QVERIFY(file.open(QIODevice::WriteOnly));

    // The same port shown again keeps the outcome; another port hides it.
    frame.showItem(port);
    QVERIFY(!result->isHidden());
    // The outcome belongs to the port it was found for and would mislead beside another one.
    frame.showItem(addPort(*m_model, QStringLiteral("Other")));
    QVERIFY(result->isHidden());
}

void TestEditorFrame::tcpCheck_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("slave") << true;
    QTest::newRow("refused") << false;
}

// In both rows the button is off while the check runs and on again after it, and the port is left
// closed whatever the outcome.
void TestEditorFrame::tcpCheck()
{
    QFETCH(bool, listening);
    // Declared outside the branch so that the slave runs until the test ends. In the refused row
    // it is never started.
    TcpSlave slave;
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setPortType(Port::ModbusTcp);
    if (listening) {
        QVERIFY2(slave.startPymodbus({}), qPrintable(slave.errorOutput()));
        port->setIpAddress(slave.address());
    } else {
        port->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(closedTcpPort()));
    }
    IPPortEditor page;
    page.setItem(port);
    auto *check = child<QPushButton>(page, "checkButton");
    auto *result = child<QLabel>(page, "resultLabel");
    QVERIFY(check->isEnabled());
    QTest::mouseClick(check, Qt::LeftButton);
    // Right after the click the check is still under way, and the disabled button keeps a second
    // one from being started.
    QVERIFY(!check->isEnabled());
    QVERIFY(waitForTest(page.liveTest()));
    QVERIFY(!port->isOpen());
    QVERIFY(!result->isHidden());
    if (listening)
        QCOMPARE(result->text(), QStringLiteral("<p style=\"color: green;\">Success</p>"));
    else
        QCOMPARE(result->text(),
                 QStringLiteral("<p style=\"color: red;\">Failure: %1</p>").arg(port->stateText().toHtmlEscaped()));
    QVERIFY(check->isEnabled());

    // An open port is not checked again: the button waits until it is closed.
    if (listening) {
        QVERIFY(PortLink::of(port).open());
        // Opening the port behind the page does not go through the page, so the item is set again.
        // The button is then off, while the earlier outcome stays visible because the port is the
        // same.
        page.setItem(port);
        QVERIFY(!check->isEnabled());
        QVERIFY(!result->isHidden());
        PortLink::of(port).close();
    }
}

void TestEditorFrame::outcomesSurviveStateRedraw_data()
{
    QTest::addColumn<QString>("test"); // read, refused write, repeat
    QTest::newRow("tag read") << "read";
    // A refused write is told until it is mended; the tag itself keeps no trace of it.
    QTest::newRow("refused tag write") << "refused write";
    QTest::newRow("tag repeated reads") << "repeat";
}

// A test changes its item's state; the model redraws the item's row later, and the
// window's mapper then shows the same item again: its page keeps what the test showed.
void TestEditorFrame::outcomesSurviveStateRedraw()
{
    QFETCH(QString, test);
    const bool repeat = test == QLatin1String("repeat");
    const bool refused = test == QLatin1String("refused write");

    TcpSlave slave;
    // The slave starts with 42 in holding register 0, the address the tag reads.
    QVERIFY2(slave.startPymodbus({QStringLiteral("--hr"), QStringLiteral("0=42")}), qPrintable(slave.errorOutput()));
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setPortType(Port::ModbusTcp);
    port->setIpAddress(slave.address());
    Device *device = addDevice(*m_model, port, QStringLiteral("D"), 1);
    auto *tag = static_cast<Tag *>(m_model->addChild(device, QStringLiteral("T")));
    tag->setDeviceType(Tag::DeviceUInt16);
    tag->setAddressText(QStringLiteral("0"));
    tag->setAccess(Tag::ReadWrite);
    tag->setRequestDelay(0);
    // With repeated reads the next one is due soon, which leaves time for the redraw and for a
    // further read well within the waits below.
    tag->setPeriod(300);

    ServerItemEditor frame;
    ServerItemDelegate delegate;
    QDataWidgetMapper mapper;
    mapper.setModel(m_model);
    mapper.setItemDelegate(&delegate);
    mapper.addMapping(&frame, 0);
    connect(&frame, &ServerItemEditor::changed, &mapper, &QDataWidgetMapper::submit);
    const QModelIndex index = m_model->item_index(tag);
    mapper.setRootIndex(index.parent());
    mapper.setCurrentModelIndex(index);
    QSignalSpy redrawn(m_model, &QAbstractItemModel::dataChanged);
    // A dataChanged signal covers a range of rows under one parent. A signal for rows 0 to 2
    // therefore counts as a redraw of row 1, and one for rows under another device does not.
    const auto redrawsShown = [&redrawn, index] {
        for (const QList<QVariant> &args : std::as_const(redrawn)) {
            const QModelIndex first = args.at(0).toModelIndex();
            if (first.parent() == index.parent() && first.row() <= index.row()
                && args.at(1).toModelIndex().row() >= index.row())
                return true;
        }
        return false;
    };

    auto *page = static_cast<TagEditor *>(frame.editorFor(ServerItem::TagKind));
    QLabel *result = child<QLabel>(*page, "resultLabel");
    if (repeat) {
        child<QCheckBox>(*page, "repeatCheckBox")->setChecked(true);
    } else if (refused) {
        // The tag is an unsigned 16-bit value, so -1 does not fit and the write is refused before
        // a test starts.
        child<QLineEdit>(*page, "writeEdit")->setText(QStringLiteral("-1"));
        QTest::mouseClick(child<QPushButton>(*page, "writeButton"), Qt::LeftButton);
        QVERIFY(!page->isTesting());
        // Nothing ran; the redraw comes from the tag's state set elsewhere.
        tag->setState(ServerItem::StateOk, QString());
    } else {
        QTest::mouseClick(child<QPushButton>(*page, "readButton"), Qt::LeftButton);
    }
    // For a single read this waits for its end. With repeated reads it catches the pause between
    // two of them.
    QTRY_VERIFY(!page->isTesting());
    if (!refused)
        QCOMPARE(child<QLineEdit>(*page, "readEdit")->text(), QStringLiteral("42 / 0x2a / 101010b"));
    // Kept before the redraw has been waited for, to be compared after it.
    const QString shownText = result->text();
    const QString expected = refused ? QStringLiteral("red;\">Not written") : QStringLiteral("green;\">Success");
    QVERIFY2(shownText.contains(expected), qPrintable(shownText));
    // The comparison below is worth something only once the row has been redrawn; without this
    // wait it could pass before the page was shown again.
    QTRY_VERIFY(redrawsShown());
    if (!repeat) {
        QCOMPARE(result->text(), shownText);
    } else {
        // The reads go on after the redraw.
        QVERIFY(child<QCheckBox>(*page, "repeatCheckBox")->isChecked());
        // A change of the testing state after the redraw proves that the repetition goes on and
        // was not stopped by showing the item again.
        QSignalSpy testing(page, &TagEditor::testingChanged);
        QVERIFY(testing.wait(5000));
        // The repetition is ended and its last read waited for while slave and frame still exist.
        child<QCheckBox>(*page, "repeatCheckBox")->setChecked(false);
        QTRY_VERIFY(!page->isTesting());
    }
}

void TestEditorFrame::destroyedWhileTagTestRuns_data()
{
    QTest::addColumn<bool>("repeat");
    QTest::newRow("read") << false;
    QTest::newRow("repeated reads") << true;
}

// A frame of its own (no window clears the model first) goes while the tag page's test
// still waits for a silent slave: the test ends while the frame and its pages are whole.
void TestEditorFrame::destroyedWhileTagTestRuns()
{
    QFETCH(bool, repeat);

    TcpSlave slave;
    // The slave accepts the connection but does not answer, so a read stays under way until its
    // response time-out.
    QVERIFY2(slave.startSim({QStringLiteral("--fault"), QStringLiteral("silence")}), qPrintable(slave.errorOutput()));
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setPortType(Port::ModbusTcp);
    port->setIpAddress(slave.address());
    // Bounds the wait: deleting the frame may have to sit out one read, so a longer time-out would
    // slow down both rows.
    port->setResponseTimeout(500);
    Device *device = addDevice(*m_model, port, QStringLiteral("D"), 1);
    auto *tag = static_cast<Tag *>(m_model->addChild(device, QStringLiteral("T")));
    tag->setDeviceType(Tag::DeviceUInt16);
    tag->setAddressText(QStringLiteral("0"));
    tag->setRequestDelay(0);

    // On the heap, so that the test decides when the frame goes and can look at the tag
    // afterwards.
    auto *frame = new ServerItemEditor;
    frame->showItem(tag);
    auto *page = static_cast<TagEditor *>(frame->editorFor(ServerItem::TagKind));
    if (repeat)
        child<QCheckBox>(*page, "repeatCheckBox")->setChecked(true);
    else
        QTest::mouseClick(child<QPushButton>(*page, "readButton"), Qt::LeftButton);
    // Without a test under way the deletion would prove nothing, so this is made sure of first.
    QVERIFY(page->isTesting());
    QVERIFY(frame->isBusy());

    delete frame;
    // The read had ended (timed out) before the frame went; its port is free again.
    QCOMPARE(tag->state(), int(ServerItem::StateTimeout));
}

QTEST_MAIN(TestEditorFrame)
#include "tst_editorframe.moc"
