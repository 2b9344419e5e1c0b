#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>

// Carries the count of processed requests from the workers to the thread that shows
// statistics, in bursts: add() is called in a worker's thread after each request,
// and the receiving thread gets everything counted since its last turn in one
// processed() signal, instead of one queued call per request. It holds a number, not
// a list, so a flood neither grows the memory nor loses a request. With an interval,
// a delivery waits that long after the first count of a burst, so that the
// receiving thread is woken at most twice per interval, however the requests come.
class ProcessedRelay : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProcessedRelay)

public:
    explicit ProcessedRelay(QObject *parent = nullptr);
    ~ProcessedRelay() override;

    // Thread-safe.
    void add(quint64 count = 1);
    // Counted and not delivered yet.
    quint64 pending() const { return m_pending.load(std::memory_order_acquire); }
    // Milliseconds a delivery waits after the first count (0: the next turn of the
    // loop). Set in this object's thread.
    int interval() const { return m_interval; }
    void setInterval(int ms) { m_interval = qMax(0, ms); }

public slots:
    // Hands what is counted on now (in this object's thread).
    void deliver();

signals:
    void processed(quint64 count);

private:
    // A count has arrived: deliver now or after the interval.
    void schedule();

    QTimer m_timer;
    int m_interval = 0;
    std::atomic<quint64> m_pending{0};
    // Set while a delivery is on its way, so that a burst posts one.
    std::atomic<bool> m_posted{false};
};
