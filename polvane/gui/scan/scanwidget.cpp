/*
 * Lets the user pick serial ports, speeds, formats, functions and an address range, searches them
 * in a background task and turns the ticked results into ports and devices of the model. Edits are
 * mirrored into the application settings as they happen. startScan() waits for live tests to end,
 * beginScan() closes the configured ports and starts the task, queued signals bring progress and
 * results back, and onScanFinished() releases the scanner. m_scanner is set only while a search
 * exists, and m_startPending marks a start that is still waiting.
 */
#include "scanwidget.h"

#include "base/dialogs.h"
#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "editors/serveritemeditor.h"
#include "frame/appsettings.h"
#include "frame/backgroundtask.h"
#include "frame/debuglog.h"
#include "modbus/hexbytes.h"
#include "models/servermodel.h"
#include "scan/scanner.h"
#include "templates/scanidentification.h"

#include "serialenum/serialdeviceenumerator.h"
#include "modbus/portlink.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Kept in ascending order, because updateTimeoutText() takes the first and the last entry as the
// slowest and the fastest line. That method and buildSpeeds() also count on eight entries.
const int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The range of Modbus addresses for single slaves; 0 is the broadcast address, which no slave
// answers.
constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 247;

enum Column { PortColumn, AddressColumn, BaudrateColumn, Reply3Column, Reply17Column };

// Keys of the map that scanSettings() writes and setScanSettings() reads. With a key renamed, a
// value stored under the old name is no longer found.
const QString kPorts = QStringLiteral("ports");
const QString kSpeedsKey = QStringLiteral("speeds");
const QString kProtocols = QStringLiteral("protocols");
const QString kUse17 = QStringLiteral("use_17_func");
const QString kUse3 = QStringLiteral("use_3_func");
const QString kFunc3Address = QStringLiteral("func_3_addr");
const QString kAddressFrom = QStringLiteral("address_from");
const QString kAddressTo = QStringLiteral("address_to");
const QString kTurnaround = QStringLiteral("turnaround_ms");

// The result follows the map's key order, which for speeds is the order of texts, not numbers:
// "115200" comes before "9600".
QStringList checkedTexts(const QMap<QString, QCheckBox *> &boxes)
{
    QStringList result;
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
        if (it.value()->isChecked())
            result.append(it.key());
    }
    return result;
}

bool anyChecked(const QMap<QString, QCheckBox *> &boxes)
{
    return std::any_of(boxes.cbegin(), boxes.cend(), [](const QCheckBox *box) { return box->isChecked(); });
}

// Boxes that texts does not name are cleared, and names without a box, such as a port that is not
// present now, are passed over.
void checkExactly(const QMap<QString, QCheckBox *> &boxes, const QStringList &texts)
{
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it)
        it.value()->setChecked(texts.contains(it.key()));
}

// Minutes and seconds, with the seconds rounded up so that a time limit is not shown too short:
// 61001 ms counts as 62 seconds and gives "1:02". Hours are not split off, so one hour reads
// "60:00".
QString duration(qint64 ms)
{
    const qint64 seconds = (ms + 999) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The first serial port whose serial line has that name; TCP ports keep a serial name
// they do not use and never match.
Port *serialPortNamed(const Server *root, const QString &serialName)
{
    for (ServerItem *item : root->children()) {
        auto *port = qobject_cast<Port *>(item);
        if (port && port->portType() == Port::ModbusRtu && port->serialName() == serialName)
            return port;
    }
    return nullptr;
}

// All four values must agree, since a serial line runs with one speed and one format at a time.
// The port name is not compared here; serialPortNamed() has matched it already.
bool sameLine(const Port *port, const SerialPortSettings &settings)
{
    return port->baudrate() == settings.speed && port->parity() == QLatin1Char(settings.protocol.parity)
        && port->databits() == settings.protocol.dataBits && port->stopbits() == settings.protocol.stopBits;
}

} // namespace

