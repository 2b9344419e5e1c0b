/*
 * Shows one device's settings in a form, writes each edit straight to that device and starts the
 * live tests against it. setItem fills the fields with their signals blocked; user input then
 * arrives in the on_<object name>_<signal> slots, which store a new value and emit a signal for
 * it. Tests go through runTest, which hands the work to LiveTest and brings the outcome back to
 * the page, while setBusy locks the content. m_device is a guarded pointer that may become null,
 * so the slots check it before use. m_notice remembers which kind of message the result label
 * holds, so that only an outdated one is removed.
 */
#include "deviceeditor.h"

#include "devicetests.h"
#include "livetest.h"

#include "base/dialogs.h"
#include "config/device.h"
#include "config/port.h"
#include "frame/debuglog.h"
#include "modbus/hexbytes.h"
#include "templates/devicetemplatecatalog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The one entry of the template list that does not come from the catalog: it is appended after the
// catalog's ids and stored in a device that has no template id.
const QString customTemplate = QStringLiteral("custom");

// The object name does real work here: connectSlotsByName ties a slot such as
// on_le_name_editingFinished to the child named "le_name", so a name changed on one side only
// leaves the slot unconnected. The widget is returned so that it can be created, named and stored
// in one expression.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The range starts at 0; a caller that needs another lower bound sets it afterwards. QSpinBox
// forces a value outside the range to the nearest bound, which matters for the address in setItem.
QSpinBox *makeSpin(QWidget *parent, const char *name, int maximum)
{
    auto *spin = named(new QSpinBox(parent), name);
    spin->setRange(0, maximum);
    return spin;
}

} // namespace

DeviceEditor::DeviceEditor(QWidget *parent)
    : IServerItemEditor(parent)
    , m_liveTest(new LiveTest(this))
{
    setObjectName(QStringLiteral("DeviceEditor"));
    // The form has to exist first: retranslate writes to its widgets without checking them, and
    // connectSlotsByName below looks them up by name.
    buildForm();
    retranslate();
    connect(m_liveTest, &LiveTest::busyChanged, this, &DeviceEditor::setBusy);
    connect(DeviceTemplateCatalog::instance(), &DeviceTemplateCatalog::changed, this,
            &DeviceEditor::onTemplateCatalogChanged);
    // No device is set yet, so this first call only fills the template list.
    onTemplateCatalogChanged();
    QMetaObject::connectSlotsByName(this);
}

DeviceEditor::~DeviceEditor() = default;

