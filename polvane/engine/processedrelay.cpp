#include "processedrelay.h"

ProcessedRelay::ProcessedRelay(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ProcessedRelay::deliver);
}

ProcessedRelay::~ProcessedRelay() = default;

void ProcessedRelay::add(quint64 count)
{
    if (count == 0)
        return;
    m_pending.fetch_add(count, std::memory_order_acq_rel);
    // The flag is cleared by deliver() before it takes the count, so a count added
    // after the take always finds the flag clear and posts the next delivery.
    if (!m_posted.exchange(true, std::memory_order_acq_rel))
        QMetaObject::invokeMethod(this, &ProcessedRelay::schedule, Qt::QueuedConnection);
}

void ProcessedRelay::schedule()
{
    if (m_interval > 0)
        m_timer.start(m_interval);
    else
        deliver();
}

void ProcessedRelay::deliver()
{
    m_timer.stop();
    m_posted.store(false, std::memory_order_release);
    const quint64 count = m_pending.exchange(0, std::memory_order_acq_rel);
    if (count > 0)
        emit processed(count);
}