ScanWidget::ScanWidget(QWidget *parent)
    : QWidget(parent)
    , m_task(new BackgroundTask(this))
{
    // The scanner's signals reach the page through queued connections, which copy their arguments
    // with the help of the meta-type system.
    qRegisterMetaType<SerialPortSettings>("SerialPortSettings");
    qRegisterMetaType<FoundedDevice>("FoundedDevice");
    qRegisterMetaType<ScanProgress>("ScanProgress");
    buildForm();
    retranslate();

    // The register is used by function 3 alone, so its field can be edited only while that box is
    // ticked.
    connect(m_func3Box, &QCheckBox::toggled, m_func3AddressSpin, &QWidget::setEnabled);
    connect(m_func3Box, &QCheckBox::toggled, this, &ScanWidget::updateStartButton);
    connect(m_func17Box, &QCheckBox::toggled, this, &ScanWidget::updateStartButton);
    connect(m_startAddrSpin, &QSpinBox::valueChanged, this, &ScanWidget::onStartAddressChanged);
    connect(m_endAddrSpin, &QSpinBox::valueChanged, this, &ScanWidget::onEndAddressChanged);
    connect(m_func3AddressSpin, &QSpinBox::valueChanged, this, &ScanWidget::settingsEdited);
    // The turnaround decides the time-out and is kept in the configuration: a change of
    // it is a change of the settings to save.
    connect(m_turnaroundSpin, &QSpinBox::valueChanged, this, [this] {
        updateTimeoutText();
        storeSettings();
        emit scanSettingsModified();
    });
    connect(m_startButton, &QPushButton::clicked, this, &ScanWidget::startScan);
    connect(m_appendButton, &QPushButton::clicked, this, &ScanWidget::appendRequested);
    connect(m_task, &BackgroundTask::finished, this, &ScanWidget::onScanFinished);

    setupPorts();
    // The port boxes are connected in setupPorts() and the format boxes in buildProtocols(), which
    // leaves the speed boxes to be connected here.
    for (QCheckBox *box : std::as_const(m_speedBoxes))
        connect(box, &QCheckBox::toggled, this, &ScanWidget::updateStartButton);

    m_func3Box->setEnabled(true);
    m_func17Box->setEnabled(true);
    // Set by hand, because the function 3 box starts unticked and so has sent no toggled() that
    // would do it.
    m_func3AddressSpin->setEnabled(false);
    m_startButton->setEnabled(false);
    // The same choices as in defaultScanSettings(); they stay when the stored map read below is
    // empty.
    m_func17Box->setChecked(true);
    m_speedBoxes.value(QStringLiteral("115200"))->setChecked(true);
    m_protocolBoxes.value(QStringLiteral("8N2"))->setChecked(true);

    connect(SerialDeviceEnumerator::instance(), &SerialDeviceEnumerator::hasChanged, this, &ScanWidget::setupPorts);
    updateStartButton();
    // From here on storeSettings() writes. Earlier, the defaults ticked above would have replaced
    // the stored settings before they were read.
    m_built = true;
    // The settings of the configuration read at start-up; the window applies those of
    // another configuration when it opens one.
    setScanSettings(AppSettings::instance()->scan_settings);
}

ScanWidget::~ScanWidget()
{
    // The search ends within one time-out; the task waits for it.
    if (m_scanner)
        m_scanner->cancel();
    // Deleted by hand and ahead of the scanner, whose start() the task may still be running. Left
    // to its QObject parent, the task would go only after the scanner.
    delete m_task;
    m_task = nullptr;
    delete m_scanner;
    // Parented to the window, not to the page.
    delete m_progress;
}

void ScanWidget::buildForm()
{
    auto *settingsColumn = new QVBoxLayout;
    m_portsGroup = new QGroupBox(this);
    m_portsGroup->setObjectName(QStringLiteral("gb_ports"));
    m_portsArea = new QScrollArea(m_portsGroup);
    m_portsArea->setWidgetResizable(true);
    m_portsArea->setFrameShape(QFrame::NoFrame);
    // The list takes the page's palette instead of a background of its own.
    m_portsArea->setAutoFillBackground(false);
    auto *portsContents = new QWidget(m_portsArea);
    portsContents->setAutoFillBackground(false);
    m_portsArea->viewport()->setAutoFillBackground(false);
    m_portItemsLayout = new QVBoxLayout(portsContents);
    m_portItemsLayout->setObjectName(QStringLiteral("portItemsLayout"));
    m_portItemsLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch has to remain the last item: setupPorts() inserts the boxes before it, and it
    // keeps a short list at the top.
    m_portItemsLayout->addStretch();
    m_portsArea->setWidget(portsContents);
    auto *portsLayout = new QVBoxLayout(m_portsGroup);
    portsLayout->addWidget(m_portsArea);

    m_settingsGroup = new QGroupBox(this);
    m_settingsGroup->setObjectName(QStringLiteral("gb_scan"));
    auto *settingsLayout = new QVBoxLayout(m_settingsGroup);
    auto *lineRow = new QHBoxLayout;
    lineRow->addWidget(m_portsGroup, 1);
    auto *lineColumn = new QVBoxLayout;
    lineColumn->addWidget(buildSpeeds());
    lineColumn->addWidget(buildProtocols());
    lineRow->addLayout(lineColumn);
    settingsLayout->addLayout(lineRow);
    settingsLayout->addWidget(buildFunctions());
    settingsLayout->addWidget(buildAddresses());
    settingsLayout->addWidget(buildTiming());
    m_startButton = new QPushButton(m_settingsGroup);
    m_startButton->setObjectName(QStringLiteral("startButton"));
    settingsLayout->addWidget(m_startButton);
    m_startNote = new QLabel(m_settingsGroup);
    m_startNote->setObjectName(QStringLiteral("startNoteLabel"));
    m_startNote->setWordWrap(true);
    // Visible only while a start waits for a test to end; startScan() shows it and endWaiting()
    // hides it.
    m_startNote->hide();
    settingsLayout->addWidget(m_startNote);
    settingsColumn->addWidget(m_settingsGroup);
    settingsColumn->addStretch();

    m_resultsGroup = new QGroupBox(this);
    m_resultsGroup->setObjectName(QStringLiteral("gb_founded"));
    auto *resultsLayout = new QVBoxLayout(m_resultsGroup);
    m_tree = new QTreeWidget(m_resultsGroup);
    m_tree->setObjectName(QStringLiteral("treeWidget"));
    m_tree->setColumnCount(5);
    // Sorting stays on while results arrive, so rows can move; appendFoundedDevice() therefore
    // finds a line through m_lineRows and not by its position.
    m_tree->setSortingEnabled(true);
    m_tree->sortByColumn(PortColumn, Qt::AscendingOrder);
    resultsLayout->addWidget(m_tree);
    m_appendButton = new QPushButton(m_resultsGroup);
    m_appendButton->setObjectName(QStringLiteral("appendButton"));
    resultsLayout->addWidget(m_appendButton);

    auto *page = new QHBoxLayout(this);
    page->addLayout(settingsColumn);
    page->addWidget(m_resultsGroup, 1);
}

