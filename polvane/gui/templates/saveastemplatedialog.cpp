/*
 * Builds a modal form for the three texts and keeps the OK button in step with the id typed. The
 * caller passes in the forbidden names, the extension and a starting record, runs the dialog and
 * reads the result back with record(). Each of these setters, like each edit of the id, ends in
 * updateOkButton(), which works from the current state alone, so the setters can be called in any
 * order.
 */
#include "saveastemplatedialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

SaveAsTemplateDialog::SaveAsTemplateDialog(QWidget *parent)
    : QDialog(parent)
{
    setupUi();
    updateOkButton();
    // Connects on_idEdit_textChanged() by the object name "idEdit" given in setupUi(): the widgets
    // must exist by now, and renaming the object or the slot alone would silently cut the link.
    QMetaObject::connectSlotsByName(this);
}

SaveAsTemplateDialog::~SaveAsTemplateDialog() = default;

void SaveAsTemplateDialog::setupUi()
{
    setModal(true);
    m_idEdit = new QLineEdit(this);
    m_idEdit->setObjectName(QStringLiteral("idEdit"));
    // The id becomes the file name in the user templates folder: no blanks, and
    // no directory separators that would lead out of it.
    m_idEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[^ /\\\\]*")), m_idEdit));
    m_producerEdit = new QLineEdit(this);
    m_producerEdit->setObjectName(QStringLiteral("producerEdit"));
    m_commentEdit = new QPlainTextEdit(this);
    m_commentEdit->setObjectName(QStringLiteral("commentEdit"));

    m_idLabel = new QLabel(this);
    m_idLabel->setBuddy(m_idEdit);
    m_producerLabel = new QLabel(this);
    m_producerLabel->setBuddy(m_producerEdit);
    m_commentLabel = new QLabel(this);
    m_commentLabel->setBuddy(m_commentEdit);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    // Accepting only closes the dialog with a result; nothing is written to disk here, and the
    // caller fetches the entries through record().
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout;
    form->addRow(m_idLabel, m_idEdit);
    form->addRow(m_producerLabel, m_producerEdit);
    form->addRow(m_commentLabel, m_commentEdit);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_buttons);
    // Comes last because it writes to the labels created above.
    retranslateUi();
}

void SaveAsTemplateDialog::retranslateUi()
{
    setWindowTitle(tr("Save template..."));
    m_idLabel->setText(tr("ID:"));
    m_producerLabel->setText(tr("Producer:"));
    m_commentLabel->setText(tr("Comment:"));
}

void SaveAsTemplateDialog::changeEvent(QEvent *event)
{
    // Only the texts set here need renewing; the button box translates its standard buttons
    // itself.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void SaveAsTemplateDialog::setForbiddenNames(const QStringList &names)
{
    m_forbiddenNames = names;
    updateOkButton();
}

void SaveAsTemplateDialog::setExtension(const QString &extension)
{
    m_extension = extension;
    updateOkButton();
}

void SaveAsTemplateDialog::setRecord(const Record &record)
{
    m_idEdit->setText(record.id);
    m_producerEdit->setText(record.producer);
    m_commentEdit->setPlainText(record.comment);
    updateOkButton();
}

SaveAsTemplateDialog::Record SaveAsTemplateDialog::record() const
{
    return Record{m_idEdit->text(), m_producerEdit->text(), m_commentEdit->toPlainText()};
}

void SaveAsTemplateDialog::on_idEdit_textChanged(const QString &)
{
    updateOkButton();
}

void SaveAsTemplateDialog::updateOkButton()
{
    // The extension is held without its dot: id "pump" and extension "xml" give "pump.xml", and OK
    // is disabled when exactly that name is in the list.
    const QString fileName = m_idEdit->text() + QLatin1Char('.') + m_extension;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_forbiddenNames.contains(fileName));
}
