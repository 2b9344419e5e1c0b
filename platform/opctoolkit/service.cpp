/*
 * Holds the tags, their cached values and the per-client state, and carries values between the
 * driver and the clients. loCacheUpdate stores a driver's value in its tag and queues it for the
 * subscribed clients; a client's sink is signalled once, and the transport then collects the queue
 * with takePending. Writes go the other way, through the driver's callback, and end in
 * loWriteDone. The mutex in ServiceCore guards the tables and the clients' state. Service and
 * clients share the core by shared_ptr, so a client can outlive the service and still find the
 * alive flag.
 */
#include "service_p.h"

#include <QtDBus/QDBusConnection>

#include <algorithm>
#include <cerrno>
#include <new>

const IID IID_loClient = {0x8e4d2a17, 0x3f60, 0x4c1b, {0xb5, 0x9a, 0x40, 0x72, 0xe1, 0x0c, 0x6d, 0x23}};

namespace {

constexpr int maxItemIdBytes = 511;


// With a separator of '.', a.b.c gives a, b and c; in a flat namespace the whole id is one element
// and so a leaf of the root.
QStringList splitItemId(const ServiceCore &core, const QString &itemId)
{
    if (!core.driver.ldBranchSep)
        return {itemId};
    return itemId.split(QLatin1Char(core.driver.ldBranchSep));
}

// Counts bytes in the local encoding, not characters, to apply the limit by which loAddRealTag_a
// accepts ids.
bool validName(const QString &name)
{
    return !name.isEmpty() && name.toLocal8Bit().size() <= maxItemIdBytes;
}

OpResult fail(OpResult::Code code, const QString &message)
{
    return {code, message};
}

// Overflow is tested first because it is a failure code as well and would otherwise be reported as
// a type mismatch.
OpResult conversionResult(HRESULT hr)
{
    if (hr == DISP_E_OVERFLOW)
        return fail(OpResult::Overflow, QStringLiteral("value out of the item's range"));
    if (FAILED(hr))
        return fail(OpResult::TypeMismatch, QStringLiteral("value cannot be converted to the item's type"));
    return {};
}

} // namespace

// Appends one record per call, without merging: two quick changes of a tag reach the subscriber as
// two records, in order. The sink is called only for the first record after the queue was last
// taken, so a burst of 100 updates posts one signal; takePending rearms it.
void queueUpdate(ClientState *client, const TagRecord &tag)
{
    ValueUpdate u;
    u.itemId = tag.itemId;
    u.quality = tag.quality;
    u.time = tag.time;
    // A subscriber sees the item's canonical type, as a read that asks for no type does:
    // the cache keeps whatever type the driver stored.
    const VARTYPE have = tag.value.get()->vt;
    if (have == VT_EMPTY || have == VT_NULL || tag.canonical == VT_EMPTY) {
        u.value = tag.value;
    } else if (FAILED(VariantChangeType(u.value.get(), tag.value.get(), 0, tag.canonical))) {
        // A value the item's type cannot hold (a read of it fails the same way): the
        // subscriber gets no value, and a quality that says so.
        VariantClear(u.value.get());
        u.quality = OPC_QUALITY_BAD;
    }
    client->pending.push_back(std::move(u));
    if (!client->signalled && client->sink) {
        client->signalled = true;
        client->sink->updatesPending();
    }
}

// ---- Service ----

