#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The window that shows the user's manual. A top-level window of its own; Close
// only hides it.
class HelpViewer : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpViewer)

public:
    explicit HelpViewer(QWidget *parent = nullptr);
    ~HelpViewer() override;

    // Shows a UTF-8 text file (a resource path works too); a file that cannot be
    // opened shows a line saying so.
    void openHelpFile(const QString &path);
    QString text() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QPlainTextEdit *m_view = nullptr;
    QPushButton *m_closeButton = nullptr;
    bool m_openFailed = false;
};
