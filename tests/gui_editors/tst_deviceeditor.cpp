// The device page: its fields reach the device only when they change, names and
// addresses the device cannot keep are refused, the template list asks before a
// switch, and the tests run against real slaves (pymodbus and our simulator) in the
// background with their results, colours and warnings.

#include "editors/deviceeditor.h"
#include "editortestutil.h"
#include "editors/serveritemdelegate.h"
#include "editors/serveritemeditor.h"

#include "base/scripteddialogs.h"
#include "config/tag.h"
#include "config/tagcodec.h"
#include "modbus/modbuslogger.h"
#include "modbus/portlink.h"
#include "templates/devicetemplatecatalog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDataWidgetMapper>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace editortest;

namespace {

// The result label holds rich text, and these are the exact openings of its success and failure
// lines. Tests compare them with startsWith, so other markup in the page, even with the same
// colour on screen, makes them fail.
const QString green = QStringLiteral("<p style=\"color: green;\">");
const QString red = QStringLiteral("<p style=\"color: red;\">");

// Looks a widget up by its object name, so the names given in the page are part of what these
// tests depend on. A wrong name or a wrong widget type stops the whole run through qFatal. It does
// not return null, and callers use the result without checking it.
template <typename T>
T *child(const QWidget &page, const char *name)
{
    auto *widget = page.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Enters text as a user who leaves the field would. setText() alone does not emit editingFinished,
// so the signal is sent by hand, which also spares the test from handling keyboard focus.
void finishEditing(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    emit edit->editingFinished();
}

} // namespace

// Each test function, and each data row of one, gets its own model, page and scripted dialogs from
// init() and gives them back in cleanup(). Only the template catalogue is kept between tests. A
// typical test builds a device with tcpDevice(), shows it with setItem(), works the page's widgets
// and then compares both the device and the page. Tests that need the window around the page
// create their own ServerItemEditor and leave m_page alone.
class TestDeviceEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsAndStoresFields();
    void blockReadSettings();
    void setAsideSettings();
    void refusesEmptyNameAndShowsUniqueName();
    void addressRangeFollowsPortType_data();
    void addressRangeFollowsPortType();
    void enabledPropagatesToPort();
    void templateListAndConfirmation();
    void fullTemplateSwitchReloads();

    void function17_data();
    void function17();
    void function3AndFailures_data();
    void function3AndFailures();
    void readAllTags();
    void rawRequestOnSerialLine();
    void refusedRawRequestSendsNothing();
    void testRunsInBackgroundAndRefusesSecondStart();
    void removingTestedDeviceWaitsForTest();
    void structuralEditsWaitForTest_data();
    void structuralEditsWaitForTest();
    void resultSurvivesStateRedraw_data();
    void resultSurvivesStateRedraw();

private:
    Device *tcpDevice(const QString &address, int slave = 1);
    // Looks only into m_page. A test with its own frame has to find the label in that frame's
    // device page.
    QLabel *result() { return child<QLabel>(*m_page, "resultLabel"); }

    // An empty folder in place of the user's templates. It is a member so that it stays on disk
    // for as long as the tests use the catalogue.
    QTemporaryDir m_userTemplates;
    ServerModel *m_model = nullptr;
    DeviceEditor *m_page = nullptr;
    ScriptedDialogs *m_dialogs = nullptr;
};

// Loads the catalogue once for all tests. The two templates are checked here because later tests
// choose them by name: if one were missing, Qt Test would stop at this function instead of failing
// in several places.
void TestDeviceEditor::initTestCase()
{
    QVERIFY(m_userTemplates.isValid());
    DeviceTemplateCatalog::instance()->load(m_userTemplates.path());
    QVERIFY(DeviceTemplateCatalog::instance()->templateIds().contains(QStringLiteral("VPM-310")));
    QVERIFY(DeviceTemplateCatalog::instance()->templateIds().contains(QStringLiteral("VFX-22")));
}

void TestDeviceEditor::init()
{
    m_model = new ServerModel;
    m_page = new DeviceEditor;
    m_page->resize(600, 700);
    // Stands in for the message boxes. A test sets the reply with answer() before it triggers a
    // question, and reads what was asked with asked() and count().
    m_dialogs = new ScriptedDialogs;
    // The page announces a chosen template and the model loads its tags. The template tests count
    // on this link when they expect the device to have new children afterwards.
    connect(m_page, &DeviceEditor::deviceTemplateChanged, m_model, &ServerModel::handleDeviceTemplateChange);
}

void TestDeviceEditor::cleanup()
{
    // The page goes before the model, because it may still be showing a device that the model
    // owns. A frame created inside a test is local and is gone before this runs.
    delete m_page;
    delete m_dialogs;
    delete m_model;
}

Device *TestDeviceEditor::tcpDevice(const QString &address, int slave)
{
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setPortType(Port::ModbusTcp);
    port->setIpAddress(address);
    port->setResponseTimeout(500);
    return addDevice(*m_model, port, QStringLiteral("D"), slave);
}

