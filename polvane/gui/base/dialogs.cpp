/*
 * Forwards each dialog request to Qt's static message box and file dialog functions, and holds the
 * one pointer that decides which Dialogs object the program talks to. Callers fetch the object
 * through instance() at each use, so an install() takes effect from the next request on.
 */
#include "dialogs.h"

#include <QFileDialog>

namespace {

// Not owned: whoever installs an object must install nullptr or another one before destroying it.
Dialogs *installedDialogs = nullptr;

} // namespace

Dialogs *Dialogs::instance()
{
    // Built on the first call and kept until the program ends, so the fallback needs no set-up.
    static WidgetDialogs real;
    return installedDialogs ? installedDialogs : &real;
}

void Dialogs::install(Dialogs *dialogs)
{
    installedDialogs = dialogs;
}

QMessageBox::StandardButton WidgetDialogs::question(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton,
                                                    QMessageBox::Icon icon)
{
    // Only the Warning icon selects another box; any other icon value gives the plain question
    // box. Buttons and default are the same for both.
    if (icon == QMessageBox::Warning)
        return QMessageBox::warning(parent, title, text, buttons, defaultButton);
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

void WidgetDialogs::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

void WidgetDialogs::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

void WidgetDialogs::critical(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text);
}

QString WidgetDialogs::openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString WidgetDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString WidgetDialogs::existingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}
