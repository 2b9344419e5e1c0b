/*
 * Holds one slave's settings, builds its tags from a configuration object and keeps what polling
 * learns about it. Both load() forms start with beginLoad(), add the tags one by one and then
 * lower m_loading; while that flag is up, child changes leave the template id alone. During a run,
 * noteExchange() takes the outcome of an exchange and moves the device in or out of the set-aside
 * state that isSetAside() reads. That state sits in plain members for one thread, its settings and
 * counters are atomic, and raw data, response time and block limits are guarded by the item lock.
 */
#include "device.h"
#include "configvalue.h"
#include "port.h"
#include "tag.h"

using namespace polvane::config;

namespace {

const QString customTemplate = QStringLiteral("custom");

} // namespace

Device::Device(ServerItem *parent)
    : ServerItem(parent)
{
    setNamePattern(QStringLiteral("Device%1"));
    // The parent's values are starting values; a later load replaces them.
    if (parent) {
        setPollingPeriod(parent->pollingPeriod());
        setPriority(parent->priority());
    }
    giveAutomaticName();
}

Device::~Device() = default;

// The static_casts here and in activeTags() rely on createChild() making Tag objects.
QList<Tag *> Device::tags() const
{
    QList<Tag *> result;
    result.reserve(childCount());
    for (ServerItem *item : children())
        result.append(static_cast<Tag *>(item));
    return result;
}

QList<Tag *> Device::activeTags() const
{
    QList<Tag *> result;
    if (!isEnabled())
        return result;
    for (ServerItem *item : children()) {
        if (item->isEnabled())
            result.append(static_cast<Tag *>(item));
    }
    return result;
}

QString Device::path() const
{
    const ServerItem *parent = parentItem();
    return parent ? parent->path() + QLatin1Char('/') + name() : name();
}

// Raises m_loading before the children change, so that insertChildren() and removeChildren() do
// not replace the loaded template id with "custom". The caller must lower it once the tags are in.
void Device::beginLoad(const QVariantMap &object, qsizetype tagCount)
{
    m_loading = true;
    detachAllChildrenLater();
    loadCommon(object);
    setTemplateId(toText(object.value(QStringLiteral("template"))));
    setFullTemplate(toBool(object.value(QStringLiteral("full_template"))));
    reserveChildren(static_cast<int>(tagCount));
}

bool Device::load(const QVariantMap &object)
{
    const QVariantList tags = toList(object.value(QStringLiteral("tags")));
    beginLoad(object, tags.size());
    for (const QVariant &element : tags) {
        const QVariantMap tagObject = toMap(element);
        ServerItem *tag = addChild(toText(tagObject.value(QStringLiteral("name"))), -1);
        // A tag that could not be added is skipped, and the load still returns true.
        if (tag)
            tag->load(tagObject);
    }
    m_loading = false;
    return true;
}

// The caller provides count valid pointers in tags. The name is taken from its fixed place first,
// because addChild() needs it before the tag can load the rest.
bool Device::load(const QVariantMap &object, const Tag::Members *const *tags, int count)
{
    beginLoad(object, count);
    for (int i = 0; i < count; ++i) {
        ServerItem *tag = addChild(toText(tags[i]->values[Tag::Members::NamePlace]), -1);
        if (tag)
            static_cast<Tag *>(tag)->load(*tags[i]);
    }
    m_loading = false;
    return true;
}

QVariantMap Device::save() const
{
    QVariantList tags;
    tags.reserve(childCount());
    for (ServerItem *tag : children())
        tags.append(tag->save());
    QVariantMap object = saveAttributes();
    object.insert(QStringLiteral("tags"), tags);
    return object;
}

QVariantMap Device::saveAttributes() const
{
    const Port *parentPort = port();
    QVariantMap object;
    object.insert(QStringLiteral("name"), name());
    object.insert(QStringLiteral("address"), address());
    object.insert(QStringLiteral("demote_after"), demoteAfter());
    object.insert(QStringLiteral("demote_for_ms"), demoteForMs());
    object.insert(QStringLiteral("enabled"), isEnabled());
    object.insert(QStringLiteral("priority"), priority());
    object.insert(QStringLiteral("polling_period"), pollingPeriod());
    object.insert(QStringLiteral("producer"), producer());
    object.insert(QStringLiteral("template"), m_templateId);
    object.insert(QStringLiteral("full_template"), m_fullTemplate);
    object.insert(QStringLiteral("block_reads"), m_blockReads);
    object.insert(QStringLiteral("max_block_registers"), m_maxBlockRegisters);
    object.insert(QStringLiteral("max_block_gap"), m_maxBlockGap);
    // Derived from the parent port, with ModbusRtu standing in when there is none; neither load()
    // reads it back.
    object.insert(QStringLiteral("protocol"),
                  Port::portTypeName(parentPort ? parentPort->portType() : Port::ModbusRtu));
    return object;
}

