#pragma once

#include "dialogs.h"

#include <QList>
#include <QStringList>

// Dialogs for tests: each call takes the next scripted answer of its kind and
// records what was asked. A question with no answer left returns its default
// button, a file dialog with no name left is cancelled (an empty name). Installed
// for its lifetime.
class ScriptedDialogs : public Dialogs
{
public:
    struct Asked
    {
        QString kind; // "question", "information", "warning", "critical", "open", "save", "directory"
        QString title;
        QString text;
        // The icon of the box (none for a file dialog).
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    ScriptedDialogs() { Dialogs::install(this); }
    ~ScriptedDialogs() override { Dialogs::install(nullptr); }
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

    void answer(QMessageBox::StandardButton button) { m_answers.append(button); }
    void answerFile(const QString &name) { m_files.append(name); }

    const QList<Asked> &asked() const { return m_asked; }
    int count(const QString &kind) const
    {
        int n = 0;
        for (const Asked &a : m_asked)
            n += a.kind == kind ? 1 : 0;
        return n;
    }
    int pendingAnswers() const { return int(m_answers.size() + m_files.size()); }
    void clear() { m_asked.clear(); m_answers.clear(); m_files.clear(); }

    QMessageBox::StandardButton question(QWidget *, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton defaultButton,
                                         QMessageBox::Icon icon = QMessageBox::Question) override
    {
        m_asked.append({QStringLiteral("question"), title, text, icon});
        return m_answers.isEmpty() ? defaultButton : m_answers.takeFirst();
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        m_asked.append({QStringLiteral("information"), title, text, QMessageBox::Information});
    }
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        m_asked.append({QStringLiteral("warning"), title, text, QMessageBox::Warning});
    }
    void critical(QWidget *, const QString &title, const QString &text) override
    {
        m_asked.append({QStringLiteral("critical"), title, text, QMessageBox::Critical});
    }
    QString openFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        return file(QStringLiteral("open"), caption);
    }
    QString saveFileName(QWidget *, const QString &caption, const QString &, const QString &) override
    {
        return file(QStringLiteral("save"), caption);
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &) override
    {
        return file(QStringLiteral("directory"), caption);
    }

private:
    QString file(const QString &kind, const QString &caption)
    {
        m_asked.append({kind, caption, QString(), QMessageBox::NoIcon});
        return m_files.isEmpty() ? QString() : m_files.takeFirst();
    }

    QList<QMessageBox::StandardButton> m_answers;
    QStringList m_files;
    QList<Asked> m_asked;
};