QGroupBox *ScanWidget::buildSpeeds()
{
    m_speedGroup = new QGroupBox(this);
    m_speedGroup->setObjectName(QStringLiteral("gb_speed"));
    auto *grid = new QGridLayout(m_speedGroup);
    for (int i = 0; i < 8; ++i) {
        const QString text = QString::number(kSpeeds[i]);
        auto *box = new QCheckBox(text, m_speedGroup);
        box->setObjectName(QStringLiteral("checkBox") + text);
        // Fills four rows downwards before going to the next column: index 5, which is 38400,
        // lands in row 1 of column 1.
        grid->addWidget(box, i % 4, i / 4);
        // The text is also the key under which the choice is stored, and scanParameters() turns it
        // back into a number.
        m_speedBoxes.insert(text, box);
    }
    return m_speedGroup;
}

QGroupBox *ScanWidget::buildProtocols()
{
    m_protocolGroup = new QGroupBox(this);
    m_protocolGroup->setObjectName(QStringLiteral("gb_protocol"));
    m_protocolLayout = new QGridLayout(m_protocolGroup);
    m_protocolLayout->setObjectName(QStringLiteral("protocolSelectionLayout"));
    // One row for each pair of parity and stop bits, one column for each number of data bits: 8N2
    // is in row 1, column 2.
    int row = 0;
    for (const char parity : {'N', 'E', 'O'}) {
        for (const int stopBits : {1, 2}) {
            int column = 0;
            for (const int dataBits : {5, 7, 8}) {
                const SerialPortProtocol protocol{dataBits, parity, stopBits};
                auto *box = new QCheckBox(protocol.protocolText(), m_protocolGroup);
                // The box carries its protocol as a value, so scanParameters() need not parse the
                // text.
                box->setProperty("protocol", QVariant::fromValue(protocol));
                m_protocolLayout->addWidget(box, row, column++);
                m_protocolBoxes.insert(protocol.protocolText(), box);
                connect(box, &QCheckBox::toggled, this, &ScanWidget::updateStartButton);
            }
            ++row;
        }
    }
    return m_protocolGroup;
}

QGroupBox *ScanWidget::buildFunctions()
{
    m_functionsGroup = new QGroupBox(this);
    m_functionsGroup->setObjectName(QStringLiteral("gb_functions"));
    auto *grid = new QGridLayout(m_functionsGroup);
    m_func3Box = new QCheckBox(m_functionsGroup);
    m_func3Box->setObjectName(QStringLiteral("func3CheckBox"));
    m_func3AddressSpin = new QSpinBox(m_functionsGroup);
    m_func3AddressSpin->setObjectName(QStringLiteral("func3AddressSpin"));
    m_func3AddressSpin->setRange(0, 99);
    m_func17Box = new QCheckBox(m_functionsGroup);
    m_func17Box->setObjectName(QStringLiteral("func17CheckBox"));
    grid->addWidget(m_func3Box, 0, 0);
    grid->addWidget(m_func3AddressSpin, 0, 1);
    grid->addWidget(m_func17Box, 1, 0, 1, 2);
    return m_functionsGroup;
}

QGroupBox *ScanWidget::buildAddresses()
{
    m_addressGroup = new QGroupBox(this);
    m_addressGroup->setObjectName(QStringLiteral("gb_address"));
    auto *grid = new QGridLayout(m_addressGroup);
    m_fromLabel = new QLabel(m_addressGroup);
    m_toLabel = new QLabel(m_addressGroup);
    m_startAddrSpin = new QSpinBox(m_addressGroup);
    m_startAddrSpin->setObjectName(QStringLiteral("startAddrSpin"));
    m_endAddrSpin = new QSpinBox(m_addressGroup);
    m_endAddrSpin->setObjectName(QStringLiteral("endAddrSpin"));
    // Both fields share one range, so that either can be set to whatever value the other has when
    // the range has to be kept in order.
    for (QSpinBox *spin : {m_startAddrSpin, m_endAddrSpin})
        spin->setRange(kFirstAddress, kLastAddress);
    m_fromLabel->setBuddy(m_startAddrSpin);
    m_toLabel->setBuddy(m_endAddrSpin);
    grid->addWidget(m_fromLabel, 0, 0);
    grid->addWidget(m_startAddrSpin, 0, 1);
    grid->addWidget(m_toLabel, 1, 0);
    grid->addWidget(m_endAddrSpin, 1, 1);
    return m_addressGroup;
}

