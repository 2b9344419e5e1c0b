// The scan page: its settings as the configuration keeps them, the results tree, a
// search through the page on a virtual line (a power meter simulated at address 5, and a
// line another program holds), cancel from the progress dialog, and the appending of
// finds as ports and devices.
#include "scanbus.h"

#include "base/scripteddialogs.h"
#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "editors/serveritemeditor.h"
#include "frame/appsettings.h"
#include "modbus/portlink.h"
#include "models/servermodel.h"
#include "scan/scanwidget.h"
#include "templates/devicetemplatecatalog.h"

#include "modbusext/modbusext.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>

namespace {

// The first word, VPM-310, gives a found device its name and template. The text serves the made-up
// finds below and is also what the simulated meter must answer in scanThroughThePage.
const QString kReply = QStringLiteral("VPM-310 2 10442-18 14:03:2021");

// Builds the key under which finds are grouped. For example, "8E1" becomes 8 data bits, even
// parity and 1 stop bit, as appendIntoANewPort checks on the port made from it.
SerialPortSettings line(const QString &port, int speed, const char *format)
{
    SerialPortSettings settings{port, speed, {}};
    SerialPortProtocol::fromText(QLatin1String(format), &settings.protocol);
    return settings;
}

// Builds the find of a device that identified itself. The reply is one byte with the slave id, one
// byte 0xFF and then the text, so for id 49 it begins with 31 ff in hex.
FoundedDevice f17(const SerialPortSettings &settings, int address, int slaveId, const QString &identification)
{
    FoundedDevice device;
    device.settings = settings;
    device.address = address;
    device.function = 17;
    device.reply = QByteArray(1, char(slaveId)) + char(0xFF) + identification.toLatin1();
    return device;
}

// Builds the find of a device that only answered a register read. It has a value but no reply, so
// nothing identifies it beyond its address.
FoundedDevice f3(const SerialPortSettings &settings, int address, quint16 value)
{
    FoundedDevice device;
    device.settings = settings;
    device.address = address;
    device.function = 3;
    device.value = value;
    return device;
}

// Hands the finds to the page without a search, so the tests of the tree and of appending need no
// serial line.
void addFinds(ScanWidget *widget, const QList<FoundedDevice> &finds)
{
    for (const FoundedDevice &device : finds)
        widget->appendFoundedDevice(device.settings, device);
}

// Every port starts as 8N1, so a test that wants another format has to change the port or use
// finds that differ. The port belongs to the model passed in.
Port *addPort(ServerModel *model, const QString &name, int type, const QString &serial, int speed)
{
    auto *port = qobject_cast<Port *>(model->addPort(name));
    port->setPortType(type);
    port->setSerialName(serial);
    port->setBaudrate(speed);
    port->setParity(QLatin1Char('N'));
    port->setDatabits(8);
    port->setStopbits(1);
    return port;
}

// The names come in the order of the children, so comparing the list checks the order of appending
// too.
QStringList childNames(const ServerItem *item)
{
    QStringList names;
    for (const ServerItem *child : item->children())
        names << child->name();
    return names;
}

// Aborts the run with qFatal when the name or the type does not fit, so the result is used without
// a check.
template<typename T>
T *child(const QWidget &widget, const char *name)
{
    T *found = widget.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

} // namespace

// The bus with its simulated meter serves the whole run, while the model, its tester and the
// application settings are renewed for each test and data row. Two tests work on the shared
// ServerModel instance instead of m_model and have to destroy it themselves.
class TestScanWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startNeedsPortSpeedFormatAndFunction();
    void settingsSavedAndRestored_data();
    void settingsSavedAndRestored();
    void addressRangeNeverRunsBackwards();
    void resultRows();
    void scanThroughThePage();
    void cancelFromTheProgressDialog();
    void closedDuringAScan();
    void startEndsRepeatedReadsAndWaitsForTheTest();
    void appendIntoANewPort();
    void appendIntoAPortOfTheSameLine();
    void appendSkipsAConflictingPort();
    void appendChoosesTemplatesThroughTheScanTable_data();
    void appendChoosesTemplatesThroughTheScanTable();
    void appendWithNothingTicked();

private:
    QCheckBox *portBox(const ScanWidget &widget, const QString &name) const;

