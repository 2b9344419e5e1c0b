/*
 * Shows one Modbus tag in a form, writes user edits straight into it, and runs test reads and
 * writes against the device on a background task. setItem fills the form with m_showing set, so
 * the edit handlers, which Qt connects by object name, ignore the changes that filling causes. A
 * test passes from a button or the repeat timer through startTest to onTestFinished, which shows
 * the outcome and may schedule the next read. While a test runs or reads repeat, the fields are
 * locked, and the page waits for the task before the tag tree changes.
 */
#include "tageditor.h"

#include "byteswapedit.h"
#include "tagtrend.h"
#include "unibaseinput.h"

#include "config/tag.h"
#include "config/tagvaluetext.h"
#include "config/valuetext.h"
#include "frame/appsettings.h"
#include "frame/backgroundtask.h"
#include "frame/debuglog.h"
#include "models/servermodel.h"
#include "modbus/tagexchange.h"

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
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Passed to ddeName both when a tag is shown and after a rename, so the two texts agree.
const char *const kDdeServiceName = "ZIVOV";
// Both type lists are filled with the values 0 to 6, and readFunctions takes a device type from
// this count upward as unknown.
constexpr int kTypeCount = 7;
// Lower bound in milliseconds for the pause between repeated reads, so that a tag with period 0
// does not query its device without a break.
constexpr int kMinRepeatMs = 200;