void TestDeviceEditor::showsAndStoresFields()
{
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"), 7);
    device->setPriority(3);
    device->setPollingPeriod(500);
    device->setLastRawRequest(QStringLiteral("07 03 00 00 00 01"));
    device->appendRawResponseLine(QStringLiteral("07 03 02 00 01"));
    device->appendRawResponseLine(QStringLiteral("07 03 02 00 02"));
    // The spy is attached before the device is shown, so that signals from filling the widgets
    // would be counted too. Showing a device must not be reported as an edit.
    QSignalSpy changed(m_page, &IServerItemEditor::changed);
    m_page->setItem(device);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(child<QLineEdit>(*m_page, "le_name")->text(), QStringLiteral("D"));
    QCOMPARE(child<QSpinBox>(*m_page, "addressSpin")->value(), 7);
    QCOMPARE(child<QSpinBox>(*m_page, "prioritySpin")->value(), 3);
    QCOMPARE(child<QSpinBox>(*m_page, "pollingPeriodSpinBox")->value(), 500);
    QVERIFY(child<QCheckBox>(*m_page, "enabledCheckBox")->isChecked());
    QCOMPARE(child<QLineEdit>(*m_page, "rawRequestEdit")->text(), QStringLiteral("07 03 00 00 00 01"));
    QCOMPARE(child<QPlainTextEdit>(*m_page, "rawResponseLog")->toPlainText(),
             QStringLiteral("07 03 02 00 01\n07 03 02 00 02"));

    // The same value again is no change.
    finishEditing(child<QLineEdit>(*m_page, "le_name"), QStringLiteral("D"));
    // A spin box emits nothing when it is given the value it already has. The name field did emit
    // its signal just above, so for the name it takes a comparison with the device to keep the
    // count at 0.
    child<QSpinBox>(*m_page, "prioritySpin")->setValue(3);
    QCOMPARE(changed.count(), 0);

    child<QSpinBox>(*m_page, "addressSpin")->setValue(9);
    child<QSpinBox>(*m_page, "prioritySpin")->setValue(4);
    child<QSpinBox>(*m_page, "pollingPeriodSpinBox")->setValue(250);
    finishEditing(child<QLineEdit>(*m_page, "le_name"), QStringLiteral("Boiler"));
    // Four fields were edited and each counts once, so storing one value must not set off a second
    // report from another widget.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(device->address(), 9);
    QCOMPARE(device->priority(), 4);
    QCOMPARE(device->pollingPeriod(), 250);
    QCOMPARE(device->name(), QStringLiteral("Boiler"));

    // Clear empties the view and the device's lines, so showing it again shows none.
    QTest::mouseClick(child<QPushButton>(*m_page, "clearButton"), Qt::LeftButton);
    QVERIFY(child<QPlainTextEdit>(*m_page, "rawResponseLog")->toPlainText().isEmpty());
    QVERIFY(device->rawResponseLines().isEmpty());

    // The register of the function-3 test stays when another device is shown.
    child<QSpinBox>(*m_page, "check3AddressSpin")->setValue(321);
    // The new device has no stored request, so an empty request field below shows that the text of
    // the first device was not left behind.
    Device *other = addDevice(*m_model, device->port(), QStringLiteral("E"), 1);
    m_page->setItem(other);
    QCOMPARE(child<QSpinBox>(*m_page, "check3AddressSpin")->value(), 321);
    QVERIFY(child<QLineEdit>(*m_page, "rawRequestEdit")->text().isEmpty());
    m_page->setItem(device);
    QVERIFY(child<QPlainTextEdit>(*m_page, "rawResponseLog")->toPlainText().isEmpty());
}

void TestDeviceEditor::blockReadSettings()
{
    // Two devices on one port get different settings, to show that the page takes over the values
    // of the device it shows and writes edits to that one alone.
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"), 7);
    QCOMPARE(device->blockReads(), true);
    device->setMaxBlockRegisters(40);
    device->setMaxBlockGap(3);
    Device *other = addDevice(*m_model, device->port(), QStringLiteral("E"), 1);
    // Only the switch is changed on this device. The 125 registers and the gap of 0 expected
    // further down are the values it was created with.
    other->setBlockReads(false);
    QSignalSpy changed(m_page, &IServerItemEditor::changed);
    auto *merge = child<QCheckBox>(*m_page, "blockReadsCheckBox");
    auto *registers = child<QSpinBox>(*m_page, "maxBlockRegistersSpin");
    auto *gap = child<QSpinBox>(*m_page, "maxBlockGapSpin");

    m_page->setItem(device);
    QVERIFY(merge->isChecked());
    QCOMPARE(registers->value(), 40);
    QCOMPARE(gap->value(), 3);
    QVERIFY(registers->isEnabled());
    // 125 is the most registers that one Modbus read can return, so the field does not let a block
    // grow beyond it. A block of 0 registers is ruled out by the minimum.
    QCOMPARE(registers->maximum(), 125);
    QCOMPARE(registers->minimum(), 1);
    // Another device shows its own, without a change to either.
    m_page->setItem(other);
    QVERIFY(!merge->isChecked());
    // With merging off the two limits have no use and cannot be edited, but they still show the
    // stored values.
    QVERIFY(!registers->isEnabled());
    QVERIFY(!gap->isEnabled());
    QCOMPARE(registers->value(), 125);
    QCOMPARE(gap->value(), 0);
    QCOMPARE(changed.count(), 0);

    m_page->setItem(device);
    registers->setValue(60);
    gap->setValue(2);
    QTest::mouseClick(merge, Qt::LeftButton);
    // One report for each limit and one for the switch. The device is read afterwards to see that
    // all three values arrived.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(device->maxBlockRegisters(), 60);
    QCOMPARE(device->maxBlockGap(), 2);
    QCOMPARE(device->blockReads(), false);
    // The limits are disabled at once by the click, without showing the device again.
    QVERIFY(!registers->isEnabled());
    QCOMPARE(other->blockReads(), false);
}

void TestDeviceEditor::setAsideSettings()
{
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"), 7);
    // A device object written before the settings existed takes the defaults.
    QVariantMap old = device->save();
    // Taking the two keys out of a saved object gives what an older configuration would hold.
    old.remove(QStringLiteral("demote_after"));
    old.remove(QStringLiteral("demote_for_ms"));
    // A value other than the default is set first. Were load() to skip a missing key, the 9 would
    // stay and the comparison below would fail.
    device->setDemoteAfter(9);
    device->load(old);
    QCOMPARE(device->demoteAfter(), Device::DefaultDemoteAfter);
    QCOMPARE(device->demoteForMs(), Device::DefaultDemoteForMs);
    QSignalSpy changed(m_page, &IServerItemEditor::changed);
    auto *after = child<QSpinBox>(*m_page, "demoteAfterSpin");
    auto *period = child<QSpinBox>(*m_page, "demoteForSpin");

    m_page->setItem(device);
    // Written as plain numbers on purpose of the comparison: a changed default constant would pass
    // the two checks above but not these.
    QCOMPARE(after->value(), 3);
    QCOMPARE(period->value(), 10000);
    QCOMPARE(changed.count(), 0);
    after->setValue(0);
    period->setValue(2500);
    QCOMPARE(changed.count(), 2);
    // Zero is shown as a word, while the device stores and saves the plain number 0, as the map
    // below shows.
    QCOMPARE(after->text(), tr("never"));
    // Both are written to the file and read back.
    const QVariantMap saved = device->save();
    QCOMPARE(saved.value(QStringLiteral("demote_after")), QVariant(0));
    QCOMPARE(saved.value(QStringLiteral("demote_for_ms")), QVariant(2500));
    // The 5 has to be overwritten by the saved 0. This tells a stored 0 apart from a missing key,
    // which would give the default of 3.
    device->setDemoteAfter(5);
    device->load(saved);
    QCOMPARE(device->demoteAfter(), 0);
    QCOMPARE(device->demoteForMs(), 2500);
}