QGroupBox *ScanWidget::buildTiming()
{
    m_timingGroup = new QGroupBox(this);
    m_timingGroup->setObjectName(QStringLiteral("gb_timing"));
    auto *grid = new QGridLayout(m_timingGroup);
    m_turnaroundLabel = new QLabel(m_timingGroup);
    m_turnaroundSpin = new QSpinBox(m_timingGroup);
    m_turnaroundSpin->setObjectName(QStringLiteral("turnaroundSpin"));
    m_turnaroundSpin->setRange(0, ScanParameters::MaximumTurnaroundMs);
    // Set before the constructor connects valueChanged(), so the default does not count as an
    // edit.
    m_turnaroundSpin->setValue(ScanParameters::DefaultTurnaroundMs);
    m_turnaroundLabel->setBuddy(m_turnaroundSpin);
    m_timeoutLabel = new QLabel(m_timingGroup);
    m_timeoutLabel->setObjectName(QStringLiteral("timeoutLabel"));
    m_timeoutLabel->setWordWrap(true);
    grid->addWidget(m_turnaroundLabel, 0, 0);
    grid->addWidget(m_turnaroundSpin, 0, 1);
    grid->addWidget(m_timeoutLabel, 1, 0, 1, 2);
    return m_timingGroup;
}

void ScanWidget::retranslate()
{
    m_settingsGroup->setTitle(tr("Scan settings"));
    m_portsGroup->setTitle(tr("Ports"));
    m_speedGroup->setTitle(tr("Speed"));
    m_protocolGroup->setTitle(tr("Protocol"));
    m_functionsGroup->setTitle(tr("Functions"));
    m_func3Box->setText(tr("Use function 3"));
    m_func17Box->setText(tr("Use function 17"));
    m_addressGroup->setTitle(tr("Address"));
    m_fromLabel->setText(tr("From address:"));
    m_toLabel->setText(tr("To address:"));
    m_timingGroup->setTitle(tr("Timing"));
    m_turnaroundLabel->setText(tr("Slave turnaround, ms:"));
    m_turnaroundSpin->setToolTip(tr("The time a slave takes from the end of a request to the start of its reply"));
    m_startButton->setText(tr("Start"));
    m_resultsGroup->setTitle(tr("Founded devices"));
    m_appendButton->setText(tr("Append"));
    // A group inside another is announced by the outer one's title unless named itself.
    for (QGroupBox *group : {m_portsGroup, m_speedGroup, m_protocolGroup, m_functionsGroup, m_addressGroup,
                             m_timingGroup})
        group->setAccessibleName(group->title());
    m_func3AddressSpin->setAccessibleName(tr("Function 3 register"));
    m_tree->setAccessibleName(m_resultsGroup->title());
    m_tree->setHeaderLabels({tr("Port"), tr("Address"), tr("Baudrate"), tr("Reply 3"), tr("Reply 17")});
    // This text has computed numbers inside translated sentences, so it is built anew.
    updateTimeoutText();
    if (m_startPending)
        m_startNote->setText(waitingText());
    if (m_progress) {
        m_progress->setWindowTitle(tr("Scanning.."));
        m_progress->setCancelButtonText(tr("Cancel"));
    }
}

// Disabling a parent also disables the page and sends it EnabledChange, so a waiting start is
// dropped even if the page itself was not the widget that was disabled.
void ScanWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    // Run mode takes the ports: a search still waiting for a test does not start.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && m_startPending)
        endWaiting();
    QWidget::changeEvent(event);
}

void ScanWidget::setupPorts()
{
    // qDeleteAll() leaves the pointers in the map, so the map has to be cleared before anything
    // reads the boxes again.
    qDeleteAll(m_portBoxes);
    m_portBoxes.clear();
    const QStringList names = SerialDeviceEnumerator::instance()->devicesAvailable();
    QWidget *contents = m_portsArea->widget();
    for (const QString &name : names) {
        auto *box = new QCheckBox(name, contents);
        // count() includes the stretch, so count() - 1 is the place just before it: with two boxes
        // present, the third goes in at index 2.
        m_portItemsLayout->insertWidget(m_portItemsLayout->count() - 1, box);
        m_portBoxes.insert(name, box);
    }
    m_portItemsLayout->invalidate();
    updateStartButton();
    for (QCheckBox *box : std::as_const(m_portBoxes))
        connect(box, &QCheckBox::toggled, this, &ScanWidget::updateStartButton);
}

// The common slot for the boxes: besides the button it renews the time-out text, stores the
// settings and reports them as modified. Where only the button's state may have changed,
// enableStart() is the one to call.
void ScanWidget::updateStartButton()
{
    enableStart();
    updateTimeoutText();
    storeSettings();
    emit scanSettingsModified();
}

void ScanWidget::enableStart()
{
    // A search needs at least one port, one speed, one format and one function; without any one of
    // these there is nothing to send.
    const bool ready = anyChecked(m_portBoxes) && anyChecked(m_speedBoxes) && anyChecked(m_protocolBoxes)
        && (m_func17Box->isChecked() || m_func3Box->isChecked());
    // A running search or a waiting start keeps the button off, whatever boxes are ticked
    // meanwhile.
    m_startButton->setEnabled(ready && !isScanning() && !m_startPending);
}

// Keeps the start at or below the end: with a range of 1 to 10, a start of 20 moves the end to 20.
// That change runs onEndAddressChanged(), which finds the range in order and moves nothing
// further.
void ScanWidget::onStartAddressChanged(int value)
{
    if (value > m_endAddrSpin->value())
        m_endAddrSpin->setValue(value);
    updateTimeoutText();
    settingsEdited();
}