// Text put into the rich-text result label has to be escaped, or a name with a < sign in it could
// be read partly as markup.
QString toHtml(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

TagEditor::TagEditor(QWidget *parent)
    : IServerItemEditor(parent)
    , m_task(new BackgroundTask(this))
    , m_repeatTimer(new QTimer(this))
{
    // buildUi must come first: retranslateUi looks up the labels it registers, and
    // connectSlotsByName finds the widgets by the object names it gives. The fixed lists are
    // filled before the slots are connected.
    buildUi();
    fillFixedCombos();
    retranslateUi();
    // Single shot, because scheduleRepeat starts it anew after a finished read; requests cannot
    // pile up behind a slow device.
    m_repeatTimer->setSingleShot(true);
    connect(m_repeatTimer, &QTimer::timeout, this, &TagEditor::on_readButton_clicked);
    connect(m_task, &BackgroundTask::busyChanged, this, &TagEditor::onTestBusy);
    QMetaObject::connectSlotsByName(this);
    // Zero means no limit to the text edit, so a negative setting also leaves the log unlimited.
    // showTag later replaces this limit by the tag's own.
    m_modbusLogTextEdit->setMaximumBlockCount(qMax(0, AppSettings::instance()->log_view_lines_limit));
    m_resultLabel->setText(QStringLiteral("<p style=\"color: green;\"> "));
    updateButtons();
}

TagEditor::~TagEditor()
{
    // The task's thread may still use the tag; let it end before anything goes.
    m_task->waitForFinished();
}

// Modbus functions 1 and 2 read single bits (coils and discrete inputs), 3 and 4 read registers
// (holding and input). An unknown type gives an empty list, which leaves the function combo empty.
QList<int> TagEditor::readFunctions(int deviceType)
{
    if (deviceType == Tag::DeviceBit)
        return {1, 2};
    if (deviceType > Tag::DeviceBit && deviceType < kTypeCount)
        return {3, 4};
    return {};
}

QList<int> TagEditor::writeFunctions(int deviceType)
{
    switch (deviceType) {
    case Tag::DeviceBit:
        return {5, 15};
    case Tag::DeviceInt16:
    case Tag::DeviceUInt16:
        return {6, 16};
    // A value of 32 or 64 bits spans several 16-bit registers, so function 6, which writes one
    // register, is not offered; 16 writes a run of them.
    case Tag::DeviceInt32:
    case Tag::DeviceUInt32:
    case Tag::DeviceFloat32:
    case Tag::DeviceFloat64:
        return {16};
    default:
        return {};
    }
}

// Gives the bytes in their own order, for example 0123 for 4 bytes and an empty text for 0. Each
// position is one digit, so the scheme ends at 10 bytes, as the validator's does.
QString TagEditor::defaultByteOrder(int bytes)
{
    QString order;
    for (int i = 0; i < bytes; ++i)
        order.append(QChar(u'0' + i));
    return order;
}

void TagEditor::buildUi()
{
    // Registers the label under a key by which retranslateUi finds it again; a key missing here
    // would give a null pointer there. Unit labels have no buddy.
    auto label = [this](const char *key, QWidget *buddy) {
        auto *l = new QLabel(this);
        l->setBuddy(buddy);
        m_labels.insert(QLatin1String(key), l);
        return l;
    };
    // The object name is part of the slot's name: on_nameEdit_editingFinished is connected to the
    // widget named nameEdit. Renaming one without the other leaves the field without its handler.
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };

    // The editable fields share one parent, so updateButtons can lock them together during a test
    // while the check group outside it stays usable.
    m_fields = new QWidget(this);
    m_enabledCheckBox = named(new QCheckBox(m_fields), "enabledCheckBox");
    m_nameEdit = named(new QLineEdit(m_fields), "nameEdit");
    m_ddeNameEdit = named(new QLineEdit(m_fields), "ddeNameEdit");
    m_ddeNameEdit->setReadOnly(true);
    m_ddeNameEdit->setEnabled(false);
    m_commentEdit = named(new QLineEdit(m_fields), "commentEdit");
    m_regAddressInput = named(new UniBaseInput(m_fields), "regAddressInput");
    m_accessTypeCombo = named(new QComboBox(m_fields), "accessTypeCombo");
    m_pollingPeriodSpinBox = named(new QSpinBox(m_fields), "pollingPeriodSpinBox");
    m_pollingPeriodSpinBox->setRange(0, 9999999);
    m_prioritySpinBox = named(new QSpinBox(m_fields), "prioritySpinBox");
    m_prioritySpinBox->setRange(0, 999999);

    auto *form = new QGridLayout;
    form->addWidget(m_enabledCheckBox, 0, 0, 1, 4);
    form->addWidget(label("name", m_nameEdit), 1, 0);
    form->addWidget(m_nameEdit, 1, 1, 1, 3);
    QLabel *ddeLabel = label("dde", m_ddeNameEdit);
    ddeLabel->setEnabled(false);
    form->addWidget(ddeLabel, 2, 0);
    form->addWidget(m_ddeNameEdit, 2, 1, 1, 3);
    form->addWidget(label("comment", m_commentEdit), 3, 0);
    form->addWidget(m_commentEdit, 3, 1, 1, 3);
    form->addWidget(label("address", m_regAddressInput), 4, 0);
    form->addWidget(m_regAddressInput, 4, 1);
    form->addWidget(label("access", m_accessTypeCombo), 4, 2);
    form->addWidget(m_accessTypeCombo, 4, 3);
    auto *period = new QHBoxLayout;
    period->addWidget(m_pollingPeriodSpinBox, 1);
    period->addWidget(label("periodUnit", nullptr));
    form->addWidget(label("period", m_pollingPeriodSpinBox), 5, 0);
    form->addLayout(period, 5, 1);
    form->addWidget(label("priority", m_prioritySpinBox), 5, 2);
    form->addWidget(m_prioritySpinBox, 5, 3);

    m_typesGroup = new QGroupBox(m_fields);
    m_deviceDataTypeCombo = named(new QComboBox(m_typesGroup), "deviceDataTypeCombo");
    m_serverDataTypeCombo = named(new QComboBox(m_typesGroup), "serverDataTypeCombo");
    auto *types = new QFormLayout(m_typesGroup);
    types->addRow(label("hw", m_deviceDataTypeCombo), m_deviceDataTypeCombo);
    types->addRow(label("opc", m_serverDataTypeCombo), m_serverDataTypeCombo);

    m_functionsGroup = new QGroupBox(m_fields);
    m_readFuncCombo = named(new QComboBox(m_functionsGroup), "readFuncCombo");
    m_writeFuncCombo = named(new QComboBox(m_functionsGroup), "writeFuncCombo");
    auto *functions = new QFormLayout(m_functionsGroup);
    functions->addRow(label("read", m_readFuncCombo), m_readFuncCombo);
    functions->addRow(label("write", m_writeFuncCombo), m_writeFuncCombo);

    m_delayGroup = new QGroupBox(m_fields);
    m_requestDelaySpinBox = named(new QSpinBox(m_delayGroup), "requestDelaySpinBox");
    m_requestDelaySpinBox->setRange(0, 9999999);
    auto *delay = new QHBoxLayout(m_delayGroup);
    delay->addWidget(m_requestDelaySpinBox, 1);
    delay->addWidget(label("delayUnit", nullptr));

    m_byteSwapGroup = named(new QGroupBox(m_fields), "byteSwapGroup");
    m_byteSwapGroup->setCheckable(true);
    m_byteSwappingEdit = named(new ByteSwapEdit(m_byteSwapGroup), "byteSwappingEdit");
    // Size before text, so that the eight digits are within the length and digit limits when they
    // arrive.
    m_byteSwappingEdit->setSize(8);
    m_byteSwappingEdit->setText(QStringLiteral("01234567"));
    (new QHBoxLayout(m_byteSwapGroup))->addWidget(m_byteSwappingEdit);

    m_useBitsGroupBox = named(new QGroupBox(m_fields), "useBitsGroupBox");
    m_useBitsGroupBox->setCheckable(true);
    m_useBitsGroupBox->setChecked(false);
    m_extractBitsFrom = named(new QSpinBox(m_useBitsGroupBox), "extractBitsFrom");
    m_extractBitsTo = named(new QSpinBox(m_useBitsGroupBox), "extractBitsTo");
    auto *bits = new QHBoxLayout(m_useBitsGroupBox);
    bits->addWidget(m_extractBitsFrom, 1);
    auto *arrow = new QLabel(QStringLiteral("->"), m_useBitsGroupBox);
    bits->addWidget(arrow);
    bits->addWidget(m_extractBitsTo, 1);

    auto *groups = new QGridLayout;
    groups->addWidget(m_typesGroup, 0, 0);
    groups->addWidget(m_functionsGroup, 0, 1);
    groups->addWidget(m_delayGroup, 0, 2);
    groups->addWidget(m_byteSwapGroup, 1, 0);
    groups->addWidget(m_useBitsGroupBox, 1, 1, 1, 2);

    auto *fieldsLayout = new QVBoxLayout(m_fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->addLayout(form);
    fieldsLayout->addLayout(groups);

    m_checkGroup = new QGroupBox(this);
    m_readEdit = named(new QLineEdit(m_checkGroup), "readEdit");
    m_readEdit->setReadOnly(true);
    m_writeEdit = named(new UniBaseInput(m_checkGroup), "writeEdit");
    m_readButton = named(new QPushButton(m_checkGroup), "readButton");
    m_writeButton = named(new QPushButton(m_checkGroup), "writeButton");
    m_repeatCheckBox = named(new QCheckBox(m_checkGroup), "repeatCheckBox");
    m_resultLabel = named(new QLabel(m_checkGroup), "resultLabel");
    m_resultLabel->setTextFormat(Qt::RichText);
    m_resultLabel->setWordWrap(true);
    m_trend = new TagTrend(m_checkGroup);
    auto *check = new QGridLayout(m_checkGroup);
    check->addWidget(label("result", m_readEdit), 0, 0);
    check->addWidget(m_readEdit, 0, 1);
    check->addWidget(m_readButton, 0, 2);
    check->addWidget(label("input", m_writeEdit), 1, 0);
    check->addWidget(m_writeEdit, 1, 1);
    check->addWidget(m_writeButton, 1, 2);
    check->addWidget(m_resultLabel, 2, 0, 1, 2);
    check->addWidget(m_repeatCheckBox, 2, 2);
    check->addWidget(m_trend, 3, 0, 1, 3);
    check->setRowStretch(3, 1);

    m_trafficGroup = new QGroupBox(this);
    m_modbusLogTextEdit = named(new QPlainTextEdit(m_trafficGroup), "modbusLogTextEdit");
    m_modbusLogTextEdit->setReadOnly(true);
    m_modbusLogTextEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    m_modbusLogTextEdit->setFont(mono);
    (new QVBoxLayout(m_trafficGroup))->addWidget(m_modbusLogTextEdit);

    auto *page = new QVBoxLayout(this);
    page->addWidget(m_fields);
    // Spare height is split two to one between the check group, whose trend row takes it, and the
    // traffic log.
    page->addWidget(m_checkGroup, 2);
    page->addWidget(m_trafficGroup, 1);
}

void TagEditor::retranslateUi()
{
    m_enabledCheckBox->setText(tr("Enabled"));
    m_labels.value(QStringLiteral("name"))->setText(tr("Name:"));
    m_labels.value(QStringLiteral("dde"))->setText(tr("DDE name:"));
    m_labels.value(QStringLiteral("comment"))->setText(tr("Comment:"));
    m_labels.value(QStringLiteral("address"))->setText(tr("Addr:"));
    m_labels.value(QStringLiteral("access"))->setText(tr("Access:"));
    m_labels.value(QStringLiteral("period"))->setText(tr("Period:"));
    m_labels.value(QStringLiteral("periodUnit"))->setText(tr("ms"));
    m_labels.value(QStringLiteral("priority"))->setText(tr("Priority:"));
    m_typesGroup->setTitle(tr("Datatypes"));
    m_labels.value(QStringLiteral("hw"))->setText(tr("HW:"));
    m_labels.value(QStringLiteral("opc"))->setText(tr("OPC:"));
    m_functionsGroup->setTitle(tr("Functions"));
    m_labels.value(QStringLiteral("read"))->setText(tr("Read:"));
    m_labels.value(QStringLiteral("write"))->setText(tr("Write:"));
    m_delayGroup->setTitle(tr("Request delay:"));
    m_labels.value(QStringLiteral("delayUnit"))->setText(tr("ms"));
    m_byteSwapGroup->setTitle(tr("Byteorder"));
    m_useBitsGroupBox->setTitle(tr("Bits extraction"));
    // Without names of their own these would take the title of the group they lie in.
    m_byteSwappingEdit->setAccessibleName(tr("Byte positions"));
    m_extractBitsFrom->setAccessibleName(tr("First bit"));
    m_extractBitsTo->setAccessibleName(tr("Last bit"));
    m_checkGroup->setTitle(tr("Check"));
    m_labels.value(QStringLiteral("result"))->setText(tr("Result:"));
    m_labels.value(QStringLiteral("input"))->setText(tr("Input:"));
    m_readButton->setText(tr("Read"));
    m_writeButton->setText(tr("Write"));
    m_repeatCheckBox->setText(tr("Repeat"));
    m_repeatCheckBox->setToolTip(tr("Read again after each test read, and draw the values in the trend"));
    m_trend->setToolTip(tr("The tag's value over the last minutes; red stretches had no good value"));
    m_trafficGroup->setTitle(tr("Traffic"));
    // The waiting text of a running test is set by onTestBusy, which is called again to renew it
    // in the new language. This also emits testingChanged(true) once more.
    if (m_task->isBusy())
        onTestBusy(true);
}

void TagEditor::fillFixedCombos()
{
    // Filling an empty combo selects its first item, which would otherwise announce a change. Each
    // item carries its number as data, and selectData finds items by that number, not by their
    // row.
    const QSignalBlocker a(m_accessTypeCombo), d(m_deviceDataTypeCombo), s(m_serverDataTypeCombo);
    for (int i = Tag::ReadOnly; i <= Tag::ReadWrite; ++i)
        m_accessTypeCombo->addItem(Tag::accessName(i), i);
    for (int i = 0; i < kTypeCount; ++i) {
        m_deviceDataTypeCombo->addItem(Tag::deviceTypeName(i), i);
        m_serverDataTypeCombo->addItem(Tag::serverTypeName(i), i);
    }
}

void TagEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The former value is put back rather than plain false, in case the event arrives while a
        // tag is being shown.
        const bool showing = m_showing;
        m_showing = true;
        retranslateUi();
        m_showing = showing;
    } else if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        // Run mode: the engine takes the ports; no test may still use one.
        m_repeatCheckBox->setChecked(false);
        // The toggled slot stops the timer only if the box was checked, so it is stopped here in
        // either case.
        m_repeatTimer->stop();
        waitForTest();
    }
    IServerItemEditor::changeEvent(event);
}

