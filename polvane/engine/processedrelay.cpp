#include "processedrelay.h"

ProcessedRelay::ProcessedRelay(QObject *parent)
    : QObject(parent)
{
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
        QMetaObject::invokeMethod(this, &ProcessedRelay::deliver, Qt::QueuedConnection);
}

void ProcessedRelay::deliver()
{
    m_posted.store(false, std::memory_order_release);
    const quint64 count = m_pending.exchange(0, std::memory_order_acq_rel);
    if (count > 0)
        emit processed(count);
}