    // Holds two virtual lines: the meter answers on one, and the other is there to be held by
    // somebody else.
    ScanBus m_bus;
    std::unique_ptr<ServerModel> m_model;
    // Declared after the model it watches, so that it is also destroyed before it.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestScanWidget::initTestCase()
{
    QVERIFY(m_bus.start({QStringLiteral("meter=5"), QStringLiteral("spare=0")}));
    // The meter sits at address 5, the one address that the searches of this file can find
    // anything at.
    QVERIFY(m_bus.startSim(QStringLiteral("meter"), 5, {QStringLiteral("--device"), QStringLiteral("vpm-310")}));
    // The bus's lines are the machine's serial ports for the page.
    qputenv("POLVANE_SERIAL_PORTS", (m_bus.master() + QLatin1Char(':') + m_bus.path(QStringLiteral("spare"))).toLocal8Bit());
    // Loaded once for the run; without the catalog the appending tests would get devices that have
    // no tags.
    DeviceTemplateCatalog::instance()->load(QString());
}

void TestScanWidget::init()
{
    m_model = std::make_unique<ServerModel>();
    // The tester checks the model at every change and reports a broken rule as a failure of the
    // running test, so the appending tests also cover the model's row signals.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_model.get(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestScanWidget::cleanup()
{
    // The tester goes first, as it still refers to the model.
    m_tester.reset();
    m_model.reset();
    // A page takes its settings from here when it is made, so settings left behind by one test
    // would tick boxes in the next.
    AppSettings::destroyInstance();
}

// Finds a box by its visible text, for ports as well as for formats such as 8N2. It gives null
// when no box has that text; most callers use the result at once, so a wrong name crashes the
// test.
QCheckBox *TestScanWidget::portBox(const ScanWidget &widget, const QString &name) const
{
    for (QCheckBox *box : widget.findChildren<QCheckBox *>()) {
        if (box->text() == name)
            return box;
    }
    return nullptr;
}

// A new page has a speed, a format and a function ticked but no port. Ticking a port therefore
// completes the choice, and the steps after that take away one needed part at a time.
void TestScanWidget::startNeedsPortSpeedFormatAndFunction()
{
    ScanWidget widget;
    auto *start = child<QPushButton>(widget, "startButton");
    QVERIFY(!start->isEnabled());
    QCheckBox *master = portBox(widget, m_bus.master());
    QVERIFY(master);
    master->setChecked(true);
    QVERIFY(start->isEnabled());

    // Besides the port just ticked, these are the page's own starting values: 115200, 8N2,
    // function 17 and the single address 1. Other tests untick 115200 and 8N2 because of them.
    const ScanParameters parameters = widget.scanParameters();
    QCOMPARE(parameters.ports, QStringList{m_bus.master()});
    QCOMPARE(parameters.speeds, QSet<int>{115200});
    QCOMPARE(parameters.protocols.size(), 1);
    QCOMPARE(parameters.protocols.first().protocolText(), QStringLiteral("8N2"));
    QVERIFY(parameters.useFunction17 && !parameters.useFunction3);
    QCOMPARE(parameters.addressFrom, 1);
    QCOMPARE(parameters.addressTo, 1);
    // The chosen time-out is told on the page.
    QVERIFY(child<QLabel>(widget, "timeoutLabel")->text().contains(QString::number(
        parameters.responseTimeoutMs(115200, parameters.protocols.first()))));

    // Function 17 was the only function chosen, so the button goes off. Function 3 alone is enough
    // to bring it back.
    child<QCheckBox>(widget, "func17CheckBox")->setChecked(false);
    QVERIFY(!start->isEnabled());
    child<QCheckBox>(widget, "func3CheckBox")->setChecked(true);
    QVERIFY(start->isEnabled());
    // Takes away the only speed while port, format and function are still chosen.
    child<QCheckBox>(widget, "checkBox115200")->setChecked(false);
    QVERIFY(!start->isEnabled());
}

// Qt Test calls this after initTestCase, so the path of the bus's line is already known.
void TestScanWidget::settingsSavedAndRestored_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QVariantMap>("applied");

    const QString master = m_bus.master();
    // Every value differs from what a new page starts with, so a key that is not applied shows up.
    // The lists are in the order in which the page gives them back.
    const QVariantMap full{{"ports", QStringList{master}},
                           {"speeds", QStringList{"19200", "9600"}},
                           {"protocols", QStringList{"7E1", "8N1"}},
                           {"use_17_func", false},
                           {"use_3_func", true},
                           {"func_3_addr", 12},
                           {"address_from", 3},
                           {"address_to", 40},
                           {"turnaround_ms", 120}};
    QTest::newRow("every key") << full << full;

    // Each list mixes a name that has no box with one that has. "8n1" shows that formats are
    // compared with regard to case: it is dropped and "8N1" stays.
    QVariantMap unknownNames = full;
    unknownNames["ports"] = QStringList{"ttyGone", master};
    unknownNames["speeds"] = QStringList{"300", "9600"};
    unknownNames["protocols"] = QStringList{"8n1", "8N1"};
    // The ports need no change here, as the full map already holds just the line that exists.
    QVariantMap known = full;
    known["speeds"] = QStringList{"9600"};
    known["protocols"] = QStringList{"8N1"};
    QTest::newRow("names without a box are ignored") << unknownNames << known;

    // An older file without the newer keys: missing flags read as false, missing numbers
    // as the lowest the boxes take, the turnaround as its default.
    const QVariantMap sparse{{"ports", QStringList{master}}, {"speeds", QStringList{"9600"}}};
    // The page fills in every missing key, so the settings kept after loading an old file are
    // complete.
    const QVariantMap sparseApplied{{"ports", QStringList{master}},
                                    {"speeds", QStringList{"9600"}},
                                    {"protocols", QStringList{}},
                                    {"use_17_func", false},
                                    {"use_3_func", false},
                                    {"func_3_addr", 0},
                                    {"address_from", 1},
                                    {"address_to", 1},
                                    {"turnaround_ms", ScanParameters::DefaultTurnaroundMs}};
    QTest::newRow("missing keys") << sparse << sparseApplied;
}

void TestScanWidget::settingsSavedAndRestored()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QVariantMap, applied);

    // A page restores what the configuration holds, never its own defaults over it.
    AppSettings::instance()->scan_settings = stored;
    // The settings are applied while the page is being made, so its starting values must not reach
    // the configuration first.
    ScanWidget widget;
    QCOMPARE(widget.scanSettings(), applied);
    // The configuration now holds what the page made of the stored map: unknown names are gone and
    // missing keys are filled in.
    QCOMPARE(AppSettings::instance()->scan_settings, applied);
    QSignalSpy modified(&widget, &ScanWidget::scanSettingsModified);
    // Emptied first, so that applying the stored map really changes the boxes. Both calls have to
    // do so without a signal, since otherwise loading a project would mark it as changed.
    widget.setScanSettings(QVariantMap());
    widget.setScanSettings(stored);
    QCOMPARE(widget.scanSettings(), applied);
    QVERIFY(modified.isEmpty()); // applying a stored map is no change to save
    // The register address is of use only with function 3, so its box follows that flag.
    QCOMPARE(child<QSpinBox>(widget, "func3AddressSpin")->isEnabled(), applied.value("use_3_func").toBool());

    // What the configuration keeps comes back the same in a page that applies it later.
    const QVariantMap kept = AppSettings::instance()->scan_settings;
    // With the stored settings gone, the second page starts from its own values, and what it shows
    // afterwards can only come from setScanSettings.
    AppSettings::instance()->scan_settings.clear();
    ScanWidget restored;
    restored.setScanSettings(kept);
    QCOMPARE(restored.scanSettings(), applied);
}

