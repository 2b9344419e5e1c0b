/*
 * Plans and carries out one shared read for several tags. spanOf(), limitsOf() and grow() work out
 * the block that the constructor takes; read() then makes the exchange on its first call and cuts
 * each tag's bytes out of the kept reply, or returns -1 to leave a tag to its own exchange.
 * learn() has to come last, since after a refusal it judges the block by the states those reads
 * left in the tags.
 */
#include "blockread.h"

#include "config/device.h"
#include "frame/debuglog.h"
#include "modbus/deviceexchange.h"

#include <algorithm>
#include <cerrno>

namespace {

// Bits are counted sixteen to a register in the device's block settings.
constexpr int BitsPerRegister = 16;
constexpr int MaxRegisters = 125;
constexpr int MaxBits = 2000;

bool isBitFunction(int function)
{
    return function == 1 || function == 2;
}

} // namespace

bool BlockRead::spanOf(const Tag *tag, Span *span)
{
    if (!tag || !Tag::accessAllowsRead(tag->access()) || !tag->hasValidAddress())
        return false;
    const Device *device = tag->device();
    if (!device || !device->blockReads())
        return false;
    if (tag->deviceType() == Tag::DeviceBit) {
        span->function = tag->readFunction() == 1 ? 1 : 2;
        span->count = 1;
    } else {
        span->function = tag->readFunction() == 4 ? 4 : 3;
        span->count = TagCodec::registerCount(tag->deviceType());
    }
    span->address = static_cast<int>(tag->address());
    // The end is exclusive, so a span may reach 0x10000 but not pass it: two registers at 65534
    // fit, at 65535 they do not.
    return span->count > 0 && span->end() <= 0x10000;
}

bool BlockRead::Limits::crossed(int begin, int end) const
{
    // A boundary may touch either end of a range but not lie inside it: with one at 10, the ranges
    // 5 to 10 and 10 to 15 are allowed, 8 to 12 is not.
    const auto next = boundaries.upper_bound(begin);
    return next != boundaries.end() && *next < end;
}

BlockRead::Limits BlockRead::limitsOf(Device *device, int function)
{
    Limits limits;
    const bool bits = isBitFunction(function);
    const int unit = bits ? BitsPerRegister : 1;
    // For bits, a setting of 10 registers allows 160, while 200 would give 3200 and is held to
    // 2000.
    limits.size = qMin(device->maxBlockRegisters() * unit, bits ? MaxBits : MaxRegisters);
    limits.gap = device->maxBlockGap() * unit;
    limits.boundaries = device->blockLimits(function).boundaries;
    return limits;
}

std::vector<size_t> BlockRead::grow(Span &block, const std::vector<Span> &spans, const Limits &limits)
{
    std::vector<size_t> taken;
    std::vector<bool> used(spans.size(), false);
    // A span may join only through one taken after it: passes until nothing joins.
    for (bool joined = true; joined;) {
        // With no gap allowed and a block of 0 to 2, the spans 4 to 6 and 2 to 4 need two passes:
        // the first takes only the second span, which then lets the other join. The indexes are
        // therefore returned in joining order, not ascending.
        joined = false;
        for (size_t i = 0; i < spans.size(); ++i) {
            const Span &span = spans[i];
            if (used[i] || span.function != block.function)
                continue;
            if (span.address > block.end() + limits.gap || span.end() < block.address - limits.gap)
                continue;
            // Overlapping and duplicate spans join too. The size checked below includes the gap
            // units that no tag asked for.
            const int begin = qMin(block.address, span.address);
            const int end = qMax(block.end(), span.end());
            if (end - begin > limits.size || limits.crossed(begin, end))
                continue;
            block.address = begin;
            block.count = end - begin;
            used[i] = true;
            taken.push_back(i);
            joined = true;
        }
    }
    return taken;
}

BlockRead::BlockRead(Device *device, const Span &block)
    : m_device(device)
    , m_block(block)
{
}

bool BlockRead::holds(const Tag *) const
{
    // True once an outcome is kept that read() hands out without another exchange; that outcome
    // may be a failure.
    return m_stage == Stage::Shared;
}

