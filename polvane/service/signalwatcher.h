#pragma once

#include <QtCore/QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into signals of this object, in the thread that made
// it (the main thread). The handler only writes the signal's number into a pipe, which
// is all a handler may safely do; the read end is watched by the event loop. One
// instance per process: a second one refuses to install (isValid() is false).
class SignalWatcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignalWatcher)

public:
    explicit SignalWatcher(QObject *parent = nullptr);
    // Puts the previous handlers back and closes the pipe.
    ~SignalWatcher() override;

    // False when the pipe or a handler could not be set up (or another watcher exists).
    bool isValid() const { return m_valid; }

signals:
    // SIGTERM or SIGINT: the process is asked to end.
    void terminateRequested(int signalNumber);
    // SIGHUP: the configuration is to be read again.
    void reloadRequested();

private slots:
    void readPipe();

private:
    bool m_valid = false;
    QSocketNotifier *m_notifier = nullptr;
};