bool Device::insertChildren(int position, int count)
{
    const bool ok = ServerItem::insertChildren(position, count);
    // Marked as custom after a successful change made outside a load, so a failed insertion keeps
    // the template id.
    if (ok && !m_loading)
        setTemplateId(customTemplate);
    return ok;
}

bool Device::removeChildren(int position, int count)
{
    const bool ok = ServerItem::removeChildren(position, count);
    if (ok && !m_loading)
        setTemplateId(customTemplate);
    return ok;
}

ServerItem *Device::createChild()
{
    auto *tag = new Tag(this);
    adoptChild(tag);
    return tag;
}

// The kind is checked before the cast, so a device without a parent, or under another kind of
// item, gives nullptr.
Port *Device::port() const
{
    ServerItem *parent = parentItem();
    return parent && parent->type() == PortKind ? static_cast<Port *>(parent) : nullptr;
}

int Device::address() const
{
    return intAttribute(AttrAddress);
}

void Device::setAddress(int address)
{
    setIntAttribute(AttrAddress, address);
}

QString Device::producer() const
{
    return m_producer;
}

void Device::setProducer(const QString &producer)
{
    setTextAttribute(AttrProducer, m_producer, producer);
}

void Device::setTemplateId(const QString &id)
{
    m_templateId = id;
    // Emitted even when the id is the same as before.
    emit deviceTemplateChanged(id);
}

// Lets load() overwrite everything, then puts the old common attributes back with loadCommon(),
// which touches neither tags, template id nor full-template flag. A device at address 7 given a
// template with address 1 thus ends at 7 with the template's tags. The saved object must be taken
// before load().
bool Device::applyTemplate(const QVariantMap &deviceObject)
{
    const QString oldName = name();
    const QVariantMap oldObject = save();
    const bool ok = load(deviceObject);
    loadCommon(oldObject);
    if (!oldName.isEmpty())
        setName(oldName);
    return ok;
}

void Device::setDemoteAfter(int count)
{
    m_demoteAfter.store(qBound(0, count, 1000000), std::memory_order_relaxed);
}

void Device::setDemoteForMs(int ms)
{
    m_demoteForMs.store(qBound(0, ms, 86400000), std::memory_order_relaxed);
}

// m_setAside stays true after the time is up, which is how noteExchange() recognises the probe.
// Set aside at 5000 for 10000 ms, this is true up to 14999 and false from 15000.
bool Device::isSetAside(qint64 nowMs) const
{
    return m_setAside && nowMs < m_setAsideUntil;
}

// With a limit of 3, two time-outs give None and the third SetAside; a probe that times out gives
// SetAsideAgain at once, and an answer gives Back and restarts the count. Other states leave the
// count as it is, so a port failure between two time-outs does not break the row.
Device::Demotion Device::noteExchange(int state, qint64 nowMs)
{
    if (state == StateOk || state == StateModbusError) {
        // The device answered (an exception or a damaged reply is an answer too).
        m_timeoutsInARow = 0;
        if (!m_setAside)
            return Demotion::None;
        m_setAside = false;
        return Demotion::Back;
    }
    // A port that does not open or a tag the device was never asked for says nothing
    // about the device.
    if (state != StateTimeout)
        return Demotion::None;
    ++m_timeoutsInARow;
    const int limit = demoteAfter();
    // The probe of a device set aside gets one chance.
    const bool again = m_setAside;
    if (!again && (limit <= 0 || m_timeoutsInARow < limit))
        return Demotion::None;
    m_setAside = true;
    m_setAsideUntil = nowMs + demoteForMs();
    // Relaxed order is enough: the counter is a statistic, and no other data is published through
    // it.
    m_demotions.fetch_add(1, std::memory_order_relaxed);
    return again ? Demotion::SetAsideAgain : Demotion::SetAside;
}

QString Device::setAsideText() const
{
    return QStringLiteral("Timeout error (device set aside for %1 ms after %2 time-outs in a row)")
        .arg(demoteForMs())
        .arg(demoteAfter());
}

void Device::countSetAsideRequest()
{
    m_setAsideRequests.fetch_add(1, std::memory_order_relaxed);
}

