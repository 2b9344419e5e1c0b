/*
 * Edits what serial and TCP ports have in common and stacks the two link pages below it. setItem
 * copies the port into the widgets with their signals blocked; after that the slots write each
 * edit to the port and emit changed. Changes made in a link page pass through subPageChanged,
 * which also reads the name again. All three pages follow the same task once setLiveTask is
 * called, so a test started in one of them disables the fields of all.
 */
#include "porteditor.h"

#include "ipporteditor.h"
#include "livetest.h"
#include "rtuporteditor.h"

#include "config/port.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The range 0 to 0 makes Qt show a moving bar without a percentage, as the length of a request is
// not known beforehand.
QProgressBar *makeBusyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busyBar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(12);
    bar->hide();
    return bar;
}

} // namespace

PortEditor::PortEditor(QWidget *parent)
    : IServerItemEditor(parent)
    , m_liveTest(new LiveTest(this))
{
    setObjectName(QStringLiteral("PortEditor"));
    m_content = new QWidget(this);
    m_enabledCheckBox = new QCheckBox(m_content);
    m_enabledCheckBox->setObjectName(QStringLiteral("enabledCheckBox"));
    m_nameLabel = new QLabel(m_content);
    m_nameEdit = new QLineEdit(m_content);
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_nameLabel->setBuddy(m_nameEdit);
    m_typeLabel = new QLabel(m_content);
    m_typeCombo = new QComboBox(m_content);
    m_typeCombo->setObjectName(QStringLiteral("typeCombo"));
    // The item data carries the port type, which the slot and setItem use. The texts are empty
    // until retranslate sets them by position, so the order here (serial 0, TCP 1) must match the
    // order there.
    m_typeCombo->addItem(QString(), int(Port::ModbusRtu));
    m_typeCombo->addItem(QString(), int(Port::ModbusTcp));
    m_typeLabel->setBuddy(m_typeCombo);

    m_pages = new QStackedWidget(m_content);
    m_pages->setObjectName(QStringLiteral("linkPages"));
    m_rtuPage = new RTUPortEditor(m_pages);
    m_ipPage = new IPPortEditor(m_pages);
    m_pages->addWidget(m_rtuPage);
    m_pages->addWidget(m_ipPage);
    m_pages->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    showLinkPage(Port::ModbusRtu);

    m_timeoutsGroup = new QGroupBox(m_content);
    m_responseLabel = new QLabel(m_timeoutsGroup);
    m_responseSpin = new QSpinBox(m_timeoutsGroup);
    m_responseSpin->setObjectName(QStringLiteral("responseTimeoutSpin"));
    m_responseSpin->setRange(0, 999999);
    m_responseLabel->setBuddy(m_responseSpin);
    m_byteLabel = new QLabel(m_timeoutsGroup);
    m_byteSpin = new QSpinBox(m_timeoutsGroup);
    m_byteSpin->setObjectName(QStringLiteral("byteTimeoutSpin"));
    m_byteSpin->setRange(0, 9999999);
    m_byteLabel->setBuddy(m_byteSpin);
    auto *timeouts = new QFormLayout(m_timeoutsGroup);
    timeouts->addRow(m_responseLabel, m_responseSpin);
    timeouts->addRow(m_byteLabel, m_byteSpin);

    auto *form = new QFormLayout;
    form->addRow(m_nameLabel, m_nameEdit);
    form->addRow(m_typeLabel, m_typeCombo);
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(m_enabledCheckBox);
    contentLayout->addLayout(form);
    contentLayout->addWidget(m_pages);
    contentLayout->addWidget(m_timeoutsGroup);
    contentLayout->addStretch();

    // The bar lies outside m_content, below it, and so stays at the bottom of the page.
    m_busyBar = makeBusyBar(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_content, 1);
    layout->addWidget(m_busyBar);

    setTabOrder(m_enabledCheckBox, m_nameEdit);
    setTabOrder(m_nameEdit, m_typeCombo);

    // Needs all the widgets made above, since it sets a text on them without testing the pointers.
    retranslate();
    connect(m_rtuPage, &IServerItemEditor::changed, this, &PortEditor::subPageChanged);
    connect(m_ipPage, &IServerItemEditor::changed, this, &PortEditor::subPageChanged);
    connect(m_liveTest, &LiveTest::busyChanged, this, &PortEditor::setBusy);
    // The search for object names covers the link pages' children too. A slot added here for a
    // name used there, such as checkButton, would be connected to a child of a link page.
    QMetaObject::connectSlotsByName(this);
}

PortEditor::~PortEditor() = default;

void PortEditor::setLiveTask(BackgroundTask *task)
{
    m_liveTest->setTask(task);
    m_rtuPage->setLiveTask(task);
    m_ipPage->setLiveTask(task);
}