void TestDeviceEditor::refusesEmptyNameAndShowsUniqueName()
{
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"));
    // A second device on the same port, whose name is tried below to force a clash.
    addDevice(*m_model, device->port(), QStringLiteral("Pump"), 2);
    m_page->setItem(device);
    QSignalSpy changed(m_page, &IServerItemEditor::changed);
    auto *name = child<QLineEdit>(*m_page, "le_name");

    // An empty name would make the next load drop the device and its tags.
    finishEditing(name, QString());
    QCOMPARE(device->name(), QStringLiteral("D"));
    // The refused text does not stay in the field: the page puts the device's name back, so the
    // two never disagree.
    QCOMPARE(name->text(), QStringLiteral("D"));
    QCOMPARE(changed.count(), 0);

    // The field shows the name the device got, not the one typed.
    finishEditing(name, QStringLiteral("Pump"));
    // Pump is taken by the neighbour on the same port, so the device gets the name with a 0 added.
    QCOMPARE(device->name(), QStringLiteral("Pump0"));
    QCOMPARE(name->text(), QStringLiteral("Pump0"));
    finishEditing(name, QStringLiteral("a b/c"));
    // The space and the slash are each replaced by an underscore, so "a b/c" becomes "a_b_c", and
    // the field shows the replaced form.
    QCOMPARE(name->text(), QStringLiteral("a_b_c"));
    // The two accepted names are reported. The refused empty one is not among them.
    QCOMPARE(changed.count(), 2);
}

void TestDeviceEditor::addressRangeFollowsPortType_data()
{
    QTest::addColumn<int>("portType");
    QTest::addColumn<int>("maximum");
    // 247 is the highest slave address on a Modbus serial line. Over TCP the field takes the whole
    // byte, up to 255.
    QTest::newRow("serial") << int(Port::ModbusRtu) << 247;
    QTest::newRow("tcp") << int(Port::ModbusTcp) << 255;
}

void TestDeviceEditor::addressRangeFollowsPortType()
{
    QFETCH(int, portType);
    QFETCH(int, maximum);
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setPortType(portType);
    Device *device = addDevice(*m_model, port, QStringLiteral("D"), 1);
    m_page->setItem(device);
    auto *spin = child<QSpinBox>(*m_page, "addressSpin");
    QCOMPARE(spin->minimum(), 0);
    QCOMPARE(spin->maximum(), maximum);
    // The spin box cuts the value to its own maximum, so the device gets 247 or 255 and no error
    // is shown for it.
    spin->setValue(99999);
    QCOMPARE(device->address(), maximum);
    QVERIFY(result()->text().isEmpty());

    // A stored address outside the range is shown as the device's configuration error;
    // a test refuses it instead of asking another slave.
    device->setAddress(maximum + 1);
    m_page->setItem(device);
    QVERIFY2(result()->text().startsWith(red), qPrintable(result()->text()));
    QVERIFY(result()->text().contains(QString::number(maximum + 1)));
    // The spin box cannot hold this number. Showing the device must not write the nearest allowed
    // value back, or opening the page would silently change the configuration and hide the error.
    QCOMPARE(device->address(), maximum + 1);
    // An edit to an allowed address stores it and takes the error away without showing the device
    // again.
    spin->setValue(5);
    QCOMPARE(device->address(), 5);
    QVERIFY(result()->text().isEmpty());
}

// Switching a device on also switches on its port, as the device could not be polled through a
// disabled one. Switching it off reaches neither up to the port nor down to the tags.
void TestDeviceEditor::enabledPropagatesToPort()
{
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"));
    Port *port = device->port();
    // Port and device both start disabled, so the later state of each comes from the click alone.
    port->setEnabled(false, false);
    device->setEnabled(false, false);
    auto *tag = static_cast<Tag *>(m_model->addChild(device, QStringLiteral("T")));
    tag->setEnabled(true, false);

    ServerItemEditor frame;
    QSignalSpy itemEnabled(&frame, &ServerItemEditor::itemEnabled);
    frame.showItem(device);
    // The frame keeps one page for each kind of item, so the page asked for by DeviceKind can be
    // cast to DeviceEditor.
    auto *page = static_cast<DeviceEditor *>(frame.editorFor(ServerItem::DeviceKind));
    QSignalSpy enabled(page, &IServerItemEditor::enabled);
    QSignalSpy changed(&frame, &ServerItemEditor::changed);
    child<QCheckBox>(*page, "enabledCheckBox")->setChecked(true);
    QVERIFY(device->isEnabled());
    QVERIFY(port->isEnabled());
    QCOMPARE(enabled.count(), 1);
    // One click changes two items but is passed on once by the page and once by the frame.
    // Handlers must therefore look at the port as well and not wait for a signal of its own.
    QCOMPARE(itemEnabled.count(), 1);
    QCOMPARE(changed.count(), 1);

    child<QCheckBox>(*page, "enabledCheckBox")->setChecked(false);
    QVERIFY(!device->isEnabled());
    // The port stays on, since other devices may be using it, and the tag keeps its own setting
    // for when the device is enabled again.
    QVERIFY(port->isEnabled());
    QVERIFY(tag->isEnabled());
    QCOMPARE(itemEnabled.count(), 2);
}

