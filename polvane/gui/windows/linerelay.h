#pragma once

#include <QMutex>
#include <QObject>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <atomic>

// Carries text lines from any thread to the user-interface thread in bursts: push()
// is called in the thread that makes the line (connect it with a direct
// connection), and the receiving thread gets every line gathered since the last
// delivery in one lines() signal, instead of one queued call per line, and at most
// once per interval() (a line after a quiet spell goes out on the next turn of the
// receiver's loop). At most limit() lines wait, the newest ones, so a flood cannot
// grow the memory.
class LineRelay : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LineRelay)

public:
    explicit LineRelay(QObject *parent = nullptr);
    ~LineRelay() override;

    int limit() const;
    // Lines pushed since construction, delivered or dropped.
    quint64 pushedCount() const { return m_pushed.load(std::memory_order_relaxed); }
    void setLimit(int limit);
    // The shortest time between two deliveries, in milliseconds (receiving thread).
    int interval() const { return m_interval; }
    void setInterval(int ms) { m_interval = qMax(0, ms); }

public slots:
    // Thread-safe.
    void push(const QString &line);
    // Hands the gathered lines on now (in this object's thread).
    void deliver();

signals:
    void lines(const QStringList &lines);

private slots:
    void arm();

private:
    static constexpr int DefaultInterval = 50;

    mutable QMutex m_lock;
    QStringList m_waiting; // guarded by m_lock
    int m_limit = 1000;    // guarded by m_lock
    bool m_posted = false; // guarded by m_lock
    std::atomic<quint64> m_pushed{0};
    // Receiving thread only.
    QTimer m_timer;
    QElapsedTimer m_sinceDelivery;
    int m_interval = DefaultInterval;
};
