#include "linerelay.h"

#include <utility>

LineRelay::LineRelay(QObject *parent)
    : QObject(parent)
{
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
        QMetaObject::invokeMethod(this, &LineRelay::deliver, Qt::QueuedConnection);
}

void LineRelay::deliver()
{
    QStringList taken;
    {
        QMutexLocker locker(&m_lock);
        taken.swap(m_waiting);
        m_posted = false;
    }
    if (!taken.isEmpty())
        emit lines(taken);
}