// An item that is not a tag is ignored, and the page keeps the tag it had. The old tag is
// disconnected before showTag connects the new one; otherwise showing the same tag again would add
// each traffic line twice.
void TagEditor::setItem(ServerItem *item)
{
    Tag *tag = qobject_cast<Tag *>(item);
    if (!tag)
        return;
    if (m_tag)
        disconnect(m_tag, &Tag::modbusMessage, this, &TagEditor::appendModbusMessage);
    // The same tag shown again (its row was redrawn after a state change) keeps its
    // repeated reads and the outcome of its last test; repeated reads belong to the tag
    // they were started for.
    const bool sameTag = tag == m_tag;
    if (!sameTag) {
        m_repeatCheckBox->setChecked(false);
        m_repeatTimer->stop();
    }
    m_tag = tag;
    m_showing = true;
    showTag(!sameTag);
    m_showing = false;
}

Tag *TagEditor::tag() const
{
    return m_tag;
}

void TagEditor::showTag(bool withOutcome)
{
    Tag *tag = m_tag;
    m_modbusLogTextEdit->setMaximumBlockCount(qMax(0, tag->messageLineLimit()));
    // The stored lines go in first and the connection follows, so later messages are appended
    // below them.
    m_modbusLogTextEdit->setPlainText(tag->messageLines().join(QLatin1Char('\n')));
    m_modbusLogTextEdit->moveCursor(QTextCursor::End);
    connect(tag, &Tag::modbusMessage, this, &TagEditor::appendModbusMessage);

    // The handlers see m_showing and leave the tag alone while it is shown.
    m_enabledCheckBox->setChecked(tag->isEnabled());
    m_nameEdit->setText(tag->name());
    m_ddeNameEdit->setText(tag->ddeName(QLatin1String(kDdeServiceName)));
    m_commentEdit->setText(tag->comment());
    m_prioritySpinBox->setValue(tag->priority());
    m_pollingPeriodSpinBox->setValue(tag->period());
    m_requestDelaySpinBox->setValue(tag->requestDelay());
    m_regAddressInput->setText(tag->addressText());
    selectData(m_deviceDataTypeCombo, tag->deviceType());
    selectData(m_serverDataTypeCombo, tag->serverType());
    selectData(m_accessTypeCombo, tag->access());

    // Sets limits and lists for the type before the values that depend on them are filled in.
    // After a one-byte type, the byte order 0123 would otherwise be cut to 0, and a first bit of
    // 20 lowered to the old maximum of 7.
    applyDeviceType(tag->deviceType());
    m_byteSwappingEdit->setText(tag->byteOrder());
    m_byteSwapGroup->setChecked(tag->isByteOrderEnabled());
    selectData(m_readFuncCombo, tag->readFunction());
    selectData(m_writeFuncCombo, tag->writeFunction());

    enableByAccess(tag->access());
    m_useBitsGroupBox->setChecked(tag->useBitExtraction());
    m_extractBitsFrom->setValue(tag->firstBit());
    m_extractBitsTo->setValue(tag->lastBit());

    if (withOutcome)
        showStoredOutcome();
    updateButtons();
    m_trend->setTag(tag);
}

