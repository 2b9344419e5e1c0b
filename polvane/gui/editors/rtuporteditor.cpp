/*
 * Edits the serial line of a port and checks it by opening it. The device list comes from the
 * enumerator and is filled again when that reports a change, while the other combos have fixed
 * values. A choice goes from the combo to the port, then into the port's name if the automatic
 * name is ticked, and last to changed. Filling and selecting from code is done with signals
 * blocked, so that it never writes to the port; code that does so must also set the button's state
 * itself.
 */
#include "rtuporteditor.h"

#include "livetest.h"
#include "portcheck.h"

#include "base/dialogs.h"
#include "config/port.h"
#include "config/server.h"

#include "serialenum/serialdeviceenumerator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The object name is what connectSlotsByName matches, so it must agree with the on_ slot written
// for the combo.
QComboBox *makeCombo(QWidget *parent, const char *name)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    return combo;
}

// A value missing from the list, such as a baud rate of 14400, gives index -1 and an empty combo.
// Signals are blocked, so the port keeps its value until the user chooses another.
void selectData(QComboBox *combo, const QVariant &data)
{
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(combo->findData(data));
}

} // namespace

RTUPortEditor::RTUPortEditor(QWidget *parent)
    : IServerItemEditor(parent)
    , m_liveTest(new LiveTest(this))
{
    setObjectName(QStringLiteral("RTUPortEditor"));
    m_serialCombo = makeCombo(this, "serialCombo");
    m_baudrateCombo = makeCombo(this, "baudrateCombo");
    for (int speed : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        m_baudrateCombo->addItem(QString::number(speed), speed);
    m_databitsCombo = makeCombo(this, "databitsCombo");
    for (int bits : {5, 7, 8})
        m_databitsCombo->addItem(QString::number(bits), bits);
    m_parityCombo = makeCombo(this, "parityCombo");
    // The data is the parity letter handed to the port. The visible texts follow in retranslate,
    // by position, so both orders must agree.
    for (char letter : {'N', 'E', 'O'})
        m_parityCombo->addItem(QString(), QChar::fromLatin1(letter));
    m_stopbitsCombo = makeCombo(this, "stopbitsCombo");
    for (int bits : {1, 2})
        m_stopbitsCombo->addItem(QString::number(bits), bits);

    m_checkButton = new QPushButton(this);
    m_checkButton->setObjectName(QStringLiteral("checkButton"));
    m_checkButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_checkButton->setEnabled(false);
    m_resultLabel = new QLabel(this);
    m_resultLabel->setObjectName(QStringLiteral("resultLabel"));
    m_resultLabel->setTextFormat(Qt::RichText);
    m_resultLabel->setWordWrap(true);
    m_resultLabel->hide();
    m_autoNameCheckBox = new QCheckBox(this);
    m_autoNameCheckBox->setObjectName(QStringLiteral("autoNameCheckBox"));

    m_form = new QFormLayout;
    // The rows must stay in this order, because retranslate finds the labels by row number.
    for (QComboBox *combo : {m_serialCombo, m_baudrateCombo, m_databitsCombo, m_parityCombo, m_stopbitsCombo}) {
        auto *label = new QLabel(this);
        label->setBuddy(combo);
        m_form->addRow(label, combo);
    }
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(m_checkButton);
    checkRow->addWidget(m_resultLabel, 1);
    checkRow->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_form);
    layout->addLayout(checkRow);
    layout->addWidget(m_autoNameCheckBox);
    layout->addStretch();

    retranslate();
    SerialDeviceEnumerator *enumerator = SerialDeviceEnumerator::instance();
    // Filled before the slots are connected, and with no port set, so the first filling leaves the
    // combo without a selection.
    fillSerials(enumerator->devicesAvailable());
    connect(enumerator, &SerialDeviceEnumerator::hasChanged, this, &RTUPortEditor::update_serials);
    connect(m_liveTest, &LiveTest::busyChanged, this, &RTUPortEditor::setBusy);
    QMetaObject::connectSlotsByName(this);
}

