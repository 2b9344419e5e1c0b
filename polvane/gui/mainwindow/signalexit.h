#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class Dialogs;
class MainWindow;

// Ends the window program when the system asks it to (SIGTERM, SIGINT or SIGHUP: a
// desktop session ending, a kill, a container stop), through the window's own close,
// without asking anything: nobody may be at the screen.
//
// Polling and the client interfaces stop as on File > Exit, then ended() lets the
// entry leave the event loop with status 0. Unsaved configuration changes are not
// written into the user's file (the user never chose to save them); the log says so.
// A question or file dialog open at that moment is dismissed as if the user had
// pressed Escape, and every later one is answered so, at once, so that no modal loop
// holds the end. Further signals while ending are only logged.
class SignalExit : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignalExit)

public:
    explicit SignalExit(MainWindow *window);
    // Gives the questions back to the dialogs that answered them before.
    ~SignalExit() override;

    bool isEnding() const { return m_ending; }

    // The name the log gives the signal: "SIGTERM", or "signal 10".
    static QString signalName(int signalNumber);

signals:
    // The window has closed (or refused to): the process may leave its event loop,
    // with status 0 (the entry connects this to the application's exit).
    void ended();

public slots:
    // Called in the main thread (the signal watcher's), once per signal received.
    void end(int signalNumber);

private:
    void dismissOpenDialogs();
    void finish();

    QPointer<MainWindow> m_window;
    bool m_ending = false;
    int m_signal = 0;
    std::unique_ptr<Dialogs> m_unattended;
    Dialogs *m_previousDialogs = nullptr;
};
