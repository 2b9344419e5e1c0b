#pragma once

#include <QObject>
#include <QVariant>

#include <functional>

class QThread;

// Runs one piece of work at a time in a thread of its own and hands its result back
// to the thread that owns the task (the user-interface thread for the property
// pages), so that a test read, a port check or a scan never blocks the window.
// A second start while the work runs is refused.
class BackgroundTask : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackgroundTask)

public:
    explicit BackgroundTask(QObject *parent = nullptr);
    // Waits for running work to end; its result is dropped.
    ~BackgroundTask() override;

    // Starts the work; false (and nothing runs) while earlier work is still running.
    bool start(std::function<QVariant()> work);
    bool isBusy() const { return m_thread != nullptr; }
    // Blocks until the running work has ended and its result was delivered.
    void waitForFinished();

signals:
    void busyChanged(bool busy);
    void finished(const QVariant &result);

private:
    void deliver();

    QThread *m_thread = nullptr;
    QVariant m_result;
};