// Moving one end of the range past the other takes the other along. The range goes from 1-1 to
// 1-20, then 30-30, then 10-10.
void TestScanWidget::addressRangeNeverRunsBackwards()
{
    ScanWidget widget;
    auto *from = child<QSpinBox>(widget, "startAddrSpin");
    auto *to = child<QSpinBox>(widget, "endAddrSpin");
    QSignalSpy modified(&widget, &ScanWidget::scanSettingsModified);
    // Each of them alone is a change of the settings to save, like every other one.
    to->setValue(20);
    QVERIFY(!modified.isEmpty());
    // Cleared after each step, so that the next check sees the signal of its own step only.
    modified.clear();
    from->setValue(30);
    // 30 lies above the old end of 20, so the end is moved up to it.
    QCOMPARE(to->value(), 30);
    QVERIFY(!modified.isEmpty());
    modified.clear();
    to->setValue(10);
    // 10 lies below the start of 30, so the start is moved down to it.
    QCOMPARE(from->value(), 10);
    QVERIFY(!modified.isEmpty());
    modified.clear();
    child<QSpinBox>(widget, "func3AddressSpin")->setValue(7);
    QVERIFY(!modified.isEmpty());
    modified.clear();
    child<QSpinBox>(widget, "turnaroundSpin")->setValue(80);
    QVERIFY(!modified.isEmpty());
    // The configuration keeps them for its next save.
    const QVariantMap kept = AppSettings::instance()->scan_settings;
    // These numbers come from the application settings, which shows that the page writes each
    // change there at once and does not wait for a save.
    QCOMPARE(kept.value("address_from").toInt(), 10);
    QCOMPARE(kept.value("address_to").toInt(), 10);
    QCOMPARE(kept.value("func_3_addr").toInt(), 7);
    QCOMPARE(kept.value("turnaround_ms").toInt(), 80);
}