// The mirror case: with a range of 20 to 30, an end of 5 moves the start down to 5.
void ScanWidget::onEndAddressChanged(int value)
{
    if (value < m_startAddrSpin->value())
        m_startAddrSpin->setValue(value);
    updateTimeoutText();
    settingsEdited();
}

void ScanWidget::updateTimeoutText()
{
    if (!m_timeoutLabel || !m_turnaroundSpin)
        return;
    // The fallbacks below fill in this local object only; the user's choice and the stored
    // settings are not touched.
    ScanParameters parameters = scanParameters();
    // The time-out is shown for the chosen lines, or for every line that could be chosen.
    if (parameters.speeds.isEmpty())
        parameters.speeds = {kSpeeds[0], kSpeeds[7]};
    if (parameters.protocols.isEmpty())
        parameters.protocols = {SerialPortProtocol{8, 'N', 1}};
    // Starting values that the first time-out replaces. The fallbacks above ensure at least one
    // speed and one format, so the loops run at least once.
    int shortest = INT_MAX;
    int longest = 0;
    for (const int speed : std::as_const(parameters.speeds)) {
        for (const SerialPortProtocol &protocol : std::as_const(parameters.protocols)) {
            const int ms = parameters.responseTimeoutMs(speed, protocol);
            shortest = std::min(shortest, ms);
            longest = std::max(longest, ms);
        }
    }
    // A single number when the slowest and the fastest line share one time-out, otherwise both
    // ends of the range.
    const QString range = shortest == longest ? QString::number(longest)
                                              : QStringLiteral("%1–%2").arg(shortest).arg(longest);
    QString text = tr("A silent address waits %1 ms per function for its reply: the request and the "
                      "first character on the line, plus the turnaround.")
                       .arg(range);
    // Left out while no port or no function is chosen, as there would be nothing to search.
    if (!parameters.ports.isEmpty() && parameters.functionCount() > 0)
        text += QLatin1Char(' ') + tr("The scan takes %1 at most.").arg(duration(parameters.longestScanMs()));
    m_timeoutLabel->setText(text);
}

// The counterpart of setScanSettings(): a new setting needs its key here, there and in
// defaultScanSettings().
QVariantMap ScanWidget::scanSettings() const
{
    return {{kPorts, checkedTexts(m_portBoxes)},
            {kSpeedsKey, checkedTexts(m_speedBoxes)},
            {kProtocols, checkedTexts(m_protocolBoxes)},
            {kUse17, m_func17Box->isChecked()},
            {kUse3, m_func3Box->isChecked()},
            {kFunc3Address, m_func3AddressSpin->value()},
            {kAddressFrom, m_startAddrSpin->value()},
            {kAddressTo, m_endAddrSpin->value()},
            {kTurnaround, m_turnaroundSpin->value()}};
}

void ScanWidget::setScanSettings(const QVariantMap &stored)
{
    // An empty map leaves the page as it is. A caller that wants the defaults in that case uses
    // loadScanSettings().
    if (stored.isEmpty())
        return;
    // A copy: the map may be the configuration's own, which the boxes write as they change.
    const QVariantMap settings = stored;
    {
        // Blocks the page's own signals, so applying stored settings is not reported as an edit.
        // The boxes' signals still arrive, so the register field and the texts follow.
        const QSignalBlocker blocker(this);
        // While this is false, storeSettings() writes nothing, so no half-applied state is stored.
        // The previous value returns at the end of the block.
        const QScopedValueRollback<bool> applying(m_built, false);
        checkExactly(m_portBoxes, settings.value(kPorts).toStringList());
        checkExactly(m_speedBoxes, settings.value(kSpeedsKey).toStringList());
        checkExactly(m_protocolBoxes, settings.value(kProtocols).toStringList());
        m_func17Box->setChecked(settings.value(kUse17).toBool());
        m_func3Box->setChecked(settings.value(kUse3).toBool());
        m_func3AddressSpin->setValue(settings.value(kFunc3Address).toInt());
        // The start first, so that the end is not pulled along by a start stored above it.
        m_endAddrSpin->setValue(kLastAddress);
        // With the end at 247 no start can push it: a stored range of 20 to 30 applied over 1 to 5
        // comes out as 20 to 30. A missing start reads as 0, which the spin box raises to 1.
        m_startAddrSpin->setValue(settings.value(kAddressFrom).toInt());
        m_endAddrSpin->setValue(settings.value(kAddressTo).toInt());
        // A map without this key gets the default; a plain toInt() would give 0, which is a valid
        // turnaround and so would not stand out.
        m_turnaroundSpin->setValue(settings.value(kTurnaround, ScanParameters::DefaultTurnaroundMs).toInt());
        // Brings the button and the time-out text up to date even if no box changed; its storing
        // and its signal have no effect inside this block.
        updateStartButton();
    }
    // m_built has its previous value again, so the applied settings are stored in one piece.
    storeSettings();
}

void ScanWidget::settingsEdited()
{
    // The address range and the register are kept in the configuration like the
    // boxes: a change of them alone is an edit to save.
    storeSettings();
    emit scanSettingsModified();
}

