/*
 * Shows a text file read-only in a plain text view. loadHelp appends the file line by line and
 * remembers its path and whether opening failed. A language change uses these two to write the
 * failure line again in the new language, while a text that was loaded stays as it is.
 */
#include "dummyeditor.h"

#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextStream>
#include <QVBoxLayout>

DummyEditor::DummyEditor(QWidget *parent)
    : IServerItemEditor(parent)
    , m_view(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("DummyEditor"));
    m_view->setObjectName(QStringLiteral("helpView"));
    m_view->setReadOnly(true);
    m_view->setAccessibleName(tr("Manual"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

DummyEditor::~DummyEditor() = default;

void DummyEditor::setItem(ServerItem *)
{
}

void DummyEditor::loadHelp(const QString &path)
{
    m_path = path;
    m_view->clear();
    QFile file(path);
    m_missing = !file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (m_missing) {
        m_view->appendPlainText(tr("Can't open help file"));
    } else {
        // The manual is ours and kept in UTF-8.
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::Utf8);
        QString line;
        while (stream.readLineInto(&line))
            m_view->appendPlainText(line);
    }
    // Appending can leave the view scrolled towards the end of the text, so the cursor goes back
    // to the start and the view follows it.
    m_view->moveCursor(QTextCursor::Start);
    m_view->ensureCursorVisible();
}

QString DummyEditor::helpText() const
{
    return m_view->toPlainText();
}

void DummyEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_view->setAccessibleName(tr("Manual"));
        if (m_missing)
            loadHelp(m_path);
    }
    IServerItemEditor::changeEvent(event);
}