void TestDeviceEditor::templateListAndConfirmation()
{
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"));
    auto *combo = child<QComboBox>(*m_page, "templateCombo");
    auto *full = child<QCheckBox>(*m_page, "chkFullTemplate");
    auto *producer = child<QLineEdit>(*m_page, "le_producer");
    // The list is expected to hold the catalogue's ids in the catalogue's order, with "custom" as
    // the last entry.
    QStringList entries = DeviceTemplateCatalog::instance()->templateIds();
    entries.append(QStringLiteral("custom"));
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown.append(combo->itemText(i));
    QCOMPARE(shown, entries);

    // An empty template id becomes custom.
    QVERIFY(device->templateId().isEmpty());
    m_page->setItem(device);
    // The id is written into the device merely by showing it, so no device on the page is left
    // without a template id.
    QCOMPARE(device->templateId(), QStringLiteral("custom"));
    QCOMPARE(combo->currentText(), QStringLiteral("custom"));
    QVERIFY(!full->isEnabled());

    // An id the catalogue does not know selects nothing.
    device->setTemplateId(QStringLiteral("Nowhere"));
    // There was no setItem() in between: the page follows the id of the device it shows. An index
    // of -1 means that no entry is selected, and the producer field is emptied with it.
    QCOMPARE(combo->currentIndex(), -1);
    QVERIFY(producer->text().isEmpty());
    device->setTemplateId(QStringLiteral("custom"));

    QSignalSpy templateChanged(m_page, &DeviceEditor::deviceTemplateChanged);
    // No: the device stays as it was, and the list shows its template again at once.
    m_dialogs->answer(QMessageBox::No);
    // The question is asked inside setCurrentIndex(), so its answer has to be set before this
    // call.
    combo->setCurrentIndex(combo->findText(QStringLiteral("VPM-310")));
    QCOMPARE(m_dialogs->count(QStringLiteral("question")), 1);
    QCOMPARE(m_dialogs->asked().constLast().title, QStringLiteral("Confirmation needed.."));
    QCOMPARE(m_dialogs->asked().constLast().text,
             QStringLiteral("Your current template is 'custom'. Do you really want to change it to 'VPM-310'?\n"
                            "All tags will be reloaded from new template!"));
    QCOMPARE(templateChanged.count(), 0);
    QCOMPARE(device->templateId(), QStringLiteral("custom"));
    // The old entry is back as soon as the call returns, without the event loop running in
    // between.
    QCOMPARE(combo->currentText(), QStringLiteral("custom"));
    QCOMPARE(device->childCount(), 0);

    // Yes: the window reloads the device from the template.
    m_dialogs->answer(QMessageBox::Yes);
    // Selecting the same entry again has an effect only because the refusal moved the list back to
    // "custom". For an index that is already current the list would emit nothing.
    combo->setCurrentIndex(combo->findText(QStringLiteral("VPM-310")));
    QCOMPARE(templateChanged.count(), 1);
    // The signal carries the template id as its second argument.
    QCOMPARE(templateChanged.at(0).at(1).toString(), QStringLiteral("VPM-310"));
    QCOMPARE(device->templateId(), QStringLiteral("VPM-310"));
    QVERIFY(device->childCount() > 0);
    // The reload replaces the tags but keeps the name the user gave the device.
    QCOMPARE(device->name(), QStringLiteral("D"));
    QVERIFY(full->isEnabled());
    QCOMPARE(producer->text(),
             DeviceTemplateCatalog::instance()->templateData(QStringLiteral("VPM-310")).value("producer").toString());
    QVERIFY(!producer->text().isEmpty());

    // Custom is taken without a question.
    combo->setCurrentIndex(combo->findText(QStringLiteral("custom")));
    // The two questions counted are the refused and the accepted one from above, so going to
    // "custom" added none.
    QCOMPARE(m_dialogs->count(QStringLiteral("question")), 2);
    QCOMPARE(templateChanged.count(), 2);
    QCOMPARE(device->templateId(), QStringLiteral("custom"));
    QVERIFY(!full->isEnabled());
}

void TestDeviceEditor::fullTemplateSwitchReloads()
{
    const QString id = QStringLiteral("VPM-310");
    // Whether a template also has a full form depends on the catalogue, so without one the test is
    // skipped and not failed.
    if (!DeviceTemplateCatalog::instance()->fullTemplateIds().contains(id))
        QSKIP("no full form of the template");
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"));
    // Loaded through the model, which leaves the page and its question out of the preparation. The
    // tag count taken next is that of the short form.
    m_model->handleDeviceTemplateChange(device, id);
    const int compactTags = device->childCount();
    m_page->setItem(device);
    QSignalSpy templateChanged(m_page, &DeviceEditor::deviceTemplateChanged);
    QSignalSpy enabled(m_page, &IServerItemEditor::enabled);
    child<QCheckBox>(*m_page, "chkFullTemplate")->setChecked(true);
    // Ticking the box sends the same signal as the template list, with the id unchanged. Which
    // form is meant is told by the device's isFullTemplate().
    QCOMPARE(templateChanged.count(), 1);
    QCOMPARE(templateChanged.at(0).at(1).toString(), id);
    QCOMPARE(enabled.count(), 1);
    QVERIFY(device->isFullTemplate());
    QCOMPARE(device->templateId(), id);
    // The full form has to bring more tags than the short one. An equal count would mean that the
    // same tags were loaded again.
    QVERIFY(device->childCount() > compactTags);
}

void TestDeviceEditor::function17_data()
{
    QTest::addColumn<QString>("identification");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("warned");

    // The reply does not have to equal the template id: "VPM-310 r2" fits "VPM-310". In the last
    // row "<b>VFX-22</b>" contains the chosen id and still warns, so finding the id somewhere
    // inside the text is not enough. With "custom" there is no id to compare and no warning.
    QTest::newRow("fits") << "VPM-310 r2" << true << "VPM-310" << false;
    QTest::newRow("wrong template") << "VPM-310 r2" << true << "VFX-22" << true;
    QTest::newRow("custom") << "VPM-310 r2" << true << "custom" << false;
    // The run indicator 00 ends the text after the slave id: nothing to check.
    QTest::newRow("not running") << "VPM-310 r2" << false << "VFX-22" << false;
    // Markup in a reply is shown as text.
    QTest::newRow("markup") << "<b>VFX-22</b>" << true << "VFX-22" << true;
}

