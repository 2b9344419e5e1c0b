#pragma once

#include <QThread>

#include <atomic>

class Port;
class Scheduler;
class Worker;

// The thread of one running port: its event loop serves the scheduler's timers and
// queued write requests, while the worker, a thread of its own, does the port's
// Modbus I/O.
//
// Created, given its port and destroyed in the user-interface thread. Destroy it
// only after its loop has ended (quit() and wait()): the destruction stops the
// worker, which finishes the request it is executing and drops the rest.
class PortThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PortThread)

public:
    explicit PortThread(QObject *parent = nullptr);
    ~PortThread() override;

    // Adds every active tag of the port to the scheduler. Call before start().
    void setPort(Port *port);
    void setClearQueue(bool on);

    Port *port() const { return m_port; }
    Worker *worker() const { return m_worker; }
    Scheduler *scheduler() const { return m_scheduler; }

    quint64 scheduledCount() const;
    quint64 processedCount() const;
    quint64 droppedCount() const;
    quint64 minProcessingTime() const;
    quint64 averageProcessingTime() const;
    quint64 maxProcessingTime() const;

signals:
    void requestProcessed();

protected:
    void run() override;

private:
    void onStarted();

    Worker *m_worker = nullptr;
    Scheduler *m_scheduler = nullptr;
    Port *m_port = nullptr;
    std::atomic<bool> m_ended{false};
};