// An empty map resets the page to the defaults, so that no choices made for another configuration
// stay behind.
void ScanWidget::loadScanSettings(const QVariantMap &stored)
{
    setScanSettings(stored.isEmpty() ? defaultScanSettings() : stored);
}

// Holds every key that setScanSettings() reads, because most missing ones would be taken as an
// empty list, false or 0. The address range is the single address 1.
QVariantMap ScanWidget::defaultScanSettings()
{
    return {{kPorts, QStringList()},
            {kSpeedsKey, QStringList{QStringLiteral("115200")}},
            {kProtocols, QStringList{QStringLiteral("8N2")}},
            {kUse17, true},
            {kUse3, false},
            {kFunc3Address, 0},
            {kAddressFrom, kFirstAddress},
            {kAddressTo, kFirstAddress},
            {kTurnaround, ScanParameters::DefaultTurnaroundMs}};
}

void ScanWidget::storeSettings()
{
    if (m_built)
        AppSettings::instance()->scan_settings = scanSettings();
}

// Reads the form for both the time-out text and the search, so the times shown are worked out from
// the same choices a start would use.
ScanParameters ScanWidget::scanParameters() const
{
    ScanParameters parameters;
    parameters.ports = checkedTexts(m_portBoxes);
    for (const QString &speed : checkedTexts(m_speedBoxes))
        parameters.speeds.insert(speed.toInt());
    for (QCheckBox *box : m_protocolBoxes) {
        if (box->isChecked())
            parameters.protocols.append(box->property("protocol").value<SerialPortProtocol>());
    }
    parameters.useFunction17 = m_func17Box->isChecked();
    parameters.useFunction3 = m_func3Box->isChecked();
    parameters.function3Register = m_func3AddressSpin->value();
    parameters.addressFrom = m_startAddrSpin->value();
    parameters.addressTo = m_endAddrSpin->value();
    parameters.turnaroundMs = m_turnaroundSpin->value();
    return parameters;
}

// Sets the editor whose tests must end before a search may begin. Null is allowed and means there
// is nothing to wait for.
void ScanWidget::setLiveTests(ServerItemEditor *area)
{
    if (m_liveTests == area)
        return;
    // Otherwise the editor set before could still resume a waiting start.
    if (m_liveTests)
        disconnect(m_liveTests, nullptr, this, nullptr);
    m_liveTests = area;
    if (area) {
        // Queued: the page whose test ended takes its result before the search closes
        // the ports.
        connect(area, &ServerItemEditor::testsChanged, this, &ScanWidget::resumeStart, Qt::QueuedConnection);
    }
}

// The scanner lives from beginScan() to onScanFinished(), so this stays true while a cancelled
// search is still coming to its end.
bool ScanWidget::isScanning() const
{
    return m_scanner != nullptr;
}

// A port of the configuration that is still open could hold a line the search needs. Every open
// port is closed, whatever its type.
void ScanWidget::closeConfiguredPorts()
{
    for (ServerItem *item : ServerModel::instance()->root()->children()) {
        auto *port = qobject_cast<Port *>(item);
        if (port && port->isOpen())
            PortLink::of(port).close();
    }
}

void ScanWidget::startScan()
{
    // Covers calls that do not come from the button, which is disabled in both of these states.
    if (isScanning() || m_startPending)
        return;
    if (!liveTestsEnded()) {
        // The start goes on in resumeStart() once the editor reports a change of its tests. Until
        // then this flag also keeps enableStart() from turning the button on.
        m_startPending = true;
        m_startNote->setText(waitingText());
        m_startNote->show();
        m_startButton->setEnabled(false);
        return;
    }
    beginScan();
}

// More than a query: it also stops repeated reads, so it may be called only when a search is
// really wanted.
bool ScanWidget::liveTestsEnded()
{
    if (!m_liveTests)
        return true;
    // A repeated read would open its port again in the middle of the search.
    m_liveTests->stopRepeating();
    // A test already under way is waited for, not broken off.
    return !m_liveTests->isBusy();
}

QString ScanWidget::waitingText() const
{
    return tr("Waiting for the test under way on the Objects page to end; the search starts then.");
}

void ScanWidget::resumeStart()
{
    // The signal also comes for tests that have nothing to do with a search. The flag is tested
    // first, so that without a waiting start liveTestsEnded() is not called and repeated reads go
    // on.
    if (!m_startPending || !liveTestsEnded())
        return;
    // Must come before beginScan(): endWaiting() may turn the start button on, and beginScan()
    // then turns it off for the length of the search.
    endWaiting();
    beginScan();
}

void ScanWidget::endWaiting()
{
    // Cleared first, because enableStart() below reads it.
    m_startPending = false;
    m_startNote->clear();
    m_startNote->hide();
    // Waiting is no change of the settings: nothing to mark modified.
    enableStart();
}