void TestDeviceEditor::function17()
{
    QFETCH(QString, identification);
    QFETCH(bool, running);
    QFETCH(QString, selected);
    QFETCH(bool, warned);

    TcpSlave slave;
    // Each simulator command is one argument, spaces included, so the text follows "id-text " in
    // the same string.
    QStringList args{QStringLiteral("--set"), QStringLiteral("id-text ") + identification};
    if (!running)
        args << QStringLiteral("--set") << QStringLiteral("run off");
    QVERIFY2(slave.startSim(args), qPrintable(slave.errorOutput()));
    // The slave is started on TCP port 0 and picks a free one, so its address is known only after
    // the start.
    Device *device = tcpDevice(slave.address());
    // For "custom" nothing is loaded, because showing a device with an empty id makes it custom.
    if (selected != QLatin1String("custom"))
        m_model->handleDeviceTemplateChange(device, selected);
    m_page->setItem(device);
    QCOMPARE(child<QComboBox>(*m_page, "templateCombo")->currentText(), selected);
    const int tags = device->childCount();

    QTest::mouseClick(child<QPushButton>(*m_page, "check17Button"), Qt::LeftButton);
    // waitForTest() returns false when no test is running, so this line also proves that the click
    // started one.
    QVERIFY(waitForTest(m_page->liveTest()));
    const QString text = result()->text();
    // The measured time differs from run to run. The text before it and the text after it are
    // therefore compared separately.
    QVERIFY2(text.startsWith(green + QStringLiteral("Success (processing time: ")), qPrintable(text));
    // The slave id (01 from the simulator) and the run indicator lead the data.
    const QString data = running ? QStringLiteral("\x01\xff") + identification.toHtmlEscaped() : QStringLiteral("\x01");
    // With the slave running, "VPM-310 r2" is shown after the characters 01 and ff. With "run off"
    // the text ends after 01. Escaping turns the markup row into &lt;b&gt;VFX-22&lt;/b&gt;, which
    // the label displays as typed instead of in bold.
    QVERIFY2(text.endsWith(QStringLiteral("ms), data: '%1'</p>").arg(data)), qPrintable(text));
    QCOMPARE(m_dialogs->count(QStringLiteral("warning")), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(m_dialogs->asked().constLast().title, QStringLiteral("Warning"));
        QCOMPARE(m_dialogs->asked().constLast().text, QStringLiteral("Wrong device template selected!"));
    }
    // The test changes nothing in the device.
    QCOMPARE(device->templateId(), selected);
    QCOMPARE(device->childCount(), tags);
    // The slave answered, so the device counts as working even in the rows that warn about the
    // template.
    QCOMPARE(device->state(), int(ServerItem::StateOk));
}

void TestDeviceEditor::function3AndFailures_data()
{
    QTest::addColumn<bool>("pymodbus"); // else our simulator
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("button"); // 3 or 17
    QTest::addColumn<int>("registerAddress");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("stateText"); // expected in the red line

    // Register 10 holds 42 in each simulator row, including the failing ones, so a failure there
    // comes from the fault that was ordered and not from a missing register.
    const QStringList table{QStringLiteral("--set"), QStringLiteral("hr 10 = 42")};
    QTest::newRow("f3 good") << false << table << 3 << 10 << true << QString();
    QTest::newRow("f3 silent") << false << (table + QStringList{QStringLiteral("--fault"), QStringLiteral("silence")}) << 3 << 10
                               << false << "Timeout error";
    // The number after "exception:" is the Modbus exception code the slave answers with: 2 stands
    // for an illegal data address, and 1, used with function 17 below, for an illegal function.
    QTest::newRow("f3 exception") << false << (table + QStringList{QStringLiteral("--fault"), QStringLiteral("exception:2")}) << 3
                                  << 10 << false << "Illegal data address";
    QTest::newRow("f17 silent") << false << (table + QStringList{QStringLiteral("--fault"), QStringLiteral("silence")}) << 17 << 0
                                << false << "Timeout error";
    QTest::newRow("f17 exception") << false << (table + QStringList{QStringLiteral("--fault"), QStringLiteral("exception:1")}) << 17
                                   << 0 << false << "Illegal function";
    // The same reads against pymodbus, a separate Modbus implementation, so that the page is not
    // tested only against the project's own simulator.
    const QStringList pyTable{QStringLiteral("--hr"), QStringLiteral("10=42")};
    QTest::newRow("pymodbus f3 good") << true << pyTable << 3 << 10 << true << QString();
    // Its table ends at register 999.
    QTest::newRow("pymodbus f3 beyond table") << true << pyTable << 3 << 5000 << false << "Illegal data address";
}

void TestDeviceEditor::function3AndFailures()
{
    QFETCH(bool, pymodbus);
    QFETCH(QStringList, simArgs);
    QFETCH(int, button);
    QFETCH(int, registerAddress);
    QFETCH(bool, success);
    QFETCH(QString, stateText);

    TcpSlave slave;
    // The arguments of a row are in the syntax of the slave it names, so the two columns have to
    // be chosen together.
    QVERIFY2(pymodbus ? slave.startPymodbus(simArgs) : slave.startSim(simArgs), qPrintable(slave.errorOutput()));
    Device *device = tcpDevice(slave.address());
    m_page->setItem(device);
    // Set in each row, though only function 3 reads this register.
    child<QSpinBox>(*m_page, "check3AddressSpin")->setValue(registerAddress);
    QTest::mouseClick(child<QPushButton>(*m_page, button == 3 ? "check3Button" : "check17Button"), Qt::LeftButton);
    QVERIFY(waitForTest(m_page->liveTest()));
    const QString text = result()->text();
    if (success) {
        QVERIFY2(text.startsWith(green + QStringLiteral("Success (processing time: ")), qPrintable(text));
        // Function 3 reports just the time. The value it read is kept in the device, where the
        // next check finds it.
        QVERIFY(text.endsWith(QStringLiteral("ms).</p>")));
        const uint16_t value = 42;
        // The expected bytes are made from the single register 42 with the program's own codec, so
        // the test does not assume a byte order.
        QCOMPARE(device->rawData(), TagCodec::registersToRaw(&value, 1));
        return;
    }
    // The failure line has to repeat the device's own state text, and that text has to name the
    // cause. Checked together, they show that the label and the device tell the same story.
    QVERIFY2(text.startsWith(red + QStringLiteral("Failure (") + device->stateText()), qPrintable(text));
    QVERIFY2(device->stateText().contains(stateText), qPrintable(device->stateText()));
    QCOMPARE(device->highlight(), int(ServerItem::HighlightFailed));
    // A failed check is told in the result line only, without a message box to close.
    QCOMPARE(m_dialogs->asked().size(), 0);
}