RTUPortEditor::~RTUPortEditor() = default;

void RTUPortEditor::setLiveTask(BackgroundTask *task)
{
    m_liveTest->setTask(task);
}

// Builds the name from the port's stored values, not from the combos: COM3 at 9600 baud with 8
// data bits, parity N and 1 stop bit gives COM3_9600_8N1, if sanitizing leaves COM3 as it is. An
// empty result means that no name can be made, and the callers then keep the old one. It is also
// used for a port whose name was cleared.
QString RTUPortEditor::automaticName(const Port *port)
{
    if (!port || port->serialName().isEmpty())
        return QString();
    return QStringLiteral("%1_%2_%3%4%5")
        .arg(ServerItem::sanitizeName(port->serialName()))
        .arg(port->baudrate())
        .arg(port->databits())
        .arg(port->parity())
        .arg(port->stopbits());
}

void RTUPortEditor::setItem(ServerItem *item)
{
    auto *port = qobject_cast<Port *>(item);
    if (!port)
        return;
    // The same port shown again (its row was redrawn) keeps its last check's outcome.
    if (port != m_port)
        m_resultLabel->hide();
    // Has to be set before selectSerial, which reads the serial name from m_port.
    m_port = port;
    selectSerial();
    selectData(m_baudrateCombo, port->baudrate());
    selectData(m_databitsCombo, port->databits());
    selectData(m_parityCombo, port->parity());
    selectData(m_stopbitsCombo, port->stopbits());
    // An empty text means no device is selected, so there is no line to check.
    m_checkButton->setEnabled(!m_serialCombo->currentText().isEmpty() && !m_liveTest->isBusy());
}

void RTUPortEditor::selectSerial()
{
    const QSignalBlocker blocker(m_serialCombo);
    const QString name = m_port ? m_port->serialName() : QString();
    // A device that is not in the list, for example one that is unplugged, gives -1. The combo is
    // then empty, but the port keeps its serial name and is selected again when the device
    // returns.
    m_serialCombo->setCurrentIndex(name.isEmpty() ? -1 : m_serialCombo->findText(name, Qt::MatchExactly));
}

void RTUPortEditor::fillSerials(const QStringList &devices)
{
    // Qt selects the first item added to an empty combo. Unblocked, that would assign the first
    // device to the port; here selectSerial then restores the port's own choice.
    const QSignalBlocker blocker(m_serialCombo);
    m_serialCombo->clear();
    m_serialCombo->addItems(devices);
    selectSerial();
}

void RTUPortEditor::update_serials(const QStringList &devices)
{
    fillSerials(devices);
    // fillSerials blocks the combo's signals, so the slot that normally sets the button does not
    // run.
    m_checkButton->setEnabled(!m_serialCombo->currentText().isEmpty() && !m_liveTest->isBusy());
}

void RTUPortEditor::on_serialCombo_currentIndexChanged(int)
{
    const QString text = m_serialCombo->currentText();
    m_checkButton->setEnabled(!text.isEmpty() && !m_liveTest->isBusy());
    // Choosing the device the port already has is no change. It also must not reach the duplicate
    // test below, which could find the port's own name.
    if (!m_port || text == m_port->serialName())
        return;
    if (text.isEmpty()) {
        const QSignalBlocker blocker(m_serialCombo);
        m_serialCombo->setCurrentIndex(-1);
        return;
    }
    const auto *root = qobject_cast<const Server *>(m_port->parentItem());
    // Two ports on one serial line are refused. The port keeps its former serial name, and the
    // combo is cleared.
    if (root && root->serialPortNames().contains(text)) {
        Dialogs::instance()->warning(this, tr("Warning"), tr("Port %1 already exists, skipping").arg(text));
        const QSignalBlocker blocker(m_serialCombo);
        m_serialCombo->setCurrentIndex(-1);
        // The slot does not run again for the cleared combo, as its signals are blocked, so the
        // button is disabled here.
        m_checkButton->setEnabled(false);
        return;
    }
    // The order matters: the automatic name reads the serial name from the port, and changed tells
    // the outer page to read the new name.
    m_port->setSerialName(text);
    applyAutomaticName();
    emit changed();
}