// Fills the tree by hand with two speeds of one line and replies of different lengths, then reads
// it back column by column: address 1, speed 2, register value 3, reply 4.
void TestScanWidget::resultRows()
{
    ScanWidget widget;
    const SerialPortSettings slow = line(QStringLiteral("COM1"), 9600, "8N1");
    const SerialPortSettings fast = line(QStringLiteral("COM1"), 19200, "8N1");
    FoundedDevice short17 = f17(slow, 2, 1, QString());
    // Four bytes: the first two are the id and 0xFF, and 41 42 is the text "AB". The row shows the
    // text, a slash and then all bytes in hex.
    short17.reply = QByteArray::fromHex("01ff4142");
    FoundedDevice two = f17(fast, 4, 1, QString());
    // Only the two leading bytes and no text, so nothing stands before the slash. A reader that
    // skips two bytes must cope with nothing being left.
    two.reply = QByteArray::fromHex("0aff");
    addFinds(&widget, {short17, f3(slow, 7, 65535), two});

    auto *tree = child<QTreeWidget>(widget, "treeWidget");
    QCOMPARE(tree->topLevelItemCount(), 2); // one row per line settings
    QTreeWidgetItem *slowRow = tree->topLevelItem(0);
    QTreeWidgetItem *fastRow = tree->topLevelItem(1);
    // The order of the line rows is not laid down, so the speed of the first find tells which row
    // is which.
    if (slowRow->child(0)->text(2) != QLatin1String("9600"))
        std::swap(slowRow, fastRow);
    QCOMPARE(slowRow->text(0), QStringLiteral("COM1"));
    QCOMPARE(slowRow->childCount(), 2);
    QCOMPARE(fastRow->childCount(), 1);
    QCOMPARE(slowRow->child(0)->text(1), QStringLiteral("2"));
    QCOMPARE(slowRow->child(0)->text(4), QStringLiteral("AB/01 ff 41 42"));
    // The largest 16-bit value; read as signed it would show as -1.
    QCOMPARE(slowRow->child(1)->text(3), QStringLiteral("65535"));
    QCOMPARE(fastRow->child(0)->text(4), QStringLiteral("/0a ff"));

    // Only ticked finds are selected.
    slowRow->child(0)->setCheckState(1, Qt::Unchecked);
    const FoundedDevices selected = widget.selectedDevices();
    // Address 2 was unticked, so only 7 is left on the slow line. The selection is keyed by line
    // settings first and by address second.
    QCOMPARE(selected.value(slow).keys(), QList<int>{7});
    QCOMPARE(selected.value(slow).value(7).value, quint16(65535));
    QCOMPARE(selected.value(fast).value(4).reply, two.reply);
}