void TestDeviceEditor::readAllTags()
{
    TcpSlave slave;
    // The list "0=7,8" fills two registers from address 0 on, so register 0 holds 7 and register 1
    // holds 8.
    QVERIFY2(slave.startPymodbus({QStringLiteral("--hr"), QStringLiteral("0=7,8")}), qPrintable(slave.errorOutput()));
    Device *device = tcpDevice(slave.address());
    QList<Tag *> tags;
    for (int i = 0; i < 2; ++i) {
        // Tag T0 reads register 0 and T1 register 1. The two different values show that each tag
        // got its own register.
        auto *tag = static_cast<Tag *>(m_model->addChild(device, QStringLiteral("T%1").arg(i)));
        tag->setDeviceType(Tag::DeviceUInt16);
        tag->setAddressText(QString::number(i));
        tag->setAccess(Tag::ReadWrite);
        tag->setRequestDelay(0);
        tags.append(tag);
    }
    m_page->setItem(device);
    QSignalSpy changed(m_page, &IServerItemEditor::changed);
    QSignalSpy enabled(m_page, &IServerItemEditor::enabled);
    QTest::mouseClick(child<QPushButton>(*m_page, "btnReadAllTags"), Qt::LeftButton);
    QVERIFY(waitForTest(m_page->liveTest()));
    QVERIFY2(result()->text().startsWith(green), qPrintable(result()->text()));
    QCOMPARE(tags.at(0)->value().toInt(), 7);
    QCOMPARE(tags.at(1)->value().toInt(), 8);
    // Both signals come once for the whole run and not once for each tag.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(enabled.count(), 1);
}

void TestDeviceEditor::rawRequestOnSerialLine()
{
    // A linked pair of pseudo terminals takes the place of a serial cable: the port opens end a
    // and the simulator end b.
    PtyPair line;
    QVERIFY(line.start());
    qputenv("POLVANE_SERIAL_PORTS", line.a().toLocal8Bit());
    PeerProcess sim;
    QVERIFY2(sim.start(PeerProcess::simulator(),
                       {QStringLiteral("--rtu"), line.b(), QStringLiteral("--slave"), QStringLiteral("1"),
                        QStringLiteral("--set"), QStringLiteral("hr 0 = 42"), QStringLiteral("--max-seconds"),
                        QStringLiteral("120")},
                       QStringLiteral("ready")),
             qPrintable(sim.errorOutput()));
    Port *port = addPort(*m_model, QStringLiteral("P"));
    port->setSerialName(line.a());
    port->setBaudrate(19200);
    port->setResponseTimeout(500);
    // The request names its own slave; the device's address is not used.
    Device *device = addDevice(*m_model, port, QStringLiteral("D"), 9);
    m_page->setItem(device);

    auto *edit = child<QLineEdit>(*m_page, "rawRequestEdit");
    // Asks slave 1 with function 3 for one register from address 0. The text has no checksum.
    edit->setText(QStringLiteral("01 03 00 00 00 01"));
    QSignalSpy sent(ModbusLogger::instance(), &ModbusLogger::txData);
    QTest::mouseClick(child<QPushButton>(*m_page, "rawRequestSendButton"), Qt::LeftButton);
    QVERIFY(waitForTest(m_page->liveTest()));
    QCOMPARE(device->lastRawRequest(), QStringLiteral("01 03 00 00 00 01"));
    const QStringList lines = device->rawResponseLines();
    QCOMPARE(lines.size(), 1);
    // The reply reads as slave 1, function 3, 2 data bytes and 00 2a, which is 42. Only the
    // beginning is compared, so whatever follows the data on the line is left open.
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("01 03 02 00 2a")), qPrintable(lines.at(0)));
    QCOMPARE(child<QPlainTextEdit>(*m_page, "rawResponseLog")->toPlainText(), lines.at(0));
    // The logger saw bytes go out, so the request did reach the line. The refused request in the
    // next test uses the same spy to prove the opposite.
    QVERIFY(sent.count() > 0);

    // No reply (a slave nobody answers for) adds no line.
    edit->setText(QStringLiteral("02 03 00 00 00 01"));
    // The simulator answers as slave 1 only, so this request for slave 2 runs into the timeout.
    // The log still holds the one line from before.
    QTest::mouseClick(child<QPushButton>(*m_page, "rawRequestSendButton"), Qt::LeftButton);
    QVERIFY(waitForTest(m_page->liveTest()));
    QCOMPARE(device->rawResponseLines(), lines);
    QCOMPARE(child<QPlainTextEdit>(*m_page, "rawResponseLog")->toPlainText(), lines.at(0));
    // Closed while both ends still exist: the terminal pair goes when this function returns, and
    // the port after that in cleanup().
    PortLink::of(port).close();
}

void TestDeviceEditor::refusedRawRequestSendsNothing()
{
    Device *device = tcpDevice(QStringLiteral("127.0.0.1:1"));
    m_page->show();
    m_page->setItem(device);
    auto *edit = child<QLineEdit>(*m_page, "rawRequestEdit");
    edit->setText(QStringLiteral("01 03 0G"));
    QSignalSpy sent(ModbusLogger::instance(), &ModbusLogger::txData);
    QTest::mouseClick(child<QPushButton>(*m_page, "rawRequestSendButton"), Qt::LeftButton);
    // The text is checked before a task is started, so right after the click nothing is running.
    // The port was not even opened.
    QVERIFY(!m_page->liveTest()->isBusy());
    QCOMPARE(sent.count(), 0);
    QVERIFY(!device->port()->isOpen());
    QVERIFY2(result()->text().startsWith(red), qPrintable(result()->text()));
    // Positions are counted from 1 with the spaces included: in "01 03 0G" the G is the eighth
    // character.
    QVERIFY(result()->text().contains(QStringLiteral("'G' at position 8")));
    // The wrong character is selected, so the next key typed replaces it.
    QCOMPARE(edit->selectedText(), QStringLiteral("G"));
    // The text is kept for the device, to be mended.
    QCOMPARE(device->lastRawRequest(), QStringLiteral("01 03 0G"));
    QVERIFY(device->rawResponseLines().isEmpty());
}

