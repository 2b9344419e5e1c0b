#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>

// Carries text lines from any thread to the user-interface thread in bursts: push()
// is called in the thread that makes the line (connect it with a direct
// connection), and the receiving thread gets every line gathered since its last
// turn in one lines() signal, instead of one queued call per line. At most limit()
// lines wait, the newest ones, so a flood cannot grow the memory.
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

public slots:
    // Thread-safe.
    void push(const QString &line);
    // Hands the gathered lines on now (in this object's thread).
    void deliver();

signals:
    void lines(const QStringList &lines);

private:
    mutable QMutex m_lock;
    QStringList m_waiting; // guarded by m_lock
    int m_limit = 1000;    // guarded by m_lock
    bool m_posted = false; // guarded by m_lock
    std::atomic<quint64> m_pushed{0};
};
