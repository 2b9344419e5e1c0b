#include "signalexit.h"

#include "mainwindow.h"

#include "app/runtime.h"
#include "base/dialogs.h"
#include "document/documentcontroller.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>

#include <csignal>

namespace {

// The seam's answers while the program ends: each question gets its escape button
// (the answer of a box closed unanswered), each file dialog no name, no box shows.
class UnattendedDialogs : public Dialogs
{
public:
    QMessageBox::StandardButton question(QWidget *, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton,
                                         QMessageBox::Icon) override
    {
        PV_INFO(QStringLiteral("ending, not asked: %1: %2").arg(title, text));
        for (const QMessageBox::StandardButton escape : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close,
                                                         QMessageBox::Abort}) {
            if (buttons.testFlag(escape))
                return escape;
        }
        return QMessageBox::NoButton;
    }
    void information(QWidget *, const QString &, const QString &) override {}
    void warning(QWidget *, const QString &, const QString &) override {}
    void critical(QWidget *, const QString &, const QString &) override {}
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString existingDirectory(QWidget *, const QString &, const QString &) override { return {}; }
};

} // namespace

SignalExit::SignalExit(MainWindow *window)
    : QObject(window)
    , m_window(window)
{
}

SignalExit::~SignalExit()
{
    if (m_unattended && Dialogs::instance() == m_unattended.get())
        Dialogs::install(m_previousDialogs);
}

QString SignalExit::signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void SignalExit::end(int signalNumber)
{
    if (m_ending) {
        PV_INFO(QStringLiteral("%1 while ending: the program is ending already").arg(signalName(signalNumber)));
        return;
    }
    m_ending = true;
    m_signal = signalNumber;
    PV_WARN(QStringLiteral("stopped by %1: polling and the client interfaces end, nothing is asked")
                .arg(signalName(signalNumber)));
    m_previousDialogs = Dialogs::instance();
    m_unattended = std::make_unique<UnattendedDialogs>();
    Dialogs::install(m_unattended.get());
    dismissOpenDialogs();
    // After the modal loop of a dismissed question has returned to its caller.
    QTimer::singleShot(0, this, &SignalExit::finish);
}

// A question's modal loop would hold the end until somebody answers: it is given a
// press of Escape, which hands its caller the escape button (Cancel, No). A dialog
// opened with open() goes the same way.
void SignalExit::dismissOpenDialogs()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (!dialog || !dialog->isVisible())
            continue;
        // A question box clicks its escape button; a box without one ignores the key,
        // and rejecting it still ends its loop.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &escape);
        if (dialog->isVisible())
            dialog->reject();
    }
}

void SignalExit::finish()
{
    if (!m_window) {
        emit ended();
        return;
    }
    DocumentController *document = m_window->document();
    if (document && document->isModified()) {
        const QString file = AppSettings::instance()->currentConfigFile();
        PV_WARN(QStringLiteral("stopped by %1: the unsaved changes of the configuration were not saved (%2 is as "
                               "it was)")
                    .arg(signalName(m_signal), file.isEmpty() ? QStringLiteral("untitled") : file));
        document->discardChanges();
    }
    // Stopping from the window would ask whether OPC clients may be let go; the
    // system has decided that already.
    if (Runtime *runtime = m_window->runtime(); runtime && runtime->isRunning())
        runtime->start(false);
    if (!m_window->close())
        PV_WARN(QStringLiteral("the window refused to close; ending anyway"));
    emit ended();
}
