#include "valuebatch.h"

ValueBatch::ValueBatch()
{
    m_held.reserve(Capacity);
    m_emitting.reserve(Capacity);
}

ValueBatch::~ValueBatch() = default;

void ValueBatch::hold(Tag *tag, const QVariant &value)
{
    if (!tag)
        return;
    if (m_held.empty())
        m_age.start();
    m_held.emplace_back(tag, value);
}

bool ValueBatch::isDue() const
{
    return !m_held.empty() && (m_held.size() >= Capacity || m_age.elapsed() >= HoldTimeMs);
}

void ValueBatch::flush()
{
    if (m_held.empty())
        return;
    // Taken out first, so that the batch can take values again while they go out
    // (a receiver reached directly may read a tag). The two buffers keep their room.
    m_emitting.swap(m_held);
    for (const auto &entry : m_emitting)
        emit entry.first->valueChanged(entry.second);
    m_emitting.clear();
}
