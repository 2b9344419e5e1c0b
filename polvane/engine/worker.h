#pragma once

#include "blockread.h"
#include "processingtimewindow.h"
#include "request.h"

#include "modbus/exchangeinterrupt.h"

#include <QElapsedTimer>
#include <QList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

// A port's request executor: a thread of its own with a bounded priority queue of
// requests, run one at a time so that the exchanges on one link never overlap.
//
// Threads: addRequest() and clearQueue() are called in the port thread, execute()
// runs in the worker thread, the counters are read by the user-interface thread.
// The queue lock is never held while a request executes; the queue lock may be held
// while the statistics lock is taken, never the reverse.
class ValueBatch;

class Worker : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Worker)

public:
    static constexpr int QueueLimit = 10000;

    explicit Worker(QObject *parent = nullptr);
    // Ends the thread (cutting short a request being executed) and frees what is queued.
    ~Worker() override;

    // Offers a request; the worker owns it from now on, queued or dropped. Higher
    // priorities run first, equal priorities in the order they were offered. A read
    // of a tag whose read is still queued is dropped: the queued one serves both.
    void addRequest(Request *request);
    // Drops everything queued.
    void clearQueue();
    int queueLength() const;

    // A copy of what one queued request says.
    struct QueuedRequest
    {
        Request::RequestType type = Request::Read;
        Tag *tag = nullptr;
        QVariant value;
        int priority = 0;
    };
    // What is queued, in the order the queue hands it out: for inspection while
    // nothing takes requests (a worker not started, or stopped).
    QList<QueuedRequest> queuedRequests() const;

    quint64 scheduledCount() const;
    quint64 processedCount() const;
    quint64 failedCount() const;
    quint64 droppedCount() const;
    quint64 minProcessingTime() const;
    quint64 maxProcessingTime() const;
    quint64 averageProcessingTime() const;

public slots:
    // Ends the processing loop and frees what is queued. An exchange under way is cut
    // short (exchangeinterrupt.h): it changes nothing and counts as dropped, so that a
    // stop never waits for a time-out or the guard after one.
    void stop();
    // Ends the processing loop, cutting short an exchange under way as stop() does,
    // leaving what is queued where it is (stop() or the destruction drops it).
    void finish();
    // The processing loop: the thread's whole life.
    void execute();

signals:
    // After every executed request, successful or not.
    void requestProcessed();
    // The queue has just become empty: the worker took the last request (it is
    // executing it now) or clearQueue() dropped what was there. Emitted only while
    // something listens; the scheduler refills its period-0 tags on it.
    void queueDrained();

protected:
    void run() override;

private:
    struct LowerPriority
    {
        bool operator()(const Request *a, const Request *b) const;
    };
    using Queue = std::priority_queue<Request *, std::deque<Request *>, LowerPriority>;

    // Runs a request, or answers it at once when its device is set aside; keeps the
    // device's set-aside state from the outcome. Worker thread.
    bool runRequest(Request *request, ValueBatch &values);

    // Takes every queued request out; caller holds the queue lock.
    std::vector<Request *> takeAllLocked();
    // The reads that join `first` (a read just taken) in one exchange, taken out of
    // the queue: the same device and function, the priority of `first`, and none
    // behind a write or a request of another priority. Caller holds the queue lock.
    std::vector<Request *> takeBlockLocked(Request *first, BlockRead::Span *block,
                                           const BlockRead::Limits &limits);
    // Runs one request, counts it and frees it. Worker thread.
    void processOne(Request *request, ValueBatch &values);

    Queue m_queue;
    mutable std::mutex m_queueLock;
    std::condition_variable m_wakeup;
    int m_wakeups = 0; // released once per offered request and once by stop()
    quint64 m_nextSequence = 0; // guarded by the queue lock
    // The tags with a read in the queue: a tag is read once however often it is due
    // while it waits. Guarded by the queue lock.
    std::unordered_set<const Tag *> m_queuedReads;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_ended{false};
    // Triggered by stop() and finish(); watched by the processing loop's exchanges.
    ExchangeInterrupt m_interrupt;

    mutable std::shared_mutex m_statsLock;
    quint64 m_scheduledCount = 0;
    quint64 m_processedCount = 0;
    quint64 m_failedCount = 0;
    quint64 m_droppedCount = 0;
    ProcessingTimeWindow m_window;
    QElapsedTimer m_clock; // the time devices are set aside by
};
