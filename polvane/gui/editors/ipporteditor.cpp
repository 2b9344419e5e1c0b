/*
 * Edits the TCP address of one port and runs a connection check on it. setItem fills the field
 * from the port, the end of an edit writes it back and emits changed, and the button hands the
 * port to portcheck::start with the page's LiveTest handle. The button's state depends on the
 * port, on whether it is open and on the task being busy, so updateCheckButton works it out again
 * when one of these may have changed.
 */
#include "ipporteditor.h"

#include "livetest.h"
#include "portcheck.h"

#include "config/port.h"
#include "frame/debuglog.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

IPPortEditor::IPPortEditor(QWidget *parent)
    : IServerItemEditor(parent)
    , m_liveTest(new LiveTest(this))
{
    setObjectName(QStringLiteral("IPPortEditor"));
    m_addressLabel = new QLabel(this);
    m_addressEdit = new QLineEdit(this);
    m_addressEdit->setObjectName(QStringLiteral("ipAddressEdit"));
    m_addressLabel->setBuddy(m_addressEdit);
    m_checkButton = new QPushButton(this);
    m_checkButton->setObjectName(QStringLiteral("checkButton"));
    m_checkButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_resultLabel = new QLabel(this);
    m_resultLabel->setObjectName(QStringLiteral("resultLabel"));
    m_resultLabel->setTextFormat(Qt::RichText);
    m_resultLabel->setWordWrap(true);
    m_resultLabel->hide();

    auto *form = new QFormLayout;
    form->addRow(m_addressLabel, m_addressEdit);
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(m_checkButton);
    checkRow->addWidget(m_resultLabel, 1);
    checkRow->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addLayout(checkRow);
    layout->addStretch();

    retranslate();
    connect(m_liveTest, &LiveTest::busyChanged, this, &IPPortEditor::setBusy);
    // Connects the on_ slots by the object names set above, so a child that is renamed without its
    // slot loses the connection. It has to come after the children are made.
    QMetaObject::connectSlotsByName(this);
}

IPPortEditor::~IPPortEditor() = default;

void IPPortEditor::setLiveTask(BackgroundTask *task)
{
    m_liveTest->setTask(task);
}

void IPPortEditor::setItem(ServerItem *item)
{
    auto *port = qobject_cast<Port *>(item);
    if (!port)
        return;
    // The same port shown again (its row was redrawn) keeps its last check's outcome.
    if (port != m_port)
        m_resultLabel->hide();
    m_port = port;
    const QSignalBlocker blocker(m_addressEdit);
    m_addressEdit->setText(port->ipAddress());
    updateCheckButton();
}

void IPPortEditor::updateCheckButton()
{
    m_checkButton->setEnabled(m_port && !m_port->isOpen() && !m_liveTest->isBusy());
}

void IPPortEditor::on_ipAddressEdit_editingFinished()
{
    // The signal also comes when the field loses focus without an edit; the comparison keeps that
    // from marking the configuration as changed.
    if (!m_port || m_addressEdit->text() == m_port->ipAddress())
        return;
    m_port->setIpAddress(m_addressEdit->text());
    emit changed();
}

void IPPortEditor::on_checkButton_clicked()
{
    if (!m_port)
        return;
    // The button may still be enabled from before the port was opened. The check below runs with
    // closeFirst false, which expects a closed port.
    if (m_port->isOpen()) {
        PV_INFO(QStringLiteral("Port %1 already opened").arg(m_port->name()));
        return;
    }
    portcheck::start(m_liveTest, m_port, false, m_resultLabel,
                     {tr("<p style=\"color: green;\">Success</p>"), tr("<p style=\"color: red;\">Failure: %1</p>")},
                     [this] { return m_port.data(); }, [this] { updateCheckButton(); });
}

void IPPortEditor::setBusy(bool busy)
{
    m_addressEdit->setEnabled(!busy);
    updateCheckButton();
}

void IPPortEditor::retranslate()
{
    m_addressLabel->setText(tr("IP Address:"));
    m_checkButton->setText(tr("Check"));
}

void IPPortEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    IServerItemEditor::changeEvent(event);
}