void TestDeviceEditor::testRunsInBackgroundAndRefusesSecondStart()
{
    TcpSlave slave;
    QVERIFY2(slave.startSim({QStringLiteral("--fault"), QStringLiteral("silence")}), qPrintable(slave.errorOutput()));
    Device *device = tcpDevice(slave.address());
    // Long enough for all the checks below to be made while the slave is still keeping silent.
    device->port()->setResponseTimeout(1500);
    ServerItemEditor frame;
    QSignalSpy busy(&frame, &ServerItemEditor::busyChanged);
    frame.resize(700, 800);
    // isVisible() is false for each widget in a hidden window, so the check of the busy bar needs
    // the frame to be shown.
    frame.show();
    frame.showItem(device);
    auto *page = static_cast<DeviceEditor *>(frame.editorFor(ServerItem::DeviceKind));
    auto *check17 = child<QPushButton>(*page, "check17Button");
    QTest::mouseClick(check17, Qt::LeftButton);

    // The click returned while the slave is still silent: the window paints on.
    QVERIFY(frame.isBusy());
    QCOMPARE(busy.count(), 1);
    QVERIFY(child<QProgressBar>(*page, "busyBar")->isVisible());
    QVERIFY(!check17->isEnabled());
    QVERIFY(!child<QLineEdit>(*page, "le_name")->isEnabled());
    // The pages that are not on view are locked as well, because they all share the one background
    // task.
    QVERIFY(!frame.editorFor(ServerItem::TagKind)->isEnabled());
    // A second start is refused, also from another page.
    QVERIFY(!page->liveTest()->start([] { return QVariant(); }, [](const QVariant &) {}));
    QTest::mouseClick(child<QPushButton>(*page, "check3Button"), Qt::LeftButton);

    QVERIFY(waitForTest(page->liveTest()));
    // One signal came when the test started and one when it ended. The refused second start added
    // none.
    QCOMPARE(busy.count(), 2);
    QVERIFY(!frame.isBusy());
    QVERIFY(!child<QProgressBar>(*page, "busyBar")->isVisible());
    QVERIFY(check17->isEnabled());
    QVERIFY(frame.editorFor(ServerItem::TagKind)->isEnabled());
    // The result belongs to the first click: the silent slave led to a timeout.
    QVERIFY2(child<QLabel>(*page, "resultLabel")->text().contains(QStringLiteral("Timeout error")),
             qPrintable(child<QLabel>(*page, "resultLabel")->text()));
    // The refused check did not run after the first.
    QVERIFY(!page->liveTest()->isBusy());
}

void TestDeviceEditor::removingTestedDeviceWaitsForTest()
{
    TcpSlave slave;
    QVERIFY2(slave.startSim({QStringLiteral("--fault"), QStringLiteral("silence")}), qPrintable(slave.errorOutput()));
    Device *device = tcpDevice(slave.address());
    // The longer timeout makes sure that the test is still waiting when the row is removed.
    device->port()->setResponseTimeout(1500);
    for (int i = 0; i < 3; ++i)
        m_model->addChild(device, QStringLiteral("T%1").arg(i));
    ServerItemEditor frame;
    ServerItemDelegate delegate;
    const QModelIndex index = m_model->item_index(device);
    // The item is handed over through the delegate and with its model index, as the window does
    // it, and not by a direct call of showItem().
    delegate.setEditorData(&frame, index);
    auto *page = static_cast<DeviceEditor *>(frame.editorFor(ServerItem::DeviceKind));
    QCOMPARE(page->device(), device);
    QTest::mouseClick(child<QPushButton>(*page, "btnReadAllTags"), Qt::LeftButton);
    QVERIFY(frame.isBusy());

    // The device and the tags the test reads go only once the test has ended.
    QPointer<Device> gone = device;
    // The call returns only after the test has ended: directly after it the frame is idle,
    // although nothing here waited. The worker therefore never reads a deleted device or tag, and
    // the page has let go of its pointer.
    QVERIFY(m_model->removeRows(index.row(), 1, index.parent()));
    QVERIFY(!frame.isBusy());
    QVERIFY(!gone);
    QVERIFY(page->device() == nullptr);
}

void TestDeviceEditor::resultSurvivesStateRedraw_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("request"); // raw request text, for the Send button
    QTest::addColumn<QString>("shown");   // the start of the result line

    QTest::newRow("function 17") << "check17Button" << QString() << green + QStringLiteral("Success (");
    QTest::newRow("function 3") << "check3Button" << QString() << green + QStringLiteral("Success (");
    QTest::newRow("read all tags") << "btnReadAllTags" << QString() << green + QStringLiteral("Success (");
    // This row sends no raw request. The word "silence" in that column is picked up by the test,
    // which then starts the simulator with that fault.
    QTest::newRow("function 3 failed") << "check3Button" << "silence" << red + QStringLiteral("Failure (Timeout");
    // A refused request is told until it is mended; a state redraw does not mend it.
    QTest::newRow("refused raw request") << "rawRequestSendButton" << "01 03 0G" << red + QStringLiteral("Not sent");
}