void Device::resetSetAside()
{
    m_timeoutsInARow = 0;
    m_setAside = false;
    m_setAsideUntil = 0;
    m_demotions.store(0, std::memory_order_relaxed);
    m_setAsideRequests.store(0, std::memory_order_relaxed);
}

QByteArray Device::rawData() const
{
    const std::lock_guard<std::mutex> guard(itemLock());
    return m_rawData;
}

// The swap leaves the old bytes in copy, which is declared before the guard and so destroyed after
// it: the lock is released before the old buffer is let go.
void Device::setRawData(const QByteArray &data)
{
    QByteArray copy = data;
    const std::lock_guard<std::mutex> guard(itemLock());
    m_rawData.swap(copy);
}

int Device::responseTime() const
{
    const std::lock_guard<std::mutex> guard(itemLock());
    return m_responseTime;
}

void Device::setResponseTime(int ms)
{
    const std::lock_guard<std::mutex> guard(itemLock());
    m_responseTime = ms;
}

// An empty or absent name keeps the current one. Absent address, priority and polling period are
// passed on as 0, and an absent enabled as false.
void Device::loadCommon(const QVariantMap &object)
{
    const QString newName = toText(object.value(QStringLiteral("name")));
    if (!newName.isEmpty())
        setName(newName);
    setAddress(toInt(object.value(QStringLiteral("address"))));
    // Files written before devices were set aside have neither: the defaults apply.
    const QVariant demoteAfter = object.value(QStringLiteral("demote_after"));
    // Absence is tested explicitly because toInt() would read it as 0, which switches setting
    // aside off.
    setDemoteAfter(demoteAfter.isValid() ? toInt(demoteAfter) : DefaultDemoteAfter);
    const QVariant demoteFor = object.value(QStringLiteral("demote_for_ms"));
    setDemoteForMs(demoteFor.isValid() ? toInt(demoteFor) : DefaultDemoteForMs);
    setEnabled(toBool(object.value(QStringLiteral("enabled"))), false);
    setPriority(toInt(object.value(QStringLiteral("priority"))));
    setPollingPeriod(toInt(object.value(QStringLiteral("polling_period"))));
    setProducer(toText(object.value(QStringLiteral("producer"))));
    // Files written before merged reads have none of these: the defaults apply.
    const QVariant blockReads = object.value(QStringLiteral("block_reads"));
    setBlockReads(blockReads.isValid() ? toBool(blockReads) : true);
    const QVariant maxRegisters = object.value(QStringLiteral("max_block_registers"));
    // Without the test an absent member would read as 0 and be raised to 1, ending merged reads of
    // more than one register. The gap below needs no test, its default being 0.
    setMaxBlockRegisters(maxRegisters.isValid() ? toInt(maxRegisters) : 125);
    setMaxBlockGap(toInt(object.value(QStringLiteral("max_block_gap"))));
    // A load may point the device at another slave, for which the learned limits would not hold.
    forgetBlockLimits();
}

void Device::setMaxBlockRegisters(int count)
{
    // 125 registers is the most a Modbus register read can ask for.
    m_maxBlockRegisters = qBound(1, count, 125);
}

void Device::setMaxBlockGap(int count)
{
    m_maxBlockGap = qBound(0, count, 124);
}

// Returns a copy, so the caller can use it without the lock. A function with nothing learned gives
// no boundaries and 0, and no entry is made for it.
Device::BlockLimits Device::blockLimits(int function) const
{
    const std::lock_guard<std::mutex> guard(itemLock());
    const auto found = m_blockLimits.find(function);
    return found == m_blockLimits.end() ? BlockLimits() : found->second;
}

bool Device::addBlockBoundaries(int function, const std::set<int> &boundaries)
{
    const std::lock_guard<std::mutex> guard(itemLock());
    std::set<int> &known = m_blockLimits[function].boundaries;
    const size_t before = known.size();
    known.insert(boundaries.begin(), boundaries.end());
    // The set drops duplicates, so growth means something new: {100, 200} joined by {200, 300}
    // grows from 2 to 3 and gives true, and the same call again gives false.
    return known.size() != before;
}

void Device::noteBlockAnswered(int function, int count)
{
    const std::lock_guard<std::mutex> guard(itemLock());
    int &largest = m_blockLimits[function].largestAnswered;
    // Grows only: after an answered block of 60, one of 40 leaves 60.
    largest = qMax(largest, count);
}

void Device::forgetBlockLimits()
{
    const std::lock_guard<std::mutex> guard(itemLock());
    m_blockLimits.clear();
}