void ScanWidget::beginScan()
{
    const ScanParameters parameters = scanParameters();
    // m_lineRows points to items of the tree, so both are cleared together; an entry left over
    // would point to a deleted row.
    m_tree->clear();
    m_lineRows.clear();
    closeConfiguredPorts();

    // Has no parent: the task works with it, and onScanFinished() or the destructor deletes it
    // once the task has ended.
    m_scanner = new Scanner;
    m_scanner->setParameters(parameters);
    // Queued, so that the slots run from the page's event loop and not inside the scanner's
    // start().
    connect(m_scanner, &Scanner::deviceFounded, this, &ScanWidget::appendFoundedDevice, Qt::QueuedConnection);
    connect(m_scanner, &Scanner::progress, this, &ScanWidget::onScanProgress, Qt::QueuedConnection);
    connect(m_scanner, &Scanner::openFailed, this, &ScanWidget::onOpenFailed, Qt::QueuedConnection);

    m_progress = new QProgressDialog(parentWidget() ? parentWidget() : this);
    m_progress->setWindowTitle(tr("Scanning.."));
    m_progress->setCancelButtonText(tr("Cancel"));
    // At least 1, because a range from 0 to 0 would turn the bar into a busy indicator.
    m_progress->setRange(0, std::max(1, parameters.totalSteps()));
    // Reaching the last step must neither reset nor close the dialog; onScanFinished() closes it
    // when the task is done.
    m_progress->setAutoReset(false);
    m_progress->setAutoClose(false);
    m_progress->setMinimumDuration(0);
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setLabelText(tr("Opening the line..."));
    connect(m_progress, &QProgressDialog::canceled, this, &ScanWidget::cancelScan);
    m_progress->show();

    // The task gets its own copy of the pointer, so that it never reads m_scanner, a member that
    // the page changes.
    Scanner *scanner = m_scanner;
    m_task->start([scanner] { scanner->start(); });
    m_startButton->setEnabled(false);
}

// Only asks the search to stop. The scanner stays until the task reports its end, so isScanning()
// is still true after this call.
void ScanWidget::cancelScan()
{
    if (m_scanner)
        m_scanner->cancel();
    if (m_progress)
        m_progress->setLabelText(tr("Cancelling..."));
}

QString ScanWidget::progressText(const ScanProgress &progress) const
{
    return tr("Scanning port: %1, speed: %2, format: %3, slave: %4, total founded: %5")
               .arg(progress.settings.port)
               .arg(progress.settings.speed)
               .arg(progress.settings.protocol.protocolText())
               .arg(progress.address)
               .arg(progress.founds)
        + QLatin1Char('\n')
        + tr("Time-out %1 ms, time left: %2 at most").arg(progress.timeoutMs).arg(duration(progress.remainingMs));
}

void ScanWidget::onScanProgress(const ScanProgress &progress)
{
    // Queued reports can still arrive after a cancel or after the end: they must not replace the
    // "Cancelling..." text, nor use a dialog that is gone.
    if (!m_progress || !m_scanner || m_scanner->isCancelled())
        return;
    m_progress->setLabelText(progressText(progress));
    m_progress->setValue(progress.step);
}

void ScanWidget::onOpenFailed(const QString &port, const QString &reason)
{
    if (!m_scanner)
        return;
    // After a cancel the user is not asked; the scanner still gets its answer, a refusal to go on.
    if (m_scanner->isCancelled()) {
        m_scanner->answerOpenError(false);
        return;
    }
    // The progress dialog is window-modal, so the question is made its child to stay within reach
    // of the user.
    QWidget *parent = m_progress ? static_cast<QWidget *>(m_progress) : this;
    const QMessageBox::StandardButton answer =
        Dialogs::instance()->question(parent, tr("Confirmation required"),
                                      tr("Error opening port '%1' (%2), continue?").arg(port, reason),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Tested again, because the question runs an event loop of its own in which onScanFinished()
    // may have deleted the scanner. Any answer but No lets the search go on.
    if (m_scanner)
        m_scanner->answerOpenError(answer != QMessageBox::No);
}

void ScanWidget::onScanFinished()
{
    if (m_progress) {
        // Closing a progress dialog emits canceled(), which runs cancelScan(); the scanner must
        // therefore still exist here and is deleted only afterwards.
        m_progress->close();
        m_progress->deleteLater();
    }
    m_progress = nullptr;
    delete m_scanner;
    m_scanner = nullptr;
    // Has to follow the reset of m_scanner, since enableStart() keeps the button off while a
    // scanner is set.
    updateStartButton();
    // Comes last, so that listeners find isScanning() false and the results complete on the page.
    emit scanFinished();
}

void ScanWidget::appendFoundedDevice(const SerialPortSettings &settings, const FoundedDevice &device)
{
    // Results are grouped under one top-level row for each port with its speed and format; the
    // first device found there creates the row.
    QTreeWidgetItem *line = m_lineRows.value(settings);
    if (!line) {
        line = new QTreeWidgetItem(m_tree);
        line->setText(PortColumn, settings.port);
        // The complete settings travel with the row, and selectedDevices() reads them back from
        // here instead of from the text.
        line->setData(PortColumn, Qt::UserRole, QVariant::fromValue(settings));
        m_lineRows.insert(settings, line);
    }
    auto *row = new QTreeWidgetItem(line);
    // Stored as a number, so that sorting by this column puts 2 before 10.
    row->setData(AddressColumn, Qt::DisplayRole, device.address);
    row->setCheckState(AddressColumn, Qt::Checked);
    row->setData(AddressColumn, Qt::UserRole, QVariant::fromValue(device));
    row->setData(BaudrateColumn, Qt::DisplayRole, settings.speed);
    // The two functions fill different columns: 17 gives an identification, shown with the bytes
    // of the reply, and anything else is shown as the register value of function 3.
    if (device.function == 17)
        row->setText(Reply17Column, QStringLiteral("%1/%2").arg(device.identificationWithoutHead(), hexBytes(device.reply)));
    else
        row->setData(Reply3Column, Qt::DisplayRole, uint(device.value));
    line->setExpanded(true);
    m_tree->resizeColumnToContents(PortColumn);
}

FoundedDevices ScanWidget::selectedDevices() const
{
    FoundedDevices result;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *line = m_tree->topLevelItem(i);
        const auto settings = line->data(PortColumn, Qt::UserRole).value<SerialPortSettings>();
        for (int j = 0; j < line->childCount(); ++j) {
            const QTreeWidgetItem *row = line->child(j);
            if (row->checkState(AddressColumn) != Qt::Checked)
                continue;
            const auto device = row->data(AddressColumn, Qt::UserRole).value<FoundedDevice>();
            // The entry for a line is created by its first ticked row, so a line with no ticked
            // rows is absent from the result.
            result[settings].insert(device.address, device);
        }
    }
    return result;
}