void RTUPortEditor::attributeChosen(const char *attribute, QComboBox *combo)
{
    if (!m_port || combo->currentIndex() < 0)
        return;
    // The attribute must be the exact name of a property declared by Port. With another name Qt
    // would add a dynamic property to the object and leave the setting untouched, without an
    // error.
    m_port->setProperty(attribute, combo->currentData());
    applyAutomaticName();
    emit changed();
}

void RTUPortEditor::on_baudrateCombo_currentIndexChanged(int)
{
    attributeChosen("baudrate", m_baudrateCombo);
}

void RTUPortEditor::on_databitsCombo_currentIndexChanged(int)
{
    attributeChosen("databits", m_databitsCombo);
}

void RTUPortEditor::on_parityCombo_currentIndexChanged(int)
{
    attributeChosen("parity", m_parityCombo);
}

void RTUPortEditor::on_stopbitsCombo_currentIndexChanged(int)
{
    attributeChosen("stopbits", m_stopbitsCombo);
}

void RTUPortEditor::applyAutomaticName()
{
    // With no device selected the name stays as it is, even if the port still has a serial name.
    // Callers have tested m_port before, as it is used below without a test.
    if (!m_autoNameCheckBox->isChecked() || m_serialCombo->currentIndex() < 0)
        return;
    const QString name = automaticName(m_port);
    if (!name.isEmpty() && name != m_port->name())
        m_port->setName(name);
}

// No callback follows the result, unlike on the TCP page: the button here does not depend on
// whether the port is open, so setBusy is enough to enable it again.
void RTUPortEditor::on_checkButton_clicked()
{
    if (!m_port)
        return;
    // An open port is closed first, so that the check opens the line itself.
    portcheck::start(m_liveTest, m_port, true, m_resultLabel,
                     {tr("<p style=\"color: green;\">Success.</p>"), tr("<p style=\"color: red;\">Failure: %1.</p>")},
                     [this] { return m_port.data(); });
}

void RTUPortEditor::setBusy(bool busy)
{
    for (QWidget *widget : {static_cast<QWidget *>(m_serialCombo), static_cast<QWidget *>(m_baudrateCombo),
                            static_cast<QWidget *>(m_databitsCombo), static_cast<QWidget *>(m_parityCombo),
                            static_cast<QWidget *>(m_stopbitsCombo), static_cast<QWidget *>(m_autoNameCheckBox)})
        widget->setEnabled(!busy);
    // The end of a test enables the button again only if a device is selected; the list may have
    // changed meanwhile.
    m_checkButton->setEnabled(!busy && !m_serialCombo->currentText().isEmpty());
}

void RTUPortEditor::retranslate()
{
    const QStringList labels{tr("Serial device:"), tr("Baudrate:"), tr("Databits:"), tr("Parity:"), tr("Stopbits:")};
    for (int row = 0; row < labels.size(); ++row) {
        // The labels are not kept as members, so they are reached through the form. A text added
        // to the list needs a row in the form, since itemAt returns null for a row that does not
        // exist.
        if (auto *label = qobject_cast<QLabel *>(m_form->itemAt(row, QFormLayout::LabelRole)->widget()))
            label->setText(labels.at(row));
    }
    m_parityCombo->setItemText(0, tr("none"));
    m_parityCombo->setItemText(1, tr("even"));
    m_parityCombo->setItemText(2, tr("odd"));
    m_checkButton->setText(tr("Check"));
    m_autoNameCheckBox->setText(tr("Change port name when changing parameters"));
}

void RTUPortEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    IServerItemEditor::changeEvent(event);
}