// Creates and arranges the widgets but gives them no visible texts; those come from retranslate.
// Whatever must be locked during a test is a child of m_content.
void DeviceEditor::buildForm()
{
    m_content = new QWidget(this);
    QWidget *c = m_content;
    m_enabledCheckBox = named(new QCheckBox(c), "enabledCheckBox");
    m_templateLabel = new QLabel(c);
    m_templateCombo = named(new QComboBox(c), "templateCombo");
    m_templateCombo->setEditable(false);
    m_chkFullTemplate = named(new QCheckBox(c), "chkFullTemplate");
    m_producerLabel = new QLabel(c);
    m_producerEdit = named(new QLineEdit(c), "le_producer");
    // The text comes from the catalog entry of the selected template, see selectTemplate.
    m_producerEdit->setReadOnly(true);
    m_producerEdit->setMinimumWidth(300);
    m_nameLabel = new QLabel(c);
    m_nameEdit = named(new QLineEdit(c), "le_name");
    m_addressLabel = new QLabel(c);
    // This is the serial line limit; setItem adjusts it to the port of each device.
    m_addressSpin = makeSpin(c, "addressSpin", 247);
    m_priorityLabel = new QLabel(c);
    m_prioritySpin = makeSpin(c, "prioritySpin", 99999999);
    m_pollingLabel = new QLabel(c);
    m_pollingSpin = makeSpin(c, "pollingPeriodSpinBox", 9999999);
    m_msLabel = new QLabel(c);
    m_blockReadsCheckBox = named(new QCheckBox(c), "blockReadsCheckBox");
    m_maxBlockRegistersLabel = new QLabel(c);
    m_maxBlockRegistersSpin = makeSpin(c, "maxBlockRegistersSpin", 125);
    // Raises the lower bound of 0 set by makeSpin, since a request has to read at least one
    // register.
    m_maxBlockRegistersSpin->setMinimum(1);
    m_maxBlockGapLabel = new QLabel(c);
    m_maxBlockGapSpin = makeSpin(c, "maxBlockGapSpin", 124);
    m_demoteAfterLabel = new QLabel(c);
    m_demoteAfterSpin = makeSpin(c, "demoteAfterSpin", 1000000);
    m_demoteForLabel = new QLabel(c);
    // The upper limit is one day in milliseconds: 24 * 60 * 60 * 1000 = 86400000.
    m_demoteForSpin = makeSpin(c, "demoteForSpin", 86400000);
    m_demoteForMsLabel = new QLabel(c);

    // A buddy label lends its text to the field as accessible name and passes the focus on when
    // its shortcut is pressed.
    m_templateLabel->setBuddy(m_templateCombo);
    m_producerLabel->setBuddy(m_producerEdit);
    m_nameLabel->setBuddy(m_nameEdit);
    m_addressLabel->setBuddy(m_addressSpin);
    m_priorityLabel->setBuddy(m_prioritySpin);
    m_pollingLabel->setBuddy(m_pollingSpin);
    m_maxBlockRegistersLabel->setBuddy(m_maxBlockRegistersSpin);
    m_maxBlockGapLabel->setBuddy(m_maxBlockGapSpin);
    m_demoteAfterLabel->setBuddy(m_demoteAfterSpin);
    m_demoteForLabel->setBuddy(m_demoteForSpin);

    auto *templateRow = new QHBoxLayout;
    templateRow->addWidget(m_templateCombo, 1);
    templateRow->addWidget(m_chkFullTemplate);
    auto *pollingRow = new QHBoxLayout;
    pollingRow->addWidget(m_pollingSpin, 1);
    pollingRow->addWidget(m_msLabel);
    auto *form = new QFormLayout;
    form->addRow(m_templateLabel, templateRow);
    form->addRow(m_producerLabel, m_producerEdit);
    form->addRow(m_nameLabel, m_nameEdit);
    form->addRow(m_addressLabel, m_addressSpin);
    form->addRow(m_priorityLabel, m_prioritySpin);
    form->addRow(m_pollingLabel, pollingRow);
    form->addRow(m_blockReadsCheckBox);
    form->addRow(m_maxBlockRegistersLabel, m_maxBlockRegistersSpin);
    form->addRow(m_maxBlockGapLabel, m_maxBlockGapSpin);
    auto *demoteForRow = new QHBoxLayout;
    demoteForRow->addWidget(m_demoteForSpin, 1);
    demoteForRow->addWidget(m_demoteForMsLabel);
    form->addRow(m_demoteAfterLabel, m_demoteAfterSpin);
    form->addRow(m_demoteForLabel, demoteForRow);

    m_checkGroup = new QGroupBox(c);
    m_check17Button = named(new QPushButton(m_checkGroup), "check17Button");
    m_check3Button = named(new QPushButton(m_checkGroup), "check3Button");
    m_registerLabel = new QLabel(m_checkGroup);
    // A parameter of the register test only: it is not stored in the device, and setItem leaves it
    // as it is.
    m_check3AddressSpin = makeSpin(m_checkGroup, "check3AddressSpin", 99999);
    m_registerLabel->setBuddy(m_check3AddressSpin);
    m_readAllButton = named(new QPushButton(m_checkGroup), "btnReadAllTags");
    auto *checks = new QHBoxLayout(m_checkGroup);
    checks->addWidget(m_check17Button);
    checks->addWidget(m_check3Button);
    checks->addWidget(m_registerLabel);
    checks->addWidget(m_check3AddressSpin);
    checks->addStretch();
    checks->addWidget(m_readAllButton);

    m_resultLabel = named(new QLabel(c), "resultLabel");
    // Results are HTML paragraphs, so text from a device or from the user must be escaped before
    // it gets here.
    m_resultLabel->setTextFormat(Qt::RichText);
    // The fixed height keeps the raw request group in place while results come and go.
    m_resultLabel->setFixedHeight(30);
    m_resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_rawGroup = new QGroupBox(c);
    m_rawRequestEdit = named(new QLineEdit(m_rawGroup), "rawRequestEdit");
    m_sendButton = named(new QPushButton(m_rawGroup), "rawRequestSendButton");
    m_rawResponseLog = named(new QPlainTextEdit(m_rawGroup), "rawResponseLog");
    m_rawResponseLog->setReadOnly(true);
    m_clearButton = named(new QPushButton(m_rawGroup), "clearButton");
    auto *raw = new QGridLayout(m_rawGroup);
    raw->addWidget(m_rawRequestEdit, 0, 0);
    raw->addWidget(m_sendButton, 0, 1);
    raw->addWidget(m_rawResponseLog, 1, 0);
    raw->addWidget(m_clearButton, 1, 1, Qt::AlignTop);

    auto *contentLayout = new QVBoxLayout(c);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(m_enabledCheckBox);
    contentLayout->addLayout(form);
    contentLayout->addWidget(m_checkGroup);
    contentLayout->addWidget(m_resultLabel);
    contentLayout->addWidget(m_rawGroup, 1);

    // A child of the page and not of m_content, so that it stays enabled while setBusy disables
    // the content. The range 0 to 0 makes it a moving bar without a percentage.
    m_busyBar = named(new QProgressBar(this), "busyBar");
    m_busyBar->setRange(0, 0);
    m_busyBar->setTextVisible(false);
    m_busyBar->setMaximumHeight(12);
    m_busyBar->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_content, 1);
    layout->addWidget(m_busyBar);

    // Fields first, then the tests, then the raw request.
    const QList<QWidget *> order{m_enabledCheckBox, m_templateCombo, m_chkFullTemplate, m_producerEdit, m_nameEdit,
                                 m_addressSpin, m_prioritySpin, m_pollingSpin, m_blockReadsCheckBox,
                                 m_maxBlockRegistersSpin, m_maxBlockGapSpin, m_demoteAfterSpin, m_demoteForSpin,
                                 m_check17Button, m_check3Button,
                                 m_check3AddressSpin, m_readAllButton, m_rawRequestEdit, m_sendButton,
                                 m_rawResponseLog, m_clearButton};
    // Each call places one widget right after another, so the chain is built pair by pair from the
    // front: first and second, second and third, and so on. A new field has to be entered in the
    // list at its place.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