// Searches two lines for real: one is held by somebody else and leads to a question, the other is
// held by a port of the project and has to be freed by the page itself.
void TestScanWidget::scanThroughThePage()
{
    // Another program holds the spare line.
    modbus_t *holder = modbusext::modbus_new_rtu(m_bus.path(QStringLiteral("spare")).toLocal8Bit().constData(),
                                                 19200, 'N', 8, 1);
    QVERIFY(holder);
    // The line counts as held from here on; the search's own attempt to open it then fails as
    // busy.
    QCOMPARE(modbusext::modbus_connect(holder), 0);

    ScriptedDialogs dialogs;
    // The answer has to be ready before the search starts, because the question comes up in the
    // middle of it. With Yes the search goes on to the next line.
    dialogs.answer(QMessageBox::Yes);
    ScanWidget widget;
    widget.show();
    portBox(widget, m_bus.master())->setChecked(true);
    portBox(widget, m_bus.path(QStringLiteral("spare")))->setChecked(true);
    // The page starts with 115200 and 8N2 ticked. The meter is to be found at 19200 and 8N1, and
    // each combination left ticked would make the search longer.
    child<QCheckBox>(widget, "checkBox115200")->setChecked(false);
    child<QCheckBox>(widget, "checkBox19200")->setChecked(true);
    portBox(widget, QStringLiteral("8N2"))->setChecked(false);
    portBox(widget, QStringLiteral("8N1"))->setChecked(true);
    // The range becomes 4 to 6, so the meter at 5 has an address without an answer on each side.
    child<QSpinBox>(widget, "endAddrSpin")->setValue(6);
    child<QSpinBox>(widget, "startAddrSpin")->setValue(4);
    child<QSpinBox>(widget, "turnaroundSpin")->setValue(150);

    // A configured port holds the searched line until the search starts.
    Port *configured = addPort(ServerModel::instance(), QStringLiteral("Configured"), Port::ModbusRtu,
                               m_bus.master(), 19200);
    // The port is in the shared model, and opening it makes the line busy until the page closes
    // it.
    QVERIFY(PortLink::of(configured).open());

    QSignalSpy finished(&widget, &ScanWidget::scanFinished);
    QTest::mouseClick(child<QPushButton>(widget, "startButton"), Qt::LeftButton);
    // Checked right after the click: the port is closed as part of starting, before the search
    // needs the line.
    QVERIFY(!configured->isOpen());
    QVERIFY(widget.isScanning());
    QVERIFY(widget.progressDialog());
    QVERIFY(widget.progressDialog()->isVisible());
    QCOMPARE(widget.progressDialog()->windowModality(), Qt::WindowModal);
    QVERIFY(!child<QPushButton>(widget, "startButton")->isEnabled());
    // The wait runs the event loop, which the progress, the question and the finds need in order
    // to reach the page.
    QVERIFY(finished.wait(60000));
    // The foreign connection is kept until the search is over, so the spare line is busy whenever
    // it is tried.
    modbusext::modbus_close(holder);
    modbusext::modbus_free(holder);

    QVERIFY(!widget.isScanning());
    QVERIFY(!widget.progressDialog());
    QVERIFY(child<QPushButton>(widget, "startButton")->isEnabled());
    // One question for the spare line and none for the other, which proves that the configured
    // port had let go of it.
    QCOMPARE(dialogs.count("question"), 1);
    QCOMPARE(dialogs.asked().first().title, QStringLiteral("Confirmation required"));
    QCOMPARE(dialogs.asked().first().text, QStringLiteral("Error opening port '%1' (%2), continue?")
                                                .arg(m_bus.path(QStringLiteral("spare")),
                                                     QString::fromLocal8Bit(std::strerror(EBUSY))));
    auto *tree = child<QTreeWidget>(widget, "treeWidget");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), m_bus.master());
    QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(1), QStringLiteral("5"));
    // The reply text is followed by the slash and the bytes in hex, so only the beginning is
    // compared.
    QVERIFY(tree->topLevelItem(0)->child(0)->text(4).startsWith(kReply + QLatin1Char('/')));
    // This test used the shared model, which cleanup does not touch; without this line the port
    // would turn up in later tests.
    ServerModel::destroyInstance();
}

void TestScanWidget::cancelFromTheProgressDialog()
{
    ScanWidget widget;
    widget.show();
    portBox(widget, m_bus.master())->setChecked(true);
    child<QCheckBox>(widget, "checkBox115200")->setChecked(false);
    child<QCheckBox>(widget, "checkBox19200")->setChecked(true);
    // 247 is the highest address a Modbus slave may have, so the search is long enough to be
    // cancelled in the middle.
    child<QSpinBox>(widget, "endAddrSpin")->setValue(247);
    child<QSpinBox>(widget, "turnaroundSpin")->setValue(150);

    QSignalSpy finished(&widget, &ScanWidget::scanFinished);
    widget.startScan();
    QProgressDialog *progress = widget.progressDialog();
    QVERIFY(progress);
    // The label names the address being tried. At 7 several addresses are already done, so the
    // cancel meets a search in full run.
    QTRY_VERIFY_WITH_TIMEOUT(progress->labelText().contains(QStringLiteral("slave: 7,")), 30000);
    QVERIFY(progress->labelText().contains(QStringLiteral("Scanning port: %1, speed: 19200, format: 8N2")
                                               .arg(m_bus.master())));
    QVERIFY(progress->labelText().contains(QStringLiteral("time left")));
    // Addresses 1 to 6 are finished when 7 is being tried.
    QVERIFY(progress->value() >= 6);
    // One step for each address on each combination: one port, one speed and one format times 247.
    QCOMPARE(progress->maximum(), 247);
    // The dialog has a single button, so it can be found without its text.
    const QList<QPushButton *> buttons = progress->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 1);
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    // Within one time-out; the bound here only keeps a broken cancel from hanging.
    QVERIFY(finished.wait(10000));
    QVERIFY(!widget.isScanning());
    // The 8N2 line hears nobody at 19200 here; nothing was found, nothing after cancel.
    QCOMPARE(child<QTreeWidget>(widget, "treeWidget")->topLevelItemCount(), 0);
}

