#pragma once

#include "config/tag.h"

#include <QElapsedTimer>
#include <QVariant>

#include <utility>
#include <vector>

// The values a worker's reads give, held for a few milliseconds and then emitted
// together as the tags' valueChanged(), in the worker's thread: on a fast link the
// receivers' threads (the user-interface thread above all) are woken once per batch
// instead of once per read. A slow link, whose exchanges each take longer than the
// hold time, announces every value right after its read, as before.
//
// Lives in one thread: the worker sets it as its thread's value sink (Tag) for the
// time of its loop, and flushes it before it waits for work and when the loop ends.
class ValueBatch : public Tag::ValueSink
{
public:
    // The longest a value waits for its announcement, counted from the first value
    // of a batch (the batch is flushed after the read that finds it due).
    static constexpr qint64 HoldTimeMs = 5;
    // More values than this are never held: the batch is due then, whatever its age.
    static constexpr size_t Capacity = 1024;

    ValueBatch();
    ~ValueBatch() override;
    ValueBatch(const ValueBatch &) = delete;
    ValueBatch &operator=(const ValueBatch &) = delete;

    void hold(Tag *tag, const QVariant &value) override;
    void flush() override;

    bool isEmpty() const { return m_held.empty(); }
    size_t size() const { return m_held.size(); }
    // Held long enough (or full) to be announced now.
    bool isDue() const;

private:
    std::vector<std::pair<Tag *, QVariant>> m_held;
    std::vector<std::pair<Tag *, QVariant>> m_emitting;
    QElapsedTimer m_age; // since the first held value
};