// Runs once from the constructor and again on each language change, so it may set texts only and
// must leave the values of the fields alone.
void DeviceEditor::retranslate()
{
    m_enabledCheckBox->setText(tr("Enabled"));
    m_templateLabel->setText(tr("Template:"));
    m_chkFullTemplate->setText(tr("Show all registers"));
    m_producerLabel->setText(tr("Producer:"));
    m_nameLabel->setText(tr("Name:"));
    m_addressLabel->setText(tr("Address:"));
    m_priorityLabel->setText(tr("Priority:"));
    m_pollingLabel->setText(tr("Polling period:"));
    m_msLabel->setText(tr("ms"));
    m_blockReadsCheckBox->setText(tr("Read adjacent tags in one request"));
    m_maxBlockRegistersLabel->setText(tr("Registers per request:"));
    m_maxBlockGapLabel->setText(tr("Unrequested registers to join tags:"));
    m_demoteAfterLabel->setText(tr("Set aside after time-outs in a row:"));
    // A spin box shows this text instead of its minimum, so a stored 0 reads as "never".
    m_demoteAfterSpin->setSpecialValueText(tr("never"));
    m_demoteForLabel->setText(tr("Set aside for:"));
    m_demoteForMsLabel->setText(tr("ms"));
    m_checkGroup->setTitle(tr("Check"));
    m_check17Button->setText(tr("Function 17"));
    m_check3Button->setText(tr("Function 3"));
    m_registerLabel->setText(tr("Register"));
    m_readAllButton->setText(tr("Read All Tags"));
    m_rawGroup->setTitle(tr("Raw request (without CRC bytes)"));
    // Not translated, as the bytes are the same in every language: slave 1, function 3, start
    // address 0, one register.
    m_rawRequestEdit->setPlaceholderText(QStringLiteral("01 03 00 00 00 01"));
    // Both lie in the raw request group, which would otherwise name them alike.
    m_rawRequestEdit->setAccessibleName(tr("Request bytes"));
    m_rawResponseLog->setAccessibleName(tr("Responses"));
    m_sendButton->setText(tr("Send"));
    m_clearButton->setText(tr("Clear"));
    m_busyBar->setToolTip(tr("A request is under way"));
}

void DeviceEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    IServerItemEditor::changeEvent(event);
}

void DeviceEditor::setLiveTask(BackgroundTask *task)
{
    m_liveTest->setTask(task);
}

// Without a device or a port the narrower serial limit applies.
int DeviceEditor::maxAddress(const Device *device)
{
    const Port *port = device ? device->port() : nullptr;
    return port && port->portType() == Port::ModbusTcp ? 255 : 247;
}

// Shows the given device; an item of another type is ignored and the page keeps what it shows. The
// order matters: the old device is disconnected, m_device is switched, the fields are filled
// silently, and only then is the new device connected and its address checked.
void DeviceEditor::setItem(ServerItem *item)
{
    auto *device = qobject_cast<Device *>(item);
    if (!device)
        return;
    // Silences the page itself until the end of the method: updateTemplateCombo emits changed()
    // when the list showed another template, but showing a device is not an edit.
    const QSignalBlocker blocker(this);
    // The same device shown again (its row was redrawn after a state change) keeps the
    // outcome of its last test; another device starts with none.
    if (device != m_device) {
        m_resultLabel->clear();
        m_notice = Notice::None;
    } else if (m_notice == Notice::AddressError) {
        showResult(QString()); // checked again below
    }
    // This is needed for the same device too, as the connect below would otherwise add a second
    // connection each time it is shown again.
    if (m_device)
        disconnect(m_device, &Device::deviceTemplateChanged, this, &DeviceEditor::updateTemplateCombo);
    // Set before the fields are filled, because updateTemplateCombo and showAddressCheck work on
    // m_device.
    m_device = device;

    // The setters below must not run the slots, which would write back to the device. A stored
    // address of 250 on a serial port is clamped to 247 by the spin box, and its slot would store
    // that 247. The full template slot does not even compare values and would ask for the template
    // again. The template list is missing here because selectTemplate blocks it itself.
    for (QWidget *w : std::initializer_list<QWidget *>{m_enabledCheckBox, m_nameEdit, m_pollingSpin,
                                                       m_prioritySpin, m_addressSpin, m_chkFullTemplate,
                                                       m_blockReadsCheckBox, m_maxBlockRegistersSpin,
                                                       m_maxBlockGapSpin, m_demoteAfterSpin, m_demoteForSpin})
        w->blockSignals(true);
    m_enabledCheckBox->setChecked(device->isEnabled());
    m_nameEdit->setText(device->name());
    m_pollingSpin->setValue(device->pollingPeriod());
    m_prioritySpin->setValue(device->priority());
    // The maximum goes before the value: after a serial device the limit is still 247, and address
    // 255 of a TCP device would be cut down to it.
    m_addressSpin->setMaximum(maxAddress(device));
    m_addressSpin->setValue(device->address());
    // The request text and the log need no blocking, since no slot of the page listens to their
    // changes.
    m_rawRequestEdit->setText(device->lastRawRequest());
    m_rawResponseLog->setPlainText(device->rawResponseLines().join(QLatin1Char('\n')));
    updateTemplateCombo();
    m_chkFullTemplate->setChecked(device->isFullTemplate());
    m_blockReadsCheckBox->setChecked(device->blockReads());
    m_maxBlockRegistersSpin->setValue(device->maxBlockRegisters());
    m_maxBlockGapSpin->setValue(device->maxBlockGap());
    m_demoteAfterSpin->setValue(device->demoteAfter());
    m_demoteForSpin->setValue(device->demoteForMs());
    // Called by hand because the blocked check box did not run its slot.
    updateBlockFields();
    // The list must name the same widgets as the one above; a field left out here would stay
    // silent for good.
    for (QWidget *w : std::initializer_list<QWidget *>{m_enabledCheckBox, m_nameEdit, m_pollingSpin,
                                                       m_prioritySpin, m_addressSpin, m_chkFullTemplate,
                                                       m_blockReadsCheckBox, m_maxBlockRegistersSpin,
                                                       m_maxBlockGapSpin, m_demoteAfterSpin, m_demoteForSpin})
        w->blockSignals(false);
    // From here on a template change made elsewhere reaches the list as well.
    connect(device, &Device::deviceTemplateChanged, this, &DeviceEditor::updateTemplateCombo);
    // Comes last, so that the error is not wiped by the clearing above; it also replaces a test
    // result that was kept.
    showAddressCheck();
}