// Deletes the page in the middle of a search, then opens the same line from here to see that
// nothing holds on to it.
void TestScanWidget::closedDuringAScan()
{
    auto *widget = new ScanWidget;
    widget->show();
    portBox(*widget, m_bus.master())->setChecked(true);
    child<QSpinBox>(*widget, "endAddrSpin")->setValue(247);
    widget->startScan();
    // Two finished steps show that the search thread is at work and has the line open.
    QTRY_VERIFY_WITH_TIMEOUT(widget->progressDialog()->value() >= 2, 30000);
    // The page ends its search and waits for its thread; nothing it started outlives it.
    delete widget;
    // The line is free again at once.
    modbus_t *next = modbusext::modbus_new_rtu(m_bus.master().toLocal8Bit().constData(), 19200, 'N', 8, 1);
    // The open would fail if the search still had the line. It is tried straight after the
    // deletion, with no wait between.
    QCOMPARE(modbusext::modbus_connect(next), 0);
    modbusext::modbus_close(next);
    modbusext::modbus_free(next);
}

// Follows a start that cannot begin at once: the click stops the repetition, the start stays
// pending while the last read ends, and then the search runs without a second click.
void TestScanWidget::startEndsRepeatedReadsAndWaitsForTheTest()
{
    ScriptedDialogs dialogs;
    // The tag page reads a tag on the searched line again and again, from a slave that
    // never answers: a read is under way in the page's thread most of the time.
    ServerModel *model = ServerModel::instance();
    Port *port = addPort(model, QStringLiteral("Configured"), Port::ModbusRtu, m_bus.master(), 19200);
    // A long time-out, so the read is still under way when the state after the click is checked.
    port->setResponseTimeout(1000);
    auto *silent = qobject_cast<Device *>(model->addChild(port, QStringLiteral("Silent")));
    // Nobody on the line has address 9, so each read of this tag runs into its time-out.
    silent->setAddress(9);
    auto *tag = qobject_cast<Tag *>(model->addChild(silent, QStringLiteral("t")));
    QVERIFY(tag);
    ServerItemEditor area;
    area.show();
    area.showItem(tag);
    auto *repeat = child<QCheckBox>(area, "repeatCheckBox");
    repeat->setChecked(true);
    // The read must be under way before the click, as otherwise the search would begin at once and
    // there would be nothing to wait for.
    QVERIFY(area.isBusy());

    ScanWidget widget;
    // Connects the search page with the area whose tests it has to stop and wait for.
    widget.setLiveTests(&area);
    widget.show();
    portBox(widget, m_bus.master())->setChecked(true);
    child<QCheckBox>(widget, "checkBox115200")->setChecked(false);
    child<QCheckBox>(widget, "checkBox19200")->setChecked(true);
    portBox(widget, QStringLiteral("8N2"))->setChecked(false);
    portBox(widget, QStringLiteral("8N1"))->setChecked(true);
    // Start and end are both 5, so the search is one short step and the time goes into the
    // waiting.
    child<QSpinBox>(widget, "endAddrSpin")->setValue(5);
    child<QSpinBox>(widget, "startAddrSpin")->setValue(5);
    auto *start = child<QPushButton>(widget, "startButton");
    auto *note = child<QLabel>(widget, "startNoteLabel");
    QVERIFY(note->isHidden());

    QSignalSpy finished(&widget, &ScanWidget::scanFinished);
    QTest::mouseClick(start, Qt::LeftButton);
    // The repeated reads end; the read under way keeps its port until it ends, and the
    // page tells why the search has not begun.
    QVERIFY(!repeat->isChecked());
    // The box is off but the area is still busy: the read already sent is left to end and is not
    // broken off.
    QVERIFY(area.isBusy());
    QVERIFY(!widget.isScanning());
    QVERIFY(widget.isStartPending());
    QVERIFY(!start->isEnabled());
    QVERIFY(note->isVisible());
    QVERIFY(!note->text().isEmpty());

    // Then the search begins by itself, with the line its own: the meter is found and
    // no open error is asked about.
    QVERIFY(finished.wait(30000));
    QVERIFY(!widget.isStartPending());
    QVERIFY(note->isHidden());
    QVERIFY(!area.isBusy());
    QVERIFY(!repeat->isChecked());
    // An open error would have brought up a question, so none means that the read had given the
    // line back before the search opened it.
    QCOMPARE(dialogs.count("question"), 0);
    auto *tree = child<QTreeWidget>(widget, "treeWidget");
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(1), QStringLiteral("5"));
    QVERIFY(start->isEnabled());
    // Takes away the port, device and tag of the shared model, which cleanup leaves alone.
    ServerModel::destroyInstance();
}

