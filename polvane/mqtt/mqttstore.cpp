/*
 * Hands samples and write answers from the polling threads to the client thread under one mutex.
 * Each tag has a slot with its latest sample, and m_pending lists the slots waiting to be sent, in
 * the order they became due. A slot's pending flag keeps it in that list at most once until take()
 * picks it up.
 */
#include "mqttstore.h"

// A negative count becomes zero before the cast, which would otherwise turn it into a huge size.
MqttStore::MqttStore(int tags)
    : m_slots(size_t(tags > 0 ? tags : 0))
{
    m_pending.reserve(m_slots.size());
}

// The caller must hold m_mutex, which is not recursive, and pass a valid index. A slot already
// waiting keeps its place in the list.
void MqttStore::markPending(int index)
{
    Slot &slot = m_slots[size_t(index)];
    if (!slot.pending) {
        slot.pending = true;
        m_pending.push_back(index);
    }
}

void MqttStore::offer(int index, const QVariant &value, int quality, qint64 msecs)
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return;
    // The copy is made before the lock, and after the swap it holds the old value, which is
    // destroyed once the lock is released. The forced flag is left alone, so a newer value does
    // not undo a republish.
    QVariant copy = value;
    const std::lock_guard<std::mutex> guard(m_mutex);
    Slot &slot = m_slots[size_t(index)];
    slot.sample.value.swap(copy);
    slot.sample.quality = quality;
    slot.sample.msecs = msecs;
    slot.has = true;
    markPending(index);
}

void MqttStore::offerQuality(int index, const QVariant &value, int quality, qint64 msecs)
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return;
    QVariant copy = value;
    const std::lock_guard<std::mutex> guard(m_mutex);
    Slot &slot = m_slots[size_t(index)];
    if (slot.has && slot.sample.quality == quality)
        return;
    slot.sample.value.swap(copy);
    slot.sample.quality = quality;
    slot.sample.msecs = msecs;
    slot.has = true;
    markPending(index);
}

void MqttStore::postResult(const QByteArray &topic, const QByteArray &payload)
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_results.size() >= MaxResults)
        m_results.pop_front();
    m_results.emplace_back(topic, payload);
}

void MqttStore::republishAll()
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        // A slot without a sample would send an empty value.
        if (!m_slots[i].has)
            continue;
        m_slots[i].sample.forced = true;
        markPending(int(i));
    }
}

// Appends to batch without clearing it, and max counts samples already in there. Answers are not
// limited by max.
void MqttStore::take(Batch *batch, size_t max)
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    while (m_pendingHead < m_pending.size() && batch->samples.size() < max) {
        Slot &slot = m_slots[size_t(m_pending[m_pendingHead])];
        batch->samples.emplace_back(m_pending[m_pendingHead], slot.sample);
        slot.sample.forced = false;
        slot.pending = false;
        ++m_pendingHead;
    }
    // Taken entries go once they are half the list, so that it never holds more than
    // twice the number of tags however the offers and the takes interleave.
    if (m_pendingHead * 2 >= m_pending.size()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(m_pendingHead));
        m_pendingHead = 0;
    }
    while (!m_results.empty()) {
        batch->results.push_back(std::move(m_results.front()));
        m_results.pop_front();
    }
}

bool MqttStore::hasWork() const
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_pendingHead < m_pending.size() || !m_results.empty();
}
