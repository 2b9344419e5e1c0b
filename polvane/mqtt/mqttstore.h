#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QVariant>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// Where the polling threads leave what the publisher sends: the latest sample of each
// tag (a newer one replaces an older one not yet sent) and the answers to writes. Its
// size is fixed by the number of tags, so a broker that is down or slow costs memory for
// one sample per tag and nothing else; offering never waits for anything but the short
// lock the client thread takes to pick up its batch.
class MqttStore
{
public:
    struct Sample
    {
        QVariant value;
        int quality = 0;
        qint64 msecs = 0;
        // Sent even when it equals what was sent last (republished after a reconnect).
        bool forced = false;
    };
    struct Batch
    {
        std::vector<std::pair<int, Sample>> samples;
        std::vector<std::pair<QByteArray, QByteArray>> results;
        void clear()
        {
            samples.clear();
            results.clear();
        }
    };

    // At most this many write answers wait; older ones give way.
    static constexpr size_t MaxResults = 4096;

    explicit MqttStore(int tags);
    MqttStore(const MqttStore &) = delete;
    MqttStore &operator=(const MqttStore &) = delete;

    int size() const { return int(m_slots.size()); }

    // Any thread. A new value of tag index, with the quality it came with.
    void offer(int index, const QVariant &value, int quality, qint64 msecs);
    // Any thread. The tag's quality changed (value is the tag's value now): offered only
    // when the quality differs from that of the latest sample.
    void offerQuality(int index, const QVariant &value, int quality, qint64 msecs);
    // Any thread. An answer to publish once.
    void postResult(const QByteArray &topic, const QByteArray &payload);
    // Every tag that has had a sample is sent again, changed or not.
    void republishAll();

    // Client thread: moves up to max samples, and every waiting answer, into batch.
    void take(Batch *batch, size_t max);
    bool hasWork() const;

private:
    struct Slot
    {
        Sample sample;
        bool has = false;
        bool pending = false;
    };
    void markPending(int index);

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::vector<int> m_pending;
    size_t m_pendingHead = 0;
    std::deque<std::pair<QByteArray, QByteArray>> m_results;
};