int BlockRead::read(const Tag *tag, QByteArray &raw, int &error)
{
    if (m_stage == Stage::Pending) {
        m_code = DeviceExchange::readBlock(m_device, tag->label(), m_block.function, m_block.address, m_block.count, m_raw,
                                     m_error);
        m_refused = DeviceExchange::isBlockRefusal(m_code, m_error);
        m_stage = m_refused ? Stage::Alone : Stage::Shared;
    }
    if (m_stage == Stage::Alone) {
        // The first tag gets -1 however often it asks. Later tags go by the state its own read
        // left, so the tags must be read one after another.
        if (!m_firstAlone || m_firstAlone == tag) {
            m_firstAlone = tag;
            return -1;
        }
        const int firstState = m_firstAlone->state();
        if (firstState != ServerItem::StateTimeout && firstState != ServerItem::StatePortError)
            return -1;
        // m_refused stays set, so learn() still looks at the tags, but teaches nothing unless one
        // of them answered.
        m_stage = Stage::Shared;
        m_code = firstState;
        m_error = firstState == ServerItem::StateTimeout ? ETIMEDOUT : 0;
    }
    error = m_error;
    if (m_code != ServerItem::StateOk) {
        raw.clear();
        return m_code;
    }
    // The reply holds one byte for a bit and two for a register: in a block from 100, a
    // two-register tag at 103 takes bytes 6 to 9.
    const int offset = static_cast<int>(tag->address()) - m_block.address;
    if (isBitFunction(m_block.function))
        raw = m_raw.mid(offset, 1);
    else
        raw = m_raw.mid(2 * offset, 2 * TagCodec::registerCount(tag->deviceType()));
    return m_code;
}

void BlockRead::learn(const std::vector<Tag *> &tags) const
{
    // A failure that is no refusal teaches nothing about the block's size.
    if (!m_refused) {
        if (m_stage == Stage::Shared && m_code == ServerItem::StateOk)
            m_device->noteBlockAnswered(m_block.function, m_block.count);
        return;
    }
    // Only a device that answers the tags alone says something about the block.
    std::set<int> boundaries;
    std::vector<Span> answered;
    for (const Tag *tag : tags) {
        Span span;
        if (!spanOf(tag, &span))
            continue;
        if (tag->state() == ServerItem::StateOk) {
            answered.push_back(span);
        } else if (tag->state() == ServerItem::StateModbusError) {
            // A tag the device refuses even alone stays out of every block.
            boundaries.insert(span.address);
            boundaries.insert(span.end());
        }
    }
    if (answered.empty())
        return;
    if (boundaries.empty()) {
        // Every tag answers alone: the block as a whole is too much. Split it at the
        // tag edge nearest its middle; halves that are still refused split again.
        const int middle = m_block.address + m_block.count / 2;
        // For a block of 100 to 110 with answering tags at 100 to 104 and 104 to 110, the middle
        // is 105 and the split falls at 104. The block's own edges are passed over, since a
        // boundary there would split nothing.
        int best = -1;
        for (const Span &span : answered) {
            for (int edge : {span.address, span.end()}) {
                if (edge <= m_block.address || edge >= m_block.end())
                    continue;
                if (best < 0 || qAbs(edge - middle) < qAbs(best - middle))
                    best = edge;
            }
        }
        if (best < 0)
            return;
        boundaries.insert(best);
    }
    if (!m_device->addBlockBoundaries(m_block.function, boundaries))
        return;
    QStringList edges;
    for (int edge : boundaries)
        edges.append(QString::number(edge));
    PV_WARN(QStringLiteral("device '%1' refused a read of %2 from %3 with function %4 that its tags answer alone; "
                           "its blocks are split at %5 from now on (largest block answered: %6)")
                .arg(m_device->path())
                .arg(m_block.count)
                .arg(m_block.address)
                .arg(m_block.function)
                .arg(edges.join(QStringLiteral(", ")))
                .arg(m_device->blockLimits(m_block.function).largestAnswered));
}