// Two finds on a line that no serial port of the project uses give one new port that carries both
// devices.
void TestScanWidget::appendIntoANewPort()
{
    ScriptedDialogs dialogs;
    // A TCP port keeps a serial name it does not use: finds never land on it.
    Port *tcp = addPort(m_model.get(), QStringLiteral("Net"), Port::ModbusTcp, QStringLiteral("COM3"), 9600);
    ScanWidget widget;
    const SerialPortSettings com3 = line(QStringLiteral("COM3"), 9600, "8E1");
    // One find with an identification and one without, so that both ways of naming are covered.
    addFinds(&widget, {f17(com3, 1, 49, kReply), f3(com3, 5, 7)});

    QVERIFY(widget.appendScannedDevices(m_model.get(), &widget));
    QCOMPARE(tcp->childCount(), 0);
    // The new port is named after line, speed and format. The TCP port keeps its place before it
    // and gets nothing, although its serial name is COM3 as well.
    QCOMPARE(childNames(m_model->root()), (QStringList{"Net", "COM3_9600_8E1"}));
    auto *port = qobject_cast<Port *>(m_model->root()->children().last());
    QCOMPARE(port->portType(), int(Port::ModbusRtu));
    QCOMPARE(port->serialName(), QStringLiteral("COM3"));
    QCOMPARE(port->baudrate(), 9600);
    QCOMPARE(port->parity(), QLatin1Char('E'));
    QCOMPARE(port->databits(), 8);
    QCOMPARE(port->stopbits(), 1);
    // An identified device is called by its template and address, the other by the word device and
    // its address.
    QCOMPARE(childNames(port), (QStringList{"VPM-310_1", "device_5"}));
    auto *meter = qobject_cast<Device *>(port->child(0));
    auto *plain = qobject_cast<Device *>(port->child(1));
    QCOMPARE(meter->address(), 1);
    QCOMPARE(meter->templateId(), QStringLiteral("VPM-310"));
    // The tags come from the template, so the device without one is appended empty.
    QVERIFY(meter->childCount() > 0);
    QCOMPARE(plain->address(), 5);
    QCOMPARE(plain->childCount(), 0);
    QCOMPARE(dialogs.count("information"), 1);
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("2 device(s) appended"));
    QCOMPARE(dialogs.count("warning"), 0);

    // A line name with separators makes a valid item name.
    ScanWidget other;
    // The slashes and the blank all become underscores, and speed and format are added as usual.
    addFinds(&other, {f3(line(QStringLiteral("/tmp/x y/line"), 19200, "8N2"), 2, 1)});
    QVERIFY(other.appendScannedDevices(m_model.get(), &other));
    QCOMPARE(m_model->root()->children().last()->name(), QStringLiteral("_tmp_x_y_line_19200_8N2"));
}

// The port's line, speed and format are those of the finds, so they go into it and no second port
// is made. An address already in use there is left out.
void TestScanWidget::appendIntoAPortOfTheSameLine()
{
    ScriptedDialogs dialogs;
    Port *port = addPort(m_model.get(), QStringLiteral("Line"), Port::ModbusRtu, QStringLiteral("COM3"), 9600);
    auto *used = qobject_cast<Device *>(m_model->addChild(port, QStringLiteral("Old")));
    // Takes address 5, which one of the finds has as well.
    used->setAddress(5);
    ScanWidget widget;
    const SerialPortSettings com3 = line(QStringLiteral("COM3"), 9600, "8N1");
    addFinds(&widget, {f3(com3, 5, 1), f3(com3, 9, 2)});

    QVERIFY(widget.appendScannedDevices(m_model.get(), &widget));
    QCOMPARE(m_model->root()->childCount(), 1);
    // The existing device stays as it was, the find at 5 is dropped and only the one at 9 is new.
    QCOMPARE(childNames(port), (QStringList{"Old", "device_9"}));
    // One warning for the address in use; the closing message counts just what was added.
    QCOMPARE(dialogs.count("warning"), 1);
    QCOMPARE(dialogs.asked().first().title, QStringLiteral("Warning"));
    QCOMPARE(dialogs.asked().first().text, QStringLiteral("device with address 5 already connected to port COM3, skipping"));
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("1 device(s) appended"));
}