// Adds the ticked devices line by line. A conflict is reported and skipped while the rest goes on,
// and what was added before it stays. The result is true if at least one device was added.
bool ScanWidget::appendScannedDevices(ServerModel *model, QWidget *questionParent)
{
    if (!model)
        return false;
    Dialogs *dialogs = Dialogs::instance();
    const FoundedDevices selection = selectedDevices();
    int appended = 0;
    for (auto line = selection.cbegin(); line != selection.cend(); ++line) {
        const SerialPortSettings &settings = line.key();
        const QString format = settings.protocol.protocolText();
        Port *port = serialPortNamed(model->root(), settings.port);
        // Changing the existing port would cut off the devices already configured on it, so the
        // whole line is skipped. This also catches two scanned lines on one new port: finds at
        // 9600 create the port, and those at 19200 then end up here.
        if (port && !sameLine(port, settings)) {
            QString text = tr("Port %1 (%2 %3) already exists with another parameters (%4), skipping")
                               .arg(settings.port)
                               .arg(settings.speed)
                               .arg(format, port->name());
            // Logged before the list of devices is added, which goes into the message box only.
            PV_WARN(text);
            text += QStringLiteral("\n\n") + tr("These devices are not appended:\n");
            for (const FoundedDevice &device : line.value()) {
                const QString identification = device.identificationWithoutHead();
                text += QStringLiteral("- ")
                    + (identification.isEmpty() ? tr("device with address %1").arg(device.address) : identification)
                    + QLatin1Char('\n');
            }
            dialogs->warning(questionParent, tr("Warning"), text);
            continue;
        }
        if (!port) {
            // For example "COM3_9600_8N1" for COM3 at 9600 with format 8N1, if sanitizeName()
            // leaves the port name as it is.
            const QString name = QStringLiteral("%1_%2_%3")
                                     .arg(ServerItem::sanitizeName(settings.port))
                                     .arg(settings.speed)
                                     .arg(format);
            port = qobject_cast<Port *>(model->addPort(name));
            if (!port)
                continue;
            port->setBaudrate(settings.speed);
            port->setDatabits(settings.protocol.dataBits);
            port->setParity(QLatin1Char(settings.protocol.parity));
            port->setStopbits(settings.protocol.stopBits);
            // This is the name serialPortNamed() compares when a later line of the selection is
            // looked up.
            port->setSerialName(settings.port);
        }
        for (const FoundedDevice &found : line.value()) {
            // An address can be used only once on a line, so the device already configured there
            // is kept and the found one is skipped.
            if (port->deviceByAddress(found.address)) {
                const QString text = tr("device with address %1 already connected to port %2, skipping")
                                         .arg(found.address)
                                         .arg(port->serialName());
                PV_WARN(text);
                dialogs->warning(questionParent, tr("Warning"), text);
                continue;
            }
            // The raw reply is looked up in the built-in table; an empty identifier means that the
            // device gets a plain name and no template. Address 5 gives "device_5", or "X_5" if
            // the identifier is X.
            const QString templateId =
                ScanIdentification::identifyReply(found.reply, ScanIdentification::Table::builtIn()).identifier;
            const QString name = templateId.isEmpty()
                ? QStringLiteral("device_%1").arg(found.address)
                : QStringLiteral("%1_%2").arg(templateId).arg(found.address);
            auto *device = qobject_cast<Device *>(model->addChild(port, name));
            if (!device)
                continue;
            // Unknown identifiers are logged by the model; the device stays without tags.
            if (!templateId.isEmpty())
                model->handleDeviceTemplateChange(device, templateId);
            // Set after the template has been applied, so that the address found by the search is
            // the one that stays.
            device->setAddress(found.address);
            // Counts devices, not ports; the closing message and the result depend on this number
            // alone.
            ++appended;
        }
    }
    if (appended > 0)
        dialogs->information(questionParent, tr("Information"), tr("%1 device(s) appended").arg(appended));
    else
        dialogs->warning(questionParent, tr("Warning"), tr("No devices were appended"));
    return appended > 0;
}