// Rebuilds the result line from the tag's stored value and state, so that it does not carry over
// from the tag shown before. A tag with neither a value nor an error gets the same blank line as
// at start.
void TagEditor::showStoredOutcome()
{
    Tag *tag = m_tag;
    const QVariant value = tag->value();
    m_writeEdit->setToolTip(QString());
    if (value.isValid() && !value.isNull()) {
        if (!tagInError())
            showValue(value);
        showResult();
    } else {
        m_readEdit->clear();
        if (tagInError())
            showResult();
        else
            m_resultLabel->setText(QStringLiteral("<p style=\"color: green;\"> "));
    }
}

// Sets what depends on the device type. For a type of 2 bytes, the byte order takes two digits and
// the first bit goes up to 15. Lowering a maximum can lower the field's value too: a first bit of
// 20 becomes 15, and outside showTag the value handler then stores that in the tag.
void TagEditor::applyDeviceType(int deviceType)
{
    const int bytes = Tag::deviceTypeBytes(deviceType);
    m_byteSwappingEdit->setSize(bytes);
    m_extractBitsFrom->setMaximum(qMax(0, 8 * bytes - 1));
    m_extractBitsTo->setMaximum(8 * bytes);
    // A single bit has no bytes to reorder and no bits to extract, so both groups are off for it.
    const bool registers = deviceType != Tag::DeviceBit;
    m_byteSwapGroup->setEnabled(registers);
    m_useBitsGroupBox->setEnabled(registers);
    fillFunctionCombo(m_readFuncCombo, readFunctions(deviceType));
    fillFunctionCombo(m_writeFuncCombo, writeFunctions(deviceType));
}

