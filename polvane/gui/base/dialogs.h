#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Every question box and file dialog of the window goes through this seam. The
// program uses WidgetDialogs (the toolkit's modal boxes); tests install a
// ScriptedDialogs that answers from a script, so that no flow with a question ever
// waits in a modal loop for a click.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // A question with the given buttons; returns the button chosen (the escape
    // button when the box was closed). A question whose answer may lose work carries
    // the warning icon.
    virtual QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton,
                                                 QMessageBox::Icon icon = QMessageBox::Question) = 0;
    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void critical(QWidget *parent, const QString &title, const QString &text) = 0;

    // File dialogs; an empty name when the user cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) = 0;

    // The seam the window uses; the real dialogs unless a test installed others.
    // The seam does not take ownership of an installed object; installing nullptr
    // goes back to the real dialogs.
    static Dialogs *instance();
    static void install(Dialogs *dialogs);
};

// The toolkit's modal boxes and file dialogs.
class WidgetDialogs : public Dialogs
{
public:
    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton,
                                         QMessageBox::Icon icon = QMessageBox::Question) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    void critical(QWidget *parent, const QString &title, const QString &text) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                         const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                         const QString &filter) override;
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) override;
};