int loServiceCreate(loService **service, const loDriver *driver, unsigned maxTags)
{
    if (!service || !driver || maxTags == 0)
        return EINVAL;
    // The entry points are C interfaces: no exception leaves them, a failed allocation
    // is ENOMEM.
    try {
        // Owned by a unique_ptr until everything is set, so that a failing allocation of the core
        // frees the service too.
        auto s = std::make_unique<loService>();
        s->core = std::make_shared<ServiceCore>();
        s->core->driver = *driver;
        s->core->maxTags = maxTags;
        *service = s.release();
        return 0;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}

int loServiceDestroy(loService *service)
{
    if (!service)
        return EINVAL;
    {
        // The inner scope releases the mutex before the delete, which may drop the last reference
        // to the core and destroy the mutex with it. Clients that remain hold their own reference
        // and see alive as false.
        QMutexLocker lock(&service->core->mutex);
        service->core->alive = false;
        for (ClientState *c : service->core->clients)
            c->pending.clear();
    }
    delete service;
    return 0;
}

// All argument checks come before the lock and the tables are changed last, so a refused tag
// leaves no trace. Ids are handed out from 1 upwards in the order of the calls.
int loAddRealTag_a(loService *service, loTagId *tagId, loRealTag driverHandle, const char *itemId,
                   int flags, unsigned accessRights, const VARIANT *canonical, double, double)
{
    if (!service || !tagId || !itemId || !canonical || flags != 0 || !VariantTypeSupported(canonical->vt))
        return EINVAL;
    if (accessRights & ~(OPC_READABLE | OPC_WRITEABLE))
        return EINVAL;
    const QByteArray bytes(itemId);
    if (bytes.isEmpty() || bytes.size() > maxItemIdBytes)
        return EINVAL;
    ServiceCore &core = *service->core;
    const QString id = QString::fromLocal8Bit(bytes);
    const QStringList path = splitItemId(core, id);
    if (std::any_of(path.begin(), path.end(), [](const QString &e) { return e.isEmpty(); }))
        return EINVAL;

    QMutexLocker lock(&core.mutex);
    if (core.byItemId.contains(id))
        return EEXIST;
    if (core.tags.size() >= core.maxTags)
        return ENOSPC;
    TagRecord tag;
    tag.itemId = id;
    tag.handle = driverHandle;
    tag.rights = accessRights;
    // Only the type of canonical is kept, not its value: the tag stays empty, with the not
    // connected quality, until the first loCacheUpdate.
    tag.canonical = canonical->vt;
    GetSystemTimeAsFileTime(&tag.time);
    // A failed allocation leaves the tables as they were (at most an empty branch is
    // left in the namespace) and is ENOMEM.
    bool listed = false;
    try {
        // Growing here, by doubling from 16, keeps the push_back below from allocating once the id
        // is in the tables. It also moves the records, so a TagRecord pointer is good only while
        // the mutex is held.
        if (core.tags.size() == core.tags.capacity())
            core.tags.reserve(std::max<std::size_t>(16, core.tags.capacity() * 2));
        const loTagId newId = loTagId(core.tags.size() + 1);
        core.byItemId.insert(id, newId);
        listed = true;
        NamespaceNode *node = &core.root;
        // Walks all elements but the last, creating branches as needed: a.b.c makes a and, below
        // it, b, then c becomes a leaf of b. A name may be both leaf and branch of one node, as b
        // is when a.b is a tag too.
        for (int i = 0; i + 1 < path.size(); ++i) {
            auto &child = node->branches[path[i]];
            if (!child)
                child = std::make_unique<NamespaceNode>();
            node = child.get();
        }
        node->leaves.insert(path.last());
        core.tags.push_back(std::move(tag)); // room reserved above
        *tagId = newId;
        return 0;
    } catch (const std::bad_alloc &) {
        // Without this the id would stay known while no record stands behind it.
        if (listed)
            core.byItemId.remove(id);
        return ENOMEM;
    }
}

int loCacheUpdate(loService *service, unsigned count, loTagValue *values, FILETIME timestamp)
{
    if (!service || (count && !values))
        return EINVAL;
    ServiceCore &core = *service->core;
    QMutexLocker lock(&core.mutex);
    // Checks every id before the first value is stored, so that an unknown tag in the last record
    // does not leave the earlier ones applied.
    for (unsigned i = 0; i < count; ++i) {
        if (values[i].tvTi == 0 || values[i].tvTi > core.tags.size())
            return EINVAL;
    }
    try {
        for (unsigned i = 0; i < count; ++i) {
            const loTagValue &v = values[i];
            TagRecord &tag = core.tags[v.tvTi - 1];
            if (FAILED(VariantCopy(tag.value.get(), &v.tvValue)))
                return ENOMEM;
            tag.quality = v.tvQuality;
            // The driver's own time wins; a time of zero ticks means it gave none.
            tag.time = fileTimeToTicks(v.tvTime) ? v.tvTime : timestamp;
            for (ClientState *c : core.clients) {
                // The flags were sized at the client's last subscribe call, so a tag added later
                // can have an id past their end; it counts as not subscribed.
                if (v.tvTi < c->subscribed.size() && c->subscribed[v.tvTi])
                    queueUpdate(c, tag);
            }
        }
    } catch (const std::bad_alloc &) {
        // The cache holds the new record; a subscriber may miss this one update.
        return ENOMEM;
    }
    return 0;
}

int loClientCreate(loService *service, IUnknown **client, int flags, const loVendorInfo *vendor,
                   loReleaseNotify release, void *releaseArg)
{
    if (!service || !client || flags != 0)
        return EINVAL;
    {
        QMutexLocker lock(&service->core->mutex);
        if (!service->core->alive)
            return EINVAL;
    }
    try {
        *client = new ToolkitClient(service, vendor, release, releaseArg);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    return 0;
}

int loSetState(loService *service, IUnknown *client, int operation, int state, const char *reason)
{
    if (!service || (operation != loOP_OPERATE && operation != loOP_SHUTDOWN))
        return EINVAL;
    ServiceCore &core = *service->core;
    // The cast gives null for an object that is not a ToolkitClient, which is then refused, as is
    // a client of another service. A null client also gives a null target, which means all clients
    // below.
    auto *target = dynamic_cast<ToolkitClient *>(client);
    if (client && (!target || target->core() != &core))
        return EINVAL;
    const QString text = QString::fromLocal8Bit(reason ? reason : "");
    QMutexLocker lock(&core.mutex);
    for (ClientState *c : core.clients) {
        if (target && c != target->state())
            continue;
        // Stored even when no sink is attached, so that a later status call still returns it.
        c->state = state;
        c->reason = text;
        if (c->sink)
            c->sink->stateChanged(operation, state, text);
    }
    return 0;
}

// ---- Client ----

ToolkitClient::ToolkitClient(loService *service, const loVendorInfo *vendor, loReleaseNotify release, void *arg)
    : m_core(service->core)
    , m_service(service)
    , m_release(release)
    , m_releaseArg(arg)
{
    if (vendor) {
        // The record is copied but its text pointer dropped: the caller's string may not live as
        // long as the client, so the text is kept in m_vendorText.
        m_vendor = *vendor;
        m_vendorText = QString::fromLocal8Bit(vendor->lviInfo ? vendor->lviInfo : "");
        m_vendor.lviInfo = nullptr;
    }
    // The core keeps the address of m_state, so the object must not move and has to take itself
    // off the list in its destructor.
    QMutexLocker lock(&m_core->mutex);
    m_core->clients.push_back(&m_state);
}

// Leaves the core's list under the mutex first, so that no update or state change can reach the
// sink any more. Only then is the adaptor destroyed, with the mutex released, and the release
// notification comes last.
ToolkitClient::~ToolkitClient()
{
    {
        QMutexLocker lock(&m_core->mutex);
        m_core->clients.erase(std::remove(m_core->clients.begin(), m_core->clients.end(), &m_state),
                              m_core->clients.end());
        m_state.sink = nullptr;
    }
    if (m_transport)
        destroyBusAdaptor(m_transport);
    if (m_release)
        m_release(m_releaseArg, m_service, this);
}

HRESULT ToolkitClient::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    // All three ids give the same pointer, and each successful query adds a reference that the
    // caller must release.
    if (riid == IID_IUnknown || riid == IID_IBusObject || riid == IID_loClient) {
        *ppv = static_cast<IBusObject *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ToolkitClient::AddRef()
{
    return ULONG(m_refs.fetchAndAddOrdered(1) + 1);
}

ULONG ToolkitClient::Release()
{
    // The count is kept in a local because the object, m_refs included, is gone after the delete.
    const int left = m_refs.fetchAndAddOrdered(-1) - 1;
    if (left == 0)
        delete this;
    return ULONG(left);
}

HRESULT ToolkitClient::BusExport(const QDBusConnection &connection, const QString &client, QString *objectPath)
{
    // A client is exported once: while it has an adaptor, another export is refused.
    if (!objectPath || m_transport)
        return E_INVALIDARG;
    m_transport = createBusAdaptor(this, connection, client, objectPath);
    return m_transport ? S_OK : E_FAIL;
}

void ToolkitClient::attachSink(ClientSink *sink)
{
    QMutexLocker lock(&m_core->mutex);
    m_state.sink = sink;
    // Updates may have been queued while there was no sink to tell. They are signalled now, since
    // queueUpdate signals only when another record arrives.
    m_state.signalled = false;
    if (sink && !m_state.pending.empty()) {
        m_state.signalled = true;
        sink->updatesPending();
    }
}

// Turns an item id into its record, or fills error and returns null. The pointer leads into the
// tags vector, so it must not be used after the caller releases the mutex.
const TagRecord *ToolkitClient::findTag(const QString &itemId, loTagId *id, OpResult *error) const
{
    if (!m_core->alive) {
        *error = fail(OpResult::ServiceGone, QStringLiteral("the server's service is stopped"));
        return nullptr;
    }
    if (!validName(itemId)) {
        *error = fail(OpResult::InvalidArgument, QStringLiteral("item id must be 1 to 511 bytes"));
        return nullptr;
    }
    // A missing key yields 0, which is no tag's id, so one lookup serves as test and result.
    const loTagId found = m_core->byItemId.value(itemId);
    if (!found) {
        *error = fail(OpResult::UnknownItem, QStringLiteral("unknown item: ") + itemId);
        return nullptr;
    }
    if (id)
        *id = found;
    return &m_core->tags[found - 1];
}

OpResult ToolkitClient::browse(const QString &branch, QStringList *branches, QStringList *leaves) const
{
    QMutexLocker lock(&m_core->mutex);
    if (!m_core->alive)
        return fail(OpResult::ServiceGone, QStringLiteral("the server's service is stopped"));
    if (branch.toLocal8Bit().size() > maxItemIdBytes)
        return fail(OpResult::InvalidArgument, QStringLiteral("branch must be at most 511 bytes"));
    const NamespaceNode *node = &m_core->root;
    if (!branch.isEmpty()) {
        // Follows the branch one element at a time from the root; an empty branch lists the root
        // itself. A leaf's name does not match here unless it is a branch as well.
        for (const QString &element : splitItemId(*m_core, branch)) {
            const auto it = node->branches.find(element);
            if (it == node->branches.end())
                return fail(OpResult::UnknownItem, QStringLiteral("unknown branch: ") + branch);
            node = it->second.get();
        }
    }
    branches->clear();
    leaves->clear();
    for (const auto &b : node->branches)
        branches->append(b.first);
    for (const QString &l : node->leaves)
        leaves->append(l);
    return {};
}

OpResult ToolkitClient::properties(const QString &itemId, VARTYPE *canonical, unsigned *rights) const
{
    QMutexLocker lock(&m_core->mutex);
    OpResult error;
    const TagRecord *tag = findTag(itemId, nullptr, &error);
    if (!tag)
        return error;
    *canonical = tag->canonical;
    *rights = tag->rights;
    return {};
}

OpResult ToolkitClient::read(const QString &itemId, VARTYPE vt, ComVariant *value, WORD *quality, FILETIME *time) const
{
    // The value is copied under the mutex and converted after it is released, so that a conversion
    // does not hold up cache updates.
    ComVariant cached;
    VARTYPE canonical = VT_EMPTY;
    {
        QMutexLocker lock(&m_core->mutex);
        OpResult error;
        const TagRecord *tag = findTag(itemId, nullptr, &error);
        if (!tag)
            return error;
        if (!(tag->rights & OPC_READABLE))
            return fail(OpResult::BadRights, QStringLiteral("item is not readable: ") + itemId);
        cached = tag->value;
        canonical = tag->canonical;
        *quality = tag->quality;
        *time = tag->time;
    }
    const VARTYPE target = vt == VT_EMPTY ? canonical : vt;
    const VARTYPE have = cached.get()->vt;
    // An empty or null value is passed on as it is, whatever type was asked for; the quality tells
    // the client what it is worth.
    if (have == VT_EMPTY || have == VT_NULL || target == VT_EMPTY) {
        *value = cached;
        return {};
    }
    return conversionResult(VariantChangeType(value->get(), cached.get(), 0, target));
}

// Checks the item and its rights, converts the value to the canonical type, and hands it to the
// driver. The cache is not touched: clients see the new value only once the driver reports it
// through loCacheUpdate.
void ToolkitClient::write(const QString &itemId, const VARIANT &value, WriteAnswer answer)
{
    loTagId id = 0;
    VARTYPE canonical = VT_EMPTY;
    loWriteTagsFn callback = nullptr;
    loWriteTagAsyncFn asyncCallback = nullptr;
    void *context = nullptr;
    {
        QMutexLocker lock(&m_core->mutex);
        OpResult error;
        const TagRecord *tag = findTag(itemId, &id, &error);
        if (!tag)
            return answer(error);
        if (!(tag->rights & OPC_WRITEABLE))
            return answer(fail(OpResult::BadRights, QStringLiteral("item is not writeable: ") + itemId));
        canonical = tag->canonical;
        callback = m_core->driver.ldWriteTags;
        asyncCallback = m_core->driver.ldWriteTagAsync;
        context = m_core->driver.ldContext;
    }
    if (!callback && !asyncCallback)
        return answer(fail(OpResult::BadRights, QStringLiteral("the server takes no writes")));
    ComVariant converted;
    const OpResult conversion = conversionResult(VariantChangeType(converted.get(), &value, 0, canonical));
    if (!conversion.ok())
        return answer(conversion);
    // Called without the service's lock: the driver takes its own locks, and may be
    // updating the cache from another thread at the same moment.
    if (asyncCallback) {
        // The converted value lives only until this function returns, so a driver that answers
        // later must copy it. The request belongs to the driver from here on and may already be
        // freed when the call returns.
        asyncCallback(context, id, converted.get(), new loWriteRequest{std::move(answer)});
        return;
    }
    // Starts as S_OK, so a driver that leaves the entry alone reports success. The answer goes
    // through loWriteDone as well, which gives both kinds of driver the same error text.
    HRESULT result = S_OK;
    callback(context, 1, &id, converted.get(), &result);
    loWriteDone(new loWriteRequest{std::move(answer)}, result, nullptr);
}

void loWriteDone(loWriteRequest *request, HRESULT result, const char *reason) noexcept
{
    if (!request)
        return;
    // The request is answered at most once and always freed, whatever the answer throws.
    try {
        OpResult outcome;
        if (FAILED(result)) {
            // Padded to eight hex digits, so 0x80070005 gives "write failed: 0x80070005", followed
            // by the driver's reason if there is one.
            QString message = QStringLiteral("write failed: 0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
            if (reason && *reason)
                message += QStringLiteral(": ") + QString::fromLocal8Bit(reason);
            outcome = fail(OpResult::WriteFailed, message);
        }
        if (request->answer)
            request->answer(outcome);
    } catch (...) {
    }
    delete request;
}

OpResult ToolkitClient::status(int *state, QString *reason) const
{
    QMutexLocker lock(&m_core->mutex);
    *state = m_state.state;
    *reason = m_state.reason;
    return {};
}

OpResult ToolkitClient::subscribe(const QStringList &itemIds, bool on)
{
    QMutexLocker lock(&m_core->mutex);
    // Resolves the whole list before any flag changes: one unknown or unreadable item refuses the
    // call and leaves the subscriptions as they were.
    std::vector<loTagId> ids;
    for (const QString &itemId : itemIds) {
        OpResult error;
        loTagId id = 0;
        const TagRecord *tag = findTag(itemId, &id, &error);
        if (!tag)
            return error;
        if (on && !(tag->rights & OPC_READABLE))
            return fail(OpResult::BadRights, QStringLiteral("item is not readable: ") + itemId);
        ids.push_back(id);
    }
    // Indexed by tag id, with slot 0 unused: 3 tags need 4 slots.
    if (m_state.subscribed.size() < m_core->tags.size() + 1)
        m_state.subscribed.resize(m_core->tags.size() + 1, false);
    for (const loTagId id : ids) {
        // The current value is queued only when the flag turns on, so an item that is named twice
        // or already subscribed does not get it again.
        const bool was = m_state.subscribed[id];
        m_state.subscribed[id] = on;
        if (on && !was)
            queueUpdate(&m_state, m_core->tags[id - 1]);
    }
    return {};
}

std::vector<ValueUpdate> ToolkitClient::takePending(unsigned max, bool *more)
{
    QMutexLocker lock(&m_core->mutex);
    std::vector<ValueUpdate> taken;
    // With 250 records pending and max 100, successive calls return 100, 100 and 50, and more is
    // true, true, then false. While more is true no new signal is sent, so the caller must come
    // back for the rest by itself.
    if (max == 0 || m_state.pending.size() <= max) {
        taken.swap(m_state.pending);
    } else {
        taken.assign(std::make_move_iterator(m_state.pending.begin()),
                     std::make_move_iterator(m_state.pending.begin() + max));
        m_state.pending.erase(m_state.pending.begin(), m_state.pending.begin() + max);
    }
    *more = !m_state.pending.empty();
    // Anything queued from now on needs a new signal.
    m_state.signalled = *more;
    return taken;
}

// Read without the mutex: the driver record is filled in before the first client can exist and is
// not changed here afterwards. The same holds for maxBatch.
unsigned ToolkitClient::refreshRate() const
{
    return m_core->driver.ldRefreshRate;
}

unsigned ToolkitClient::maxBatch() const
{
    return m_core->driver.ldMaxBatch;
}