void DeviceEditor::showAddressCheck()
{
    // A stored address the port type does not allow is never sent to another slave
    // (the device refuses it); the page says so instead of showing a clamped value as
    // if it were the device's.
    if (!m_device)
        return;
    // Taken from the device and not from the spin box, which has already clamped it: a stored 250
    // on a serial port shows as 247 in the field but is reported as 250, outside 0 to 247. On TCP
    // the same 250 passes.
    const int address = m_device->address();
    const int maximum = maxAddress(m_device);
    if (address >= 0 && address <= maximum)
        return;
    m_resultLabel->setText(tr("<p style=\"color: red;\">Configuration error: slave address %1 is outside 0 to %2</p>")
                               .arg(address)
                               .arg(maximum));
    // Lets setItem and the address slot recognise this message and remove it once it no longer
    // holds.
    m_notice = Notice::AddressError;
}

// Shows a test result, or clears the label when given an empty text. It also resets m_notice, so
// code that shows a notice writes to the label directly and sets m_notice itself.
void DeviceEditor::showResult(const QString &text)
{
    m_resultLabel->setText(text);
    m_notice = Notice::None;
}

// Selects a template without running the index slot, which would ask the user for confirmation. An
// id that is not in the list gives index -1: nothing is selected and the producer is emptied.
// Upper and lower case count as different.
void DeviceEditor::selectTemplate(const QString &id)
{
    const QSignalBlocker blocker(m_templateCombo);
    const int index = m_templateCombo->findText(id, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_templateCombo->setCurrentIndex(index);
    m_producerEdit->setText(index < 0 ? QString()
                                      : DeviceTemplateCatalog::instance()->templateData(id)
                                            .value(QStringLiteral("producer"))
                                            .toString());
}

// Brings the list in line with the device. It runs from setItem, on the device's own template
// change and after the catalog has changed.
void DeviceEditor::updateTemplateCombo()
{
    if (!m_device)
        return;
    // The replacement is written to the device, not just shown, so that the id below matches an
    // entry of the list.
    if (m_device->templateId().isEmpty())
        m_device->setTemplateId(customTemplate);
    const QString id = m_device->templateId();
    // Has to be read before selectTemplate changes the current text.
    const bool differed = m_templateCombo->currentText() != id;
    selectTemplate(id);
    // While setItem runs, its blocker swallows this signal.
    if (differed)
        emit changed();
    // The custom entry is no catalog template, so there is no choice between its full and its
    // reduced form.
    m_chkFullTemplate->setEnabled(id != customTemplate);
}

// Rebuilds the list from the catalog. With a device shown, the device's own template id then
// decides the selection, and the producer is read afresh.
void DeviceEditor::onTemplateCatalogChanged()
{
    {
        // Clearing and refilling moves the current index, which would otherwise look like a choice
        // by the user.
        const QSignalBlocker blocker(m_templateCombo);
        const QString current = m_templateCombo->currentText();
        m_templateCombo->clear();
        m_templateCombo->addItems(DeviceTemplateCatalog::instance()->templateIds());
        m_templateCombo->addItem(customTemplate);
        // Restored by text, as the index may have moved: an entry at 1 sits at 2 once another is
        // inserted before it. If the entry is gone, nothing is selected.
        m_templateCombo->setCurrentIndex(m_templateCombo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    if (m_device)
        updateTemplateCombo();
}

// Handles a choice made by the user, since the page's own changes to the list are blocked. The
// slot does not store the new id; it asks for the change through deviceTemplateChanged and leaves
// the rest to the receiver.
void DeviceEditor::on_templateCombo_currentIndexChanged(int index)
{
    PV_INFO(QStringLiteral("template index %1").arg(index));
    if (!m_device) {
        PV_ERR(QStringLiteral("current device is NULL"));
        return;
    }
    // Index -1 means that no entry is selected.
    if (index < 0)
        return;
    const QString chosen = m_templateCombo->itemText(index);
    // Only a catalog template needs a confirmation, with No as the default; the change to the
    // custom entry goes straight through.
    if (chosen != customTemplate) {
        const QMessageBox::StandardButton answer = Dialogs::instance()->question(
            this, tr("Confirmation needed.."),
            tr("Your current template is '%1'. Do you really want to change it to '%2'?\nAll tags will be "
               "reloaded from new template!")
                .arg(m_device->templateId(), chosen),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            // The list shows the template the device keeps.
            selectTemplate(m_device->templateId());
            return;
        }
    }
    PV_INFO(QStringLiteral("emit deviceTemplateChanged %1").arg(chosen));
    Device *device = m_device;
    emit deviceTemplateChanged(device, chosen);
    // Checked again because a receiver of the signal may have deleted the device. The id is read
    // back too, as the receiver may not have taken the chosen template.
    if (m_device)
        m_chkFullTemplate->setEnabled(m_device->templateId() != customTemplate);
}

// Asks for the template the device already has, so that the receiver can apply it again with the
// new switch.
void DeviceEditor::on_chkFullTemplate_toggled(bool on)
{
    PV_ERR(QStringLiteral("full template: %1").arg(on));
    if (!m_device)
        return;
    // Stored before the signal goes out, so that the receiver finds the new setting in the device.
    m_device->setFullTemplate(on);
    Device *device = m_device;
    emit deviceTemplateChanged(device, device->templateId());
    emit enabled();
}

void DeviceEditor::on_enabledCheckBox_toggled(bool on)
{
    // If the device already holds the value there is nothing to store or announce. The value slots
    // below begin with the same test, which keeps changed() for real edits.
    if (!m_device || on == m_device->isEnabled())
        return;
    PV_INFO(QStringLiteral("ENABLED: %1").arg(on));
    m_device->setEnabled(on, true);
    emit enabled();
    emit changed();
}

// The user cannot type in this field, so a difference comes from selectTemplate, which filled it
// from the catalog; the device then takes over that producer.
void DeviceEditor::on_le_producer_editingFinished()
{
    if (!m_device || m_producerEdit->text() == m_device->producer())
        return;
    m_device->setProducer(m_producerEdit->text());
    emit changed();
}

// editingFinished comes with Return or the loss of focus and not with each key, so a half-typed
// name does not reach the device.
void DeviceEditor::on_le_name_editingFinished()
{
    if (!m_device)
        return;
    const QString text = m_nameEdit->text();
    // An empty name would be saved as such, and a configuration with an unnamed
    // device loses it with its tags when it is loaded: the device keeps its name.
    if (!text.isEmpty() && text != m_device->name()) {
        m_device->setName(text);
        emit changed();
    }
    // The name the device really has: kept, sanitised or made unique among its siblings.
    const QSignalBlocker blocker(m_nameEdit);
    m_nameEdit->setText(m_device->name());
}

void DeviceEditor::on_addressSpin_valueChanged(int value)
{
    if (!m_device || value == m_device->address())
        return;
    m_device->setAddress(value);
    // A value chosen here lies within the range that setItem took from the port, so the complaint
    // about the stored address is settled.
    if (m_notice == Notice::AddressError)
        showResult(QString());
    emit changed();
}

void DeviceEditor::on_prioritySpin_valueChanged(int value)
{
    if (!m_device || value == m_device->priority())
        return;
    m_device->setPriority(value);
    emit changed();
}

// The slot follows the object name "pollingPeriodSpinBox" and not the member name m_pollingSpin.
void DeviceEditor::on_pollingPeriodSpinBox_valueChanged(int value)
{
    if (!m_device || value == m_device->pollingPeriod())
        return;
    m_device->setPollingPeriod(value);
    emit changed();
}

void DeviceEditor::on_blockReadsCheckBox_toggled(bool on)
{
    // Done before the test below, so that the size fields follow the box even without a device or
    // when nothing has to be stored.
    updateBlockFields();
    if (!m_device || on == m_device->blockReads())
        return;
    m_device->setBlockReads(on);
    emit changed();
}

void DeviceEditor::on_maxBlockRegistersSpin_valueChanged(int value)
{
    if (!m_device || value == m_device->maxBlockRegisters())
        return;
    m_device->setMaxBlockRegisters(value);
    emit changed();
}

void DeviceEditor::on_maxBlockGapSpin_valueChanged(int value)
{
    if (!m_device || value == m_device->maxBlockGap())
        return;
    m_device->setMaxBlockGap(value);
    emit changed();
}

// The value 0, shown as "never", is stored like any other number.
void DeviceEditor::on_demoteAfterSpin_valueChanged(int value)
{
    if (!m_device || value == m_device->demoteAfter())
        return;
    m_device->setDemoteAfter(value);
    emit changed();
}

void DeviceEditor::on_demoteForSpin_valueChanged(int value)
{
    if (!m_device || value == m_device->demoteForMs())
        return;
    m_device->setDemoteForMs(value);
    emit changed();
}

void DeviceEditor::updateBlockFields()
{
    // The sizes matter only while the device's tags are read together.
    const bool on = m_blockReadsCheckBox->isChecked();
    // Disabled fields keep their values, so switching the box off and on again loses nothing.
    m_maxBlockRegistersSpin->setEnabled(on);
    m_maxBlockGapSpin->setEnabled(on);
}

// Runs test in the background and hands its outcome to done. The call is made as long as the
// device still exists, even if the page shows another one by then, so a done that writes to the
// page has to compare its device with m_device.
void DeviceEditor::runTest(std::function<devicetests::Outcome(Device *)> test,
                           std::function<void(Device *, const devicetests::Outcome &)> done)
{
    if (!m_device)
        return;
    Device *device = m_device;
    // Turns null when the device is deleted, and done is then skipped. The test itself gets the
    // plain pointer, so the device has to live until the test has ended.
    QPointer<Device> guard = device;
    m_liveTest->start([device, test] { return test(device); },
                      [guard, done](const devicetests::Outcome &outcome) {
                          if (guard)
                              done(guard, outcome);
                      });
}

void DeviceEditor::on_check17Button_clicked()
{
    // The reply of a device that is no longer shown is dropped, or it would appear as the result
    // of another one.
    runTest(&devicetests::reportId, [this](Device *device, const devicetests::Outcome &outcome) {
        if (device == m_device)
            reportIdDone(outcome);
    });
}

// Shows the reply, then compares the device type it names with the selected template. The
// comparison uses the raw text; only the copy for the label is escaped.
void DeviceEditor::reportIdDone(const devicetests::Outcome &outcome)
{
    const QString text = devicetests::reportIdText(outcome.data);
    // The reply is the device's text, not markup.
    const QString data = outcome.ok ? tr(", data: '%1'").arg(text.toHtmlEscaped()) : QString();
    showResult(devicetests::resultText(outcome, data));
    // For a reply text "xxABC 1.2" the word is "ABC", which a template called "ABC-8" contains, so
    // no warning appears. An empty reply yields no word and no warning either.
    QString word;
    if (devicetests::identificationWord(text, &word)
        && !devicetests::templateFits(m_templateCombo->currentText(), word))
        Dialogs::instance()->warning(this, tr("Warning"), tr("Wrong device template selected!"));
}

void DeviceEditor::on_check3Button_clicked()
{
    // Read now and copied into the test, which then needs no widget while it runs in the
    // background.
    const int address = m_check3AddressSpin->value();
    runTest([address](Device *device) { return devicetests::readRegister(device, address); },
            [this](Device *device, const devicetests::Outcome &outcome) {
                if (device == m_device)
                    showResult(devicetests::resultText(outcome, QStringLiteral(".")));
            });
}

void DeviceEditor::on_btnReadAllTags_clicked()
{
    if (!m_device)
        return;
    PV_INFO(QStringLiteral("read all tags of '%1'").arg(m_device->path()));
    // Removes the previous outcome, so that it does not stand there as the current one while the
    // tags are being read.
    showResult(QString());
    runTest(&devicetests::readAllTags, [this](Device *device, const devicetests::Outcome &outcome) {
        // For a device no longer shown the whole outcome is dropped, the two signals included.
        if (device != m_device)
            return;
        emit changed();
        emit enabled();
        showResult(devicetests::resultText(outcome, QStringLiteral(".")));
    });
}

void DeviceEditor::on_rawRequestSendButton_clicked()
{
    if (!m_device)
        return;
    const QString text = m_rawRequestEdit->text();
    // Kept even if the text turns out to be invalid, so that setItem can show it again when the
    // user comes back to this device.
    m_device->setLastRawRequest(text);
    const devicetests::HexRequest request = devicetests::parseHexRequest(text);
    if (!request.isValid()) {
        // Written directly because showResult would reset the notice. The error may quote a typed
        // character such as "<", so it is escaped.
        m_resultLabel->setText(tr("<p style=\"color: red;\">Not sent: %1</p>").arg(request.error.toHtmlEscaped()));
        m_notice = Notice::RequestError;
        // Marks the refused part: the single wrong character, or the whole text when its length is
        // at fault.
        m_rawRequestEdit->setSelection(request.errorPosition, request.errorLength);
        m_rawRequestEdit->setFocus();
        return;
    }
    // Removes only the complaint about an earlier request; a test result or an address error
    // stays.
    if (m_notice == Notice::RequestError)
        showResult(QString());
    const QByteArray bytes = request.bytes;
    runTest([bytes](Device *device) { return devicetests::sendRawRequest(device, bytes); },
            [this](Device *device, const devicetests::Outcome &outcome) {
                // Without a reply neither the log nor the result label changes.
                if (outcome.data.isEmpty())
                    return;
                const QString line = hexBytes(outcome.data);
                // The device keeps the line whichever device is shown, and setItem fills the log
                // from there later. Only the visible log depends on the comparison below.
                device->appendRawResponseLine(line);
                if (device == m_device)
                    m_rawResponseLog->appendPlainText(line);
            });
}

void DeviceEditor::on_clearButton_clicked()
{
    m_rawResponseLog->clear();
    // The stored lines have to go too, or the next setItem would bring them back.
    if (m_device)
        m_device->clearRawResponseLines();
}

// Disabling the container locks all fields and buttons at once, so the device cannot be edited
// here during a test. Fields that were disabled on their own, such as the block sizes, stay so
// when the container is enabled again.
void DeviceEditor::setBusy(bool busy)
{
    m_content->setEnabled(!busy);
    m_busyBar->setVisible(busy);
}