void PortEditor::setItem(ServerItem *item)
{
    auto *port = qobject_cast<Port *>(item);
    if (!port)
        return;
    m_port = port;
    {
        // m_port is already the new port, so without the blockers filling the widgets would run
        // the slots. The type slot, for one, writes and emits changed without comparing, and
        // merely showing a port would count as an edit.
        const QSignalBlocker blockType(m_typeCombo);
        const QSignalBlocker blockEnabled(m_enabledCheckBox);
        const QSignalBlocker blockResponse(m_responseSpin);
        const QSignalBlocker blockByte(m_byteSpin);
        m_typeCombo->setCurrentIndex(m_typeCombo->findData(port->portType()));
        m_enabledCheckBox->setChecked(port->isEnabled());
        m_responseSpin->setValue(port->responseTimeout());
        m_byteSpin->setValue(port->byteTimeout());
    }
    showName();
    // Both link pages get the port, the hidden one too, so that a later change of type shows a
    // page that is already filled.
    m_rtuPage->setItem(port);
    m_ipPage->setItem(port);
    showLinkPage(port->portType());
}

void PortEditor::showLinkPage(int portType)
{
    QWidget *shown = portType == Port::ModbusTcp ? static_cast<QWidget *>(m_ipPage) : static_cast<QWidget *>(m_rtuPage);
    // The page takes the height of the link page shown, not that of the larger one.
    for (QWidget *page : {static_cast<QWidget *>(m_rtuPage), static_cast<QWidget *>(m_ipPage)}) {
        // The stacked widget takes the largest size hint of its pages, but counts a page with the
        // Ignored policy as zero. The policies therefore have to be set again at each switch,
        // before updateGeometry asks for a new layout.
        page->setSizePolicy(page == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            page == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_pages->setCurrentWidget(shown);
    m_pages->updateGeometry();
}

void PortEditor::showName()
{
    const QSignalBlocker blocker(m_nameEdit);
    m_nameEdit->setText(m_port ? m_port->name() : QString());
}

void PortEditor::on_typeCombo_currentIndexChanged(int index)
{
    // The index is -1 when the combo has no selection, which stands for no port type.
    if (!m_port || index < 0)
        return;
    const int type = m_typeCombo->itemData(index).toInt();
    m_port->setPortType(type);
    showLinkPage(type);
    emit changed();
}

void PortEditor::on_nameEdit_editingFinished()
{
    if (!m_port)
        return;
    // The port gets its new name when editing ends, not at each key, so a half-typed name never
    // reaches it.
    const QString text = m_nameEdit->text();
    QString name = text;
    // An empty name would be saved as such, and a configuration with an unnamed port
    // loses the port with everything under it when it is loaded: a serial port is
    // named from its line, any other keeps its name.
    if (text.isEmpty())
        name = m_port->portType() == Port::ModbusRtu ? RTUPortEditor::automaticName(m_port) : QString();
    // The name is still empty here for a cleared TCP port, or for a serial port without a serial
    // name. Clearing "Line1" on a TCP port thus sets nothing, and the showName at the end puts
    // "Line1" back in the field.
    if (!name.isEmpty() && name != m_port->name()) {
        m_port->setName(name);
        showName();
        emit changed();
        return;
    }
    // Show the name the port really has (kept, or made unique among its siblings).
    showName();
}

void PortEditor::on_enabledCheckBox_toggled(bool on)
{
    if (!m_port)
        return;
    m_port->setEnabled(on, true);
    emit enabled();
    emit changed();
}

void PortEditor::on_responseTimeoutSpin_valueChanged(int value)
{
    // The spin box reports each step of typing: entering 250 after clearing the field gives 2, 25
    // and 250, and each one that differs from the port's value is stored and reported.
    if (!m_port || value == m_port->responseTimeout())
        return;
    m_port->setResponseTimeout(value);
    emit changed();
}

void PortEditor::on_byteTimeoutSpin_valueChanged(int value)
{
    if (!m_port || value == m_port->byteTimeout())
        return;
    m_port->setByteTimeout(value);
    emit changed();
}

// Relays a link page's edit as this page's own. The name is read first, so the field is up to date
// before anyone handles changed.
void PortEditor::subPageChanged()
{
    // The serial page may have named the port from its parameters.
    showName();
    emit changed();
}

// Disabling the group covers both spin boxes. The link pages are left out because they disable
// their own fields through their own handles.
void PortEditor::setBusy(bool busy)
{
    for (QWidget *widget : {static_cast<QWidget *>(m_enabledCheckBox), static_cast<QWidget *>(m_nameEdit),
                            static_cast<QWidget *>(m_typeCombo), static_cast<QWidget *>(m_timeoutsGroup)})
        widget->setEnabled(!busy);
    m_busyBar->setVisible(busy);
}

void PortEditor::retranslate()
{
    m_enabledCheckBox->setText(tr("Enabled"));
    m_nameLabel->setText(tr("Name:"));
    m_typeLabel->setText(tr("Type:"));
    m_typeCombo->setItemText(0, tr("Serial"));
    m_typeCombo->setItemText(1, tr("IP"));
    m_timeoutsGroup->setTitle(tr("Timeouts, ms"));
    m_responseLabel->setText(tr("Response:"));
    m_byteLabel->setText(tr("Byte:"));
    m_busyBar->setToolTip(tr("A request is under way"));
}

// The base class gets the event in either case, after the texts are renewed.
void PortEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    IServerItemEditor::changeEvent(event);
}
