/*
 * Passes lines between threads. push() stores a line under the mutex and posts arm() to the
 * receiving thread; arm() delivers at once or starts the timer for the rest of the interval, and
 * deliver() empties the list and emits it. m_posted stays true until that delivery, so further
 * pushes only add to the list.
 */
#include "linerelay.h"

#include <utility>

LineRelay::LineRelay(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LineRelay::deliver);
}

LineRelay::~LineRelay() = default;

int LineRelay::limit() const
{
    QMutexLocker locker(&m_lock);
    return m_limit;
}

void LineRelay::setLimit(int limit)
{
    if (limit < 1)
        return;
    QMutexLocker locker(&m_lock);
    m_limit = limit;
    if (m_waiting.size() > m_limit)
        m_waiting.erase(m_waiting.begin(), m_waiting.end() - m_limit);
}

void LineRelay::push(const QString &line)
{
    m_pushed.fetch_add(1, std::memory_order_relaxed);
    bool post = false;
    {
        QMutexLocker locker(&m_lock);
        m_waiting.append(line);
        if (m_waiting.size() > m_limit)
            m_waiting.removeFirst();
        post = !std::exchange(m_posted, true);
    }
    // One delivery is on its way per burst.
    if (post)
        QMetaObject::invokeMethod(this, &LineRelay::arm, Qt::QueuedConnection);
}

void LineRelay::arm()
{
    // With an interval of 50 ms and the last delivery 20 ms ago, 30 ms remain; before the first
    // delivery there is no wait.
    const qint64 wait = m_sinceDelivery.isValid() ? m_interval - m_sinceDelivery.elapsed() : 0;
    if (wait <= 0)
        deliver();
    else if (!m_timer.isActive())
        m_timer.start(int(wait));
}

void LineRelay::deliver()
{
    m_timer.stop();
    m_sinceDelivery.start();
    QStringList taken;
    {
        QMutexLocker locker(&m_lock);
        // The list is taken under the lock but emitted after its release, so a connected slot may
        // call push() without deadlock.
        taken.swap(m_waiting);
        m_posted = false;
    }
    if (!taken.isEmpty())
        emit lines(taken);
}
