#pragma once

#include "base/iserveritemeditor.h"

class QPlainTextEdit;

// The page of the tree's root: the user manual.
class DummyEditor : public IServerItemEditor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DummyEditor)

public:
    explicit DummyEditor(QWidget *parent = nullptr);
    ~DummyEditor() override;

    // The root has nothing to edit.
    void setItem(ServerItem *item) override;
    // Shows the text file (UTF-8) from its first line, or a line saying it is missing.
    void loadHelp(const QString &path);
    QString helpText() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    QPlainTextEdit *m_view = nullptr;
    QString m_path;
    bool m_missing = false;
};
