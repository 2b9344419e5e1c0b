#pragma once

#include "config/tag.h"

#include <QByteArray>

#include <set>
#include <vector>

class Device;

// Reads of adjacent tags of one device served by one exchange.
//
// The worker forms a block from the read it takes and the reads waiting behind it,
// then runs every tag's own read with the block set as the thread's block source: the
// first read makes the exchange, each read takes its slice and sets its tag's state,
// value, time and lines as a read alone would. A block the device refuses (an illegal
// address or value, or no answer) leaves every tag to its own exchange; what the tags
// then met teaches the device's limits. Used in the worker thread only.
class BlockRead : public Tag::BlockSource
{
public:
    // Where a tag's read lies on the wire. function is the one the exchange uses:
    // 1 or 2 for a bit, 3 or 4 for registers.
    struct Span
    {
        int function = 0;
        int address = 0;
        int count = 0;
        int end() const { return address + count; }
    };
    // False when the tag is never read with others: not readable, an address that is
    // none, no device, or a device that reads alone.
    static bool spanOf(const Tag *tag, Span *span);

    // What a block may hold on a device: the size in the function's units, the
    // units no tag asked for that may join two tags, the addresses it must not cross.
    struct Limits
    {
        int size = 1;
        int gap = 0;
        std::set<int> boundaries;
        bool crossed(int begin, int end) const;
    };
    static Limits limitsOf(Device *device, int function);

    // Grows `block` (the first span's) by the spans that fit, in the order given;
    // returns the indexes of the spans taken.
    static std::vector<size_t> grow(Span &block, const std::vector<Span> &spans, const Limits &limits);

    BlockRead(Device *device, const Span &block);

    bool holds(const Tag *tag) const override;
    int read(const Tag *tag, QByteArray &raw, int &error) override;

    // After every tag has been read: a refused block teaches the device where to
    // split, from the tags' states; an answered one how large a block it takes.
    void learn(const std::vector<Tag *> &tags) const;

private:
    enum class Stage { Pending, Shared, Alone };

    Device *m_device = nullptr;
    Span m_block;
    Stage m_stage = Stage::Pending;
    bool m_refused = false;
    // The first tag read alone: when it meets no answer either, the device is silent
    // and the others share that outcome instead of each waiting for it again.
    const Tag *m_firstAlone = nullptr;
    int m_code = 0;
    int m_error = 0;
    QByteArray m_raw;
};