// Refilling leaves the first function selected without a signal, so selectData has to follow to
// show the tag's own choice.
void TagEditor::fillFunctionCombo(QComboBox *combo, const QList<int> &functions)
{
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const int f : functions)
        combo->addItem(QString::number(f), f);
}

// Selects by number without running the change handler. A number that is not in the list gives
// index -1: the combo then shows no choice, and the index handlers ignore negative values.
void TagEditor::selectData(QComboBox *combo, int data)
{
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(combo->findData(data));
}

// Locks the function of a direction that the access excludes; updateButtons then does the same for
// the test buttons.
void TagEditor::enableByAccess(int access)
{
    const bool read = Tag::accessAllowsRead(access);
    const bool write = Tag::accessAllowsWrite(access);
    m_readFuncCombo->setEnabled(read);
    m_writeFuncCombo->setEnabled(write);
    updateButtons();
}

// Decides in one place what the user can operate. It has to run after a change of tag, access,
// busy state or repeating, since it works from their current values and keeps nothing of its own.
void TagEditor::updateButtons()
{
    const bool busy = m_task->isBusy();
    const int access = m_tag ? m_tag->access() : -1;
    m_readButton->setEnabled(m_tag && !busy && Tag::accessAllowsRead(access));
    m_writeButton->setEnabled(m_tag && !busy && Tag::accessAllowsWrite(access));
    // Unlike the buttons, this stays usable during a test, so that the user can end repeated reads
    // at any moment.
    m_repeatCheckBox->setEnabled(m_tag && Tag::accessAllowsRead(access));
    // The fields also stay locked in the pauses between repeated reads, so an edit cannot fall
    // just where the next read begins.
    m_fields->setEnabled(m_tag && !busy && !m_repeatCheckBox->isChecked());
}

// The error state lives in the tag, not in the page; both a finished test and a newly shown tag
// are judged by it.
bool TagEditor::tagInError() const
{
    return m_tag && m_tag->highlight() == ServerItem::HighlightFailed;
}

QString TagEditor::resultText() const
{
    // Both arguments go into one arg call, so a %2 inside the state text is not taken for a
    // placeholder.
    if (tagInError())
        return tr("<p style=\"color: red;\">Failure (%1)%2</p>").arg(toHtml(m_tag->stateText()), QString());
    return tr("<p style=\"color: green;\">Success (processing time: %1ms)%2</p>")
        .arg(QString::number(m_tag ? m_tag->responseTime() : 0), QString());
}

void TagEditor::showValue(const QVariant &value)
{
    m_readEdit->setText(TagValueText::format(m_tag->deviceType(), value));
    // A value longer than the field is shown from its beginning.
    m_readEdit->setCursorPosition(0);
}

void TagEditor::showResult()
{
    m_resultLabel->setText(resultText());
}

// Reports input that was turned down before a test began. It sets only the label; the tag and its
// stored state stay as they were.
void TagEditor::showRefusal(const QString &reason)
{
    m_resultLabel->setText(tr("<p style=\"color: red;\">Not written: %1</p>").arg(toHtml(reason)));
}