void TestDeviceEditor::resultSurvivesStateRedraw()
{
    QFETCH(QString, button);
    QFETCH(QString, request);
    QFETCH(QString, shown);

    TcpSlave slave;
    QStringList args{QStringLiteral("--set"), QStringLiteral("hr 0 = 42")};
    if (request == QLatin1String("silence"))
        args << QStringLiteral("--fault") << QStringLiteral("silence");
    QVERIFY2(slave.startSim(args), qPrintable(slave.errorOutput()));
    Device *device = tcpDevice(slave.address());
    // One readable tag on register 0, so that Read All Tags has something to ask for. The other
    // buttons do not need it.
    auto *tag = static_cast<Tag *>(m_model->addChild(device, QStringLiteral("T")));
    tag->setDeviceType(Tag::DeviceUInt16);
    tag->setAddressText(QStringLiteral("0"));
    tag->setAccess(Tag::ReadWrite);
    tag->setRequestDelay(0);
    Device *other = addDevice(*m_model, device->port(), QStringLiteral("Other"), 2);

    // The window's wiring: the mapper shows the current item through the delegate, and
    // the model redraws state changes later, all at once.
    ServerItemEditor frame;
    ServerItemDelegate delegate;
    QDataWidgetMapper mapper;
    mapper.setModel(m_model);
    mapper.setItemDelegate(&delegate);
    mapper.addMapping(&frame, 0);
    connect(&frame, &ServerItemEditor::changed, &mapper, &QDataWidgetMapper::submit);
    const QModelIndex index = m_model->item_index(device);
    // The root is set before the current item, because the mapper looks for items among the
    // children of its root. Both devices of this test are on the same port, so one root serves for
    // the switch at the end.
    mapper.setRootIndex(index.parent());
    mapper.setCurrentModelIndex(index);
    auto *page = static_cast<DeviceEditor *>(frame.editorFor(ServerItem::DeviceKind));
    QCOMPARE(page->device(), device);
    auto *label = child<QLabel>(*page, "resultLabel");

    // Attached only after the device is on view, so the redraws counted are those that follow the
    // click.
    QSignalSpy redrawn(m_model, &QAbstractItemModel::dataChanged);
    const bool raw = button == QLatin1String("rawRequestSendButton");
    if (raw)
        child<QLineEdit>(*page, "rawRequestEdit")->setText(request);
    QTest::mouseClick(child<QPushButton>(*page, qPrintable(button)), Qt::LeftButton);
    if (raw) {
        // Nothing ran; the redraw comes from the device's state set elsewhere.
        QVERIFY(!page->liveTest()->isBusy());
        device->setState(ServerItem::StateOk, QString());
    } else {
        QVERIFY(waitForTest(page->liveTest()));
    }
    QVERIFY2(label->text().startsWith(shown), qPrintable(label->text()));
    // Remembered before the event loop gets to the model's delayed redraw, to be compared with the
    // label after it.
    const QString result = label->text();
    // dataChanged names a range of rows, and the model may report several changes in one. The
    // device is covered if the range has the same parent and its row lies between the first and
    // the last: a range from row 0 to row 1 covers a device in row 0.
    const auto redrawsDevice = [&redrawn, index] {
        for (const QList<QVariant> &args : std::as_const(redrawn)) {
            const QModelIndex first = args.at(0).toModelIndex();
            const QModelIndex last = args.at(1).toModelIndex();
            if (first.parent() == index.parent() && first.row() <= index.row() && last.row() >= index.row())
                return true;
        }
        return false;
    };
    // Runs the event loop until the redraw has come. Without this wait the comparison below would
    // pass simply because nothing had been redrawn yet.
    QTRY_VERIFY(redrawsDevice());
    QCOMPARE(page->device(), device);
    // The redraw shows the same device on the page once more. The page has to tell this from a
    // change of device, since only the latter may empty the result.
    QCOMPARE(label->text(), result);

    // Another device starts with an empty result, and so does this one shown again.
    mapper.setCurrentModelIndex(m_model->item_index(other));
    QCOMPARE(page->device(), other);
    QVERIFY(label->text().isEmpty());
    // The result belongs to the page and is not stored with the device, so it does not return when
    // the device does.
    mapper.setCurrentModelIndex(index);
    QVERIFY(label->text().isEmpty());
}

void TestDeviceEditor::structuralEditsWaitForTest_data()
{
    // Each row names one way to change the tested branch. They run separately because the first
    // change already waits for the test, and a second one would find the page idle.
    QTest::addColumn<QString>("edit");
    QTest::newRow("add tag") << "add tag";
    QTest::newRow("paste tag") << "paste tag";
    QTest::newRow("move tag") << "move tag";
    QTest::newRow("add device") << "add device";
    QTest::newRow("move device") << "move device";
    QTest::newRow("template") << "template";
}

// Read All Tags walks the device's tags in the test's thread: the window's commands
// that would change the branch of the tested port are off while it runs, and a change
// that comes all the same waits for the test.
void TestDeviceEditor::structuralEditsWaitForTest()
{
    QFETCH(QString, edit);

    TcpSlave slave;
    QVERIFY2(slave.startSim({QStringLiteral("--fault"), QStringLiteral("silence")}), qPrintable(slave.errorOutput()));
    Device *device = tcpDevice(slave.address());
    device->port()->setResponseTimeout(500);
    // Several tags on a silent slave keep the test going while the locks are checked.
    for (int i = 0; i < 3; ++i) {
        auto *tag = static_cast<Tag *>(m_model->addChild(device, QStringLiteral("T%1").arg(i)));
        tag->setRequestDelay(0);
    }
    // A neighbour on the tested port, and below it a port of its own, to show where the lock ends.
    // The neighbour also gives the device a row to move down to.
    Device *sibling = addDevice(*m_model, device->port(), QStringLiteral("S"), 2);
    Port *otherPort = addPort(*m_model, QStringLiteral("Q"));
    ServerItemEditor frame;
    connect(&frame, &ServerItemEditor::deviceTemplateChanged, m_model, &ServerModel::handleDeviceTemplateChange);
    ServerItemDelegate delegate;
    delegate.setEditorData(&frame, m_model->item_index(device));
    auto *page = static_cast<DeviceEditor *>(frame.editorFor(ServerItem::DeviceKind));
    // Nothing is locked before the test starts, so the locks seen below come from it.
    QVERIFY(!frame.locksStructure(device));
    QTest::mouseClick(child<QPushButton>(*page, "btnReadAllTags"), Qt::LeftButton);
    QVERIFY(frame.isBusy());

    // The tested port's branch is locked; other ports are not.
    QVERIFY(frame.locksStructure(device));
    // The lock covers the whole port: the device, its tags, the port itself and the neighbouring
    // device, though the neighbour is not being tested.
    QVERIFY(frame.locksStructure(device->child(1)));
    QVERIFY(frame.locksStructure(device->port()));
    QVERIFY(frame.locksStructure(sibling));
    QVERIFY(!frame.locksStructure(otherPort));
    // The root stays free, so ports can still be added while a test runs.
    QVERIFY(!frame.locksStructure(m_model->root()));

    const QModelIndex deviceIndex = m_model->item_index(device);
    if (edit == QLatin1String("add tag")) {
        m_model->addChild(device, QStringLiteral("New"));
    } else if (edit == QLatin1String("paste tag")) {
        // Only the paste changes the branch. The copy before it has to succeed while the test is
        // still running.
        QVERIFY(m_model->copy(m_model->item_index(device->child(0))));
        m_model->paste(deviceIndex);
    } else if (edit == QLatin1String("move tag")) {
        m_model->moveItemDown(m_model->item_index(device->child(0)));
    } else if (edit == QLatin1String("add device")) {
        m_model->addChild(device->port(), QStringLiteral("New"));
    } else if (edit == QLatin1String("move device")) {
        m_model->moveItemDown(deviceIndex);
    } else {
        // The widest change of all: it replaces the very tags that the test is walking through.
        m_model->handleDeviceTemplateChange(device, QStringLiteral("VPM-310"));
    }
    // The test had ended before the branch changed.
    QVERIFY(!frame.isBusy());
    // Nothing in this function waits for the test, so the idle frame shows that the change itself
    // did. The lock is lifted along with it.
    QVERIFY(!frame.locksStructure(device));
}

// Supplies a main() with an application object, which the widgets need. The moc file is included
// below because the test class with its Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(TestDeviceEditor)
#include "tst_deviceeditor.moc"