// The project has COM3 at 19200 and the finds were made at 9600. One line cannot run at two
// speeds, so the finds are given up and the port is not altered.
void TestScanWidget::appendSkipsAConflictingPort()
{
    ScriptedDialogs dialogs;
    Port *port = addPort(m_model.get(), QStringLiteral("Line"), Port::ModbusRtu, QStringLiteral("COM3"), 19200);
    ScanWidget widget;
    const SerialPortSettings com3 = line(QStringLiteral("COM3"), 9600, "8N1");
    addFinds(&widget, {f17(com3, 1, 49, kReply), f3(com3, 5, 1)});

    // False tells the caller that the model was not changed.
    QVERIFY(!widget.appendScannedDevices(m_model.get(), &widget));
    QCOMPARE(port->childCount(), 0);
    QCOMPARE(port->baudrate(), 19200);
    QCOMPARE(m_model->root()->childCount(), 1);
    // The first warning explains the conflict and lists the lost devices, by identification where
    // there is one and by address otherwise. The second sums up that nothing was added.
    QCOMPARE(dialogs.count("warning"), 2);
    QCOMPARE(dialogs.asked().at(0).text, QStringLiteral("Port COM3 (9600 8N1) already exists with another parameters "
                                                        "(Line), skipping\n\nThese devices are not appended:\n- ")
                                             + kReply + QStringLiteral("\n- device with address 5\n"));
    QCOMPARE(dialogs.asked().at(1).text, QStringLiteral("No devices were appended"));
}

// Each row gives an identification and a slave id and the name expected for them. The address is 1
// throughout, so every name ends in _1.
void TestScanWidget::appendChoosesTemplatesThroughTheScanTable_data()
{
    QTest::addColumn<QString>("identification");
    QTest::addColumn<int>("slaveId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("tags");

    QTest::newRow("identifier") << kReply << 49 << "VPM-310_1" << true;
    // The row above with the year 2018 in place of 2021; the earlier date alone leads to the
    // template of the older revision.
    QTest::newRow("revision before a cut-off date") << "VPM-310 2 10442-18 14:03:2018" << 49 << "VPM-310_r1_1" << true;
    // This row and the next have the same text and differ only in the slave id: 50 gives VTC-48D
    // and 51 gives VTC-48.
    QTest::newRow("revision by date and slave id") << "VTC-48 1 12345-67 01:02:2021" << 50 << "VTC-48D_1" << true;
    QTest::newRow("other slave id") << "VTC-48 1 12345-67 01:02:2021" << 51 << "VTC-48_1" << true;
    // The device calls itself VFX-22E, but its template is listed as VFX-22, and the name follows
    // the template.
    QTest::newRow("alias") << "VFX-22E 4 2.2kW 400V 31102-44 09:11:2022" << 34 << "VFX-22_1" << true;
    // No number or date follows the identifier, so the choice has to work without them.
    QTest::newRow("bare identifier") << "VDIO-16" << 1 << "VDIO-16_1" << true;
    // Appended and counted, without tags.
    QTest::newRow("unknown template") << "FOO 1 12345-67 01:02:2019" << 1 << "FOO_1" << false;
    // A single word like the bare identifier above, but not taken as one, so the device is named
    // by its address.
    QTest::newRow("no identifier") << "PLAIN" << 1 << "device_1" << false;
}

void TestScanWidget::appendChoosesTemplatesThroughTheScanTable()
{
    QFETCH(QString, identification);
    QFETCH(int, slaveId);
    QFETCH(QString, name);
    QFETCH(bool, tags);

    ScriptedDialogs dialogs;
    ScanWidget widget;
    addFinds(&widget, {f17(line(QStringLiteral("COM1"), 9600, "8N1"), 1, slaveId, identification)});
    QVERIFY(widget.appendScannedDevices(m_model.get(), &widget));
    const ServerItem *port = m_model->root()->child(0);
    QCOMPARE(childNames(port), QStringList{name});
    const auto *device = qobject_cast<const Device *>(port->child(0));
    QCOMPARE(device->address(), 1);
    // An unknown template is no error: the device is appended either way and merely has no tags.
    QCOMPARE(device->childCount() > 0, tags);
    // Ties the name to the template that was really used, so a right name with the tags of another
    // template would fail.
    if (tags)
        QCOMPARE(device->templateId() + QStringLiteral("_1"), name);
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("1 device(s) appended"));
}

// The only find is unticked, so there is nothing to append. No empty port may be left behind for
// its line, and the user gets one warning.
void TestScanWidget::appendWithNothingTicked()
{
    ScriptedDialogs dialogs;
    ScanWidget widget;
    addFinds(&widget, {f3(line(QStringLiteral("COM1"), 9600, "8N1"), 1, 1)});
    child<QTreeWidget>(widget, "treeWidget")->topLevelItem(0)->child(0)->setCheckState(1, Qt::Unchecked);
    QVERIFY(!widget.appendScannedDevices(m_model.get(), &widget));
    QCOMPARE(m_model->root()->childCount(), 0);
    QCOMPARE(dialogs.count("warning"), 1);
    QCOMPARE(dialogs.asked().first().text, QStringLiteral("No devices were appended"));
}

QTEST_MAIN(TestScanWidget)
#include "tst_scanwidget.moc"