// Scrolls down on each message, so the newest line stays in view.
void TagEditor::appendModbusMessage(const QString &line)
{
    m_modbusLogTextEdit->appendPlainText(line);
    QScrollBar *bar = m_modbusLogTextEdit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// ---- user edits ------------------------------------------------------------

void TagEditor::on_enabledCheckBox_toggled(bool on)
{
    // The handlers below repeat these tests: ignore changes made by showTag, ignore a page without
    // a tag, and ignore a value the tag already has, so that changed() is not emitted for nothing.
    if (m_showing || !m_tag || m_tag->isEnabled() == on)
        return;
    m_tag->setEnabled(on, true);
    emit changed();
}

void TagEditor::on_nameEdit_editingFinished()
{
    if (m_showing || !m_tag)
        return;
    // Pressing Return without an edit also lands here, so an unchanged name ends the work.
    const QString text = m_nameEdit->text();
    if (text == m_tag->name())
        return;
    if (text.trimmed().isEmpty()) {
        // A tag without a name cannot be saved and found again.
        m_nameEdit->setText(m_tag->name());
        m_resultLabel->setText(tr("<p style=\"color: red;\">A tag needs a name; it keeps \"%1\".</p>")
                                   .arg(toHtml(m_tag->name())));
        return;
    }
    m_tag->setName(text);
    // Both fields are read back from the tag, so they show what it holds after the rename.
    m_nameEdit->setText(m_tag->name());
    m_ddeNameEdit->setText(m_tag->ddeName(QLatin1String(kDdeServiceName)));
    emit changed();
}

void TagEditor::on_commentEdit_editingFinished()
{
    if (m_showing || !m_tag || m_commentEdit->text() == m_tag->comment())
        return;
    m_tag->setComment(m_commentEdit->text());
    emit changed();
}

void TagEditor::on_regAddressInput_textEdited(const QString &text)
{
    if (m_showing || !m_tag || text == m_tag->addressText())
        return;
    m_tag->setAddressText(text);
    emit changed();
}

void TagEditor::on_accessTypeCombo_currentIndexChanged(int index)
{
    if (m_showing || !m_tag || index < 0)
        return;
    const int access = m_accessTypeCombo->itemData(index).toInt();
    if (access == m_tag->access())
        return;
    // Stored first, because enableByAccess ends in updateButtons, which takes the access from the
    // tag and not from the argument.
    m_tag->setAccess(access);
    enableByAccess(access);
    // Repeated reads end when reading is no longer allowed; unchecking also stops the timer and
    // emits repeatingChanged through the toggled slot.
    if (!Tag::accessAllowsRead(access))
        m_repeatCheckBox->setChecked(false);
    emit changed();
}

void TagEditor::on_pollingPeriodSpinBox_valueChanged(int value)
{
    if (m_showing || !m_tag || value == m_tag->period())
        return;
    m_tag->setPeriod(value);
    emit changed();
}

void TagEditor::on_prioritySpinBox_valueChanged(int value)
{
    if (m_showing || !m_tag || value == m_tag->priority())
        return;
    m_tag->setPriority(value);
    emit changed();
}

// A new type carries the settings that depend on it along: byte order, bit limits and both
// functions. The tag and the widgets are brought to the same values before changed() is emitted at
// the end.
void TagEditor::on_deviceDataTypeCombo_currentIndexChanged(int index)
{
    if (m_showing || !m_tag || index < 0)
        return;
    const int type = m_deviceDataTypeCombo->itemData(index).toInt();
    const int oldType = m_tag->deviceType();
    if (type == oldType)
        return;
    const int bytes = Tag::deviceTypeBytes(type);
    QString order = m_tag->byteOrder();
    // The order is kept while the byte count stays the same, so 1032 survives a change between two
    // 4-byte types; going from 2 to 4 bytes replaces 10 by 0123.
    if (bytes != Tag::deviceTypeBytes(oldType))
        order = defaultByteOrder(bytes);
    // The tag gets its type and order before the widgets change, because applyDeviceType can set
    // off the bit handlers, which write to the tag and emit changed() themselves.
    m_tag->setDeviceType(type);
    m_tag->setByteOrder(order);
    {
        const QSignalBlocker b(m_byteSwappingEdit);
        applyDeviceType(type);
        m_byteSwappingEdit->setText(order);
    }
    // The tag takes the first function the new type allows when its own is not
    // allowed, so that it uses the function the list shows; its message lines say so.
    const auto adopt = [this, type](QComboBox *combo, int current, const QList<int> &allowed, bool read) {
        // With nothing to choose from, the tag keeps the function it has.
        if (allowed.isEmpty())
            return;
        if (allowed.contains(current)) {
            // Needed even though the function stays: refilling has put the combo on its first
            // entry. From Int16 to UInt16, write function 16 is still allowed and is selected
            // again in place of 6.
            selectData(combo, current);
            return;
        }
        // From Int16 to Float32, for example, write function 6 is not allowed and gives way to 16.
        const int first = allowed.first();
        if (read)
            m_tag->setReadFunction(first);
        else
            m_tag->setWriteFunction(first);
        selectData(combo, first);
        const QString line = read ? tr("read function %1 is not allowed for %2: function %3 selected")
                                  : tr("write function %1 is not allowed for %2: function %3 selected");
        // Emitted as the tag's own signal, so the line reaches this page's log through the
        // connection made in showTag.
        emit m_tag->modbusMessage(line.arg(QString::number(current), Tag::deviceTypeName(type),
                                           QString::number(first)));
    };
    adopt(m_readFuncCombo, m_tag->readFunction(), readFunctions(type), true);
    adopt(m_writeFuncCombo, m_tag->writeFunction(), writeFunctions(type), false);
    emit changed();
}

void TagEditor::on_serverDataTypeCombo_currentIndexChanged(int index)
{
    if (m_showing || !m_tag || index < 0)
        return;
    const int type = m_serverDataTypeCombo->itemData(index).toInt();
    if (type == m_tag->serverType())
        return;
    m_tag->setServerType(type);
    emit changed();
}

void TagEditor::on_readFuncCombo_currentIndexChanged(int index)
{
    if (m_showing || !m_tag || index < 0)
        return;
    const int function = m_readFuncCombo->itemData(index).toInt();
    if (function == m_tag->readFunction())
        return;
    m_tag->setReadFunction(function);
    emit changed();
}

void TagEditor::on_writeFuncCombo_currentIndexChanged(int index)
{
    if (m_showing || !m_tag || index < 0)
        return;
    const int function = m_writeFuncCombo->itemData(index).toInt();
    if (function == m_tag->writeFunction())
        return;
    m_tag->setWriteFunction(function);
    emit changed();
}

void TagEditor::on_requestDelaySpinBox_valueChanged(int value)
{
    if (m_showing || !m_tag || value == m_tag->requestDelay())
        return;
    m_tag->setRequestDelay(value);
    emit changed();
}

void TagEditor::on_byteSwapGroup_toggled(bool on)
{
    if (m_showing || !m_tag || on == m_tag->isByteOrderEnabled())
        return;
    // Only the switch is passed on; the order text is left alone, in the field and in this call.
    m_tag->setByteOrderEnabled(on);
    emit changed();
}

void TagEditor::on_byteSwappingEdit_editingFinished()
{
    if (m_showing || !m_tag || m_byteSwappingEdit->text() == m_tag->byteOrder())
        return;
    m_tag->setByteOrder(m_byteSwappingEdit->text());
    emit changed();
}

void TagEditor::on_useBitsGroupBox_toggled(bool on)
{
    if (m_showing || !m_tag || on == m_tag->useBitExtraction())
        return;
    m_tag->setUseBitExtraction(on);
    emit changed();
}

void TagEditor::on_extractBitsFrom_valueChanged(int value)
{
    if (m_showing || !m_tag)
        return;
    // Keeps the first bit from passing the last by pushing the other field along. With bits 3 to
    // 7, setting the first to 9 sets the last to 9 as well; its handler stores last bit 9 and
    // emits changed() before the first bit is stored here.
    if (value > m_extractBitsTo->value())
        m_extractBitsTo->setValue(value);
    if (value == m_tag->firstBit())
        return;
    m_tag->setFirstBit(value);
    emit changed();
}

void TagEditor::on_extractBitsTo_valueChanged(int value)
{
    if (m_showing || !m_tag)
        return;
    // The reverse case: with bits 5 to 9, setting the last to 2 pulls the first down to 2. The
    // nested handler pushes nothing back, since the two fields are equal by then.
    if (value < m_extractBitsFrom->value())
        m_extractBitsFrom->setValue(value);
    if (value == m_tag->lastBit())
        return;
    m_tag->setLastBit(value);
    emit changed();
}

// ---- tests against the device ------------------------------------------------

bool TagEditor::isTesting() const
{
    return m_task->isBusy();
}

// For changes that a running test must not overlap, such as the start of run mode or a change in
// the tag tree.
void TagEditor::waitForTest()
{
    m_task->waitForFinished();
}

// Serves both the button and the repeat timer. The timer does not look at the button's state, so
// tag, access and the page's own state are tested again here.
void TagEditor::on_readButton_clicked()
{
    if (!m_tag || !Tag::accessAllowsRead(m_tag->access()) || !isEnabled())
        return;
    startTest(false, QVariant());
}

void TagEditor::on_writeButton_clicked()
{
    if (!m_tag || !Tag::accessAllowsWrite(m_tag->access()))
        return;
    // The text is parsed by the rules of the tag's device type before a test starts. Text that
    // does not parse ends here, with the reason in the result line and in the field's tooltip.
    const QString text = m_writeEdit->text();
    const TagValueText::Parsed parsed =
        TagValueText::parse(m_tag->deviceType(), text, m_writeEdit->decimalSeparator());
    if (!parsed.ok) {
        m_writeEdit->setToolTip(parsed.error);
        showRefusal(parsed.error);
        return;
    }
    m_writeEdit->setToolTip(QString());
    if (m_tag->deviceType() != Tag::DeviceFloat32 && m_tag->deviceType() != Tag::DeviceFloat64) {
        PV_INFO(QStringLiteral("base: %1").arg(parsed.base));
        PV_INFO(QStringLiteral("strVal: %1").arg(text));
        PV_INFO(QStringLiteral("strVal.toUInt(): %1").arg(ValueText::text(parsed.value)));
    }
    PV_INFO(QStringLiteral("v: %1").arg(ValueText::text(parsed.value)));
    startTest(true, parsed.value);
}

// A read already under way still ends and shows its result, but scheduleRepeat then finds the box
// unchecked and starts nothing.
void TagEditor::stopRepeating()
{
    m_repeatCheckBox->setChecked(false);
    m_repeatTimer->stop();
}

bool TagEditor::isRepeating() const
{
    return m_repeatCheckBox->isChecked();
}

void TagEditor::on_repeatCheckBox_toggled(bool on)
{
    if (!on)
        m_repeatTimer->stop();
    updateButtons();
    emit repeatingChanged(on);
    // The first read begins at once instead of after a period. If a read is already running, its
    // end schedules the next one.
    if (on && !isTesting())
        on_readButton_clicked();
}

// One test at a time: without a tag or during a running test it returns false, and the request is
// dropped, not queued.
bool TagEditor::startTest(bool write, const QVariant &value)
{
    Tag *tag = m_tag;
    if (!tag || m_task->isBusy())
        return false;
    // The tree is watched before the task gets the tag, so that no removal can begin unnoticed.
    guardTree();
    // The tag may be removed before the result arrives: the result goes to the page
    // only while the tag still exists.
    const QPointer<Tag> guard = tag;
    // The first function works with the plain tag pointer, which stays valid because the handlers
    // of guardTree wait for the test before a tag is removed. It touches no widget; what it finds
    // travels in the TestResult to the second function, which updates the page.
    const bool started = m_task->start(
        [tag, write, value] {
            TestResult result;
            result.write = write;
            if (write) {
                result.ok = TagExchange::write(tag, value);
                // The written value is handed back so that the result field can show it in the
                // same way as one that was read.
                result.value = value;
            } else {
                result.value = TagExchange::read(tag);
            }
            return result;
        },
        [this, guard](const TestResult &result) { onTestFinished(guard, result); });
    return started;
}

// At the end of a test only the buttons change here; the result line is left to onTestFinished.
void TagEditor::onTestBusy(bool busy)
{
    if (busy) {
        m_resultLabel->setText(QStringLiteral("<p style=\"color: gray;\">%1</p>").arg(tr("Waiting for the device…")));
    }
    updateButtons();
    emit testingChanged(busy);
}

void TagEditor::onTestFinished(Tag *tested, const TestResult &result)
{
    // The user may have moved to another tag since the start, or the tag may be gone and the guard
    // null. Such an outcome must not appear under the tag now shown, but the buttons still need
    // refreshing.
    if (!tested || tested != m_tag.data()) {
        updateButtons();
        return;
    }
    // After a failure the field keeps what it showed, and the result line tells of the failure.
    if (!tagInError())
        showValue(result.value);
    showResult();
    updateButtons();
    if (!result.write)
        scheduleRepeat();
}

// The pause counts from the end of a read: with period 1000 and a reply after 300 ms, reads begin
// about 1300 ms apart. A period of 50 is raised to 200. A disabled page schedules nothing, so a
// late result cannot restart the reads in run mode.
void TagEditor::scheduleRepeat()
{
    if (!m_repeatCheckBox->isChecked() || !m_tag || !isEnabled())
        return;
    m_repeatTimer->start(qMax(kMinRepeatMs, m_tag->period()));
}

void TagEditor::guardTree()
{
    ServerModel *model = ServerModel::instance();
    // Connects once per model instance; without this test each new test run would add another set
    // of handlers. The page is the context of the connections, so they end with it.
    if (m_guardedModel == model)
        return;
    m_guardedModel = model;
    const auto wait = [this] { waitForTest(); };
    // The model forgets the items whose state changed before it announces a
    // removal; the state the ending test leaves on the removed items is redrawn
    // now, while they still exist, so that the model's later redraw never meets them.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this, model] {
        if (!isTesting())
            return;
        waitForTest();
        model->flushStateChanges();
    });
    // These signals come before the model alters its structure, so waiting inside the handler
    // holds the change back until the test has ended.
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, wait);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, wait);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, wait);
}
