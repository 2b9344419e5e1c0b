/*
 * Exposes one ToolkitClient on D-Bus as an object that a single bus peer may call, and sends the
 * client's value and state changes back to that peer as targeted signals. createBusAdaptor
 * registers the object and then attaches it to the client as its sink. From there updatesPending
 * and stateChanged queue work to the adaptor's thread, where flush takes pending values in
 * batches. Incoming calls check the sender before they reach the item data, and a failed OpResult
 * becomes a named D-Bus error.
 */
#include "dbusclient_p.h"

#include <QtCore/QAtomicInteger>
#include <QtCore/QThread>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>

#include <mutex>

// The order of the fields fixes the D-Bus structure signature, so operator>> must read them in
// this same order.
QDBusArgument &operator<<(QDBusArgument &arg, const BusItemValue &v)
{
    arg.beginStructure();
    arg << v.itemId << v.vt << v.value << v.quality << v.time;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, BusItemValue &v)
{
    arg.beginStructure();
    arg >> v.itemId >> v.vt >> v.value >> v.quality >> v.time;
    arg.endStructure();
    return arg;
}

namespace {

const QString interfaceName = QStringLiteral("org.polvane.OPC.Client");

QString errorName(OpResult::Code code)
{
    switch (code) {
    case OpResult::UnknownItem: return QStringLiteral("org.polvane.OPC.Error.UnknownItem");
    case OpResult::BadRights: return QStringLiteral("org.polvane.OPC.Error.BadRights");
    case OpResult::InvalidArgument: return QStringLiteral("org.polvane.OPC.Error.InvalidArgument");
    case OpResult::TypeMismatch: return QStringLiteral("org.polvane.OPC.Error.TypeMismatch");
    case OpResult::Overflow: return QStringLiteral("org.polvane.OPC.Error.Overflow");
    case OpResult::ServiceGone: return QStringLiteral("org.polvane.OPC.Error.ServiceGone");
    case OpResult::WriteFailed: return QStringLiteral("org.polvane.OPC.Error.WriteFailed");
    // Ok leaves by the same fallback as a value outside the enum. With no default label, the
    // compiler can warn when a new code has no name here.
    case OpResult::Ok: break;
    }
    return QStringLiteral("org.polvane.OPC.Error.Failed");
}

// The bus has no single-precision type and no empty value: floats travel as doubles,
// an empty value as an empty string (the type beside it says VT_EMPTY).
QDBusVariant toBus(const VARIANT &v)
{
    // The widened number keeps its single-precision value: 0.1f reaches the peer as about
    // 0.10000000149.
    if (v.vt == VT_R4)
        return QDBusVariant(double(v.fltVal));
    const QVariant q = VARIANTToQVariant(v);
    return QDBusVariant(q.isValid() ? q : QVariant(QString()));
}

// Accepts only plain booleans, numbers and strings. For anything else, such as an array or a
// structure, it returns false and leaves *v untouched.
bool fromBus(const QVariant &q, VARIANT *v)
{
    switch (q.typeId()) {
    case QMetaType::Bool: case QMetaType::UChar: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::QString:
        QVariantToVARIANT(q, *v);
        return true;
    default:
        return false;
    }
}

// Atomic, so that adaptors created in different threads still get different paths: /Client/1, then
// /Client/2.
std::atomic<quint64> nextClientNumber{1};

} // namespace

QObject *createBusAdaptor(ToolkitClient *client, const QDBusConnection &connection,
                          const QString &peer, QString *objectPath)
{
    // The types must be known to QtDBus before flush can marshal a list of records, and one
    // registration serves the whole process.
    static std::once_flag registered;
    std::call_once(registered, [] {
        qDBusRegisterMetaType<BusItemValue>();
        qDBusRegisterMetaType<QList<BusItemValue>>();
    });
    const QString path = QStringLiteral("/Client/%1").arg(nextClientNumber.fetch_add(1));
    auto *adaptor = new BusClientAdaptor(client, connection, peer, path);
    // registerObject is not const, hence the copy; it refers to the same underlying connection.
    QDBusConnection bus(connection);
    if (!bus.registerObject(path, adaptor, QDBusConnection::ExportAllSlots)) {
        delete adaptor;
        return nullptr;
    }
    // Attached only once registration has succeeded, so the adaptor deleted above was never the
    // client's sink. On that failure *objectPath stays unwritten too.
    client->attachSink(adaptor);
    *objectPath = path;
    return adaptor;
}

void destroyBusAdaptor(QObject *adaptor)
{
    // A QObject with a timer must be destroyed in its own thread. From another thread the deletion
    // is only posted, so the adaptor can outlive this call until its event loop runs.
    if (QThread::currentThread() == adaptor->thread())
        delete adaptor;
    else
        adaptor->deleteLater();
}

BusClientAdaptor::BusClientAdaptor(ToolkitClient *client, const QDBusConnection &connection,
                                   const QString &peer, const QString &path)
    : m_client(client)
    , m_connection(connection)
    , m_peer(peer)
    , m_path(path)
{
    m_sinceFlush.start();
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &BusClientAdaptor::flush);
}

BusClientAdaptor::~BusClientAdaptor()
{
    m_connection.unregisterObject(m_path);
}

void BusClientAdaptor::updatesPending()
{
    // Queued so that the timer and the clock are touched in the adaptor's thread, whichever thread
    // reports the updates.
    QMetaObject::invokeMethod(this, &BusClientAdaptor::flush, Qt::QueuedConnection);
}

void BusClientAdaptor::stateChanged(int operation, int state, const QString &reason)
{
    // The lambda owns a copy of the reason, and with this as context Qt drops the call if the
    // adaptor is destroyed first.
    QMetaObject::invokeMethod(this, [this, operation, state, reason] {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(m_peer, m_path, interfaceName,
                                                                 QStringLiteral("StateChanged"));
        signal << uint(operation) << uint(state) << reason;
        m_connection.send(signal);
    }, Qt::QueuedConnection);
}

void BusClientAdaptor::flush()
{
    // A rate of 0 turns throttling off. With a rate of 500 and 120 ms gone since the last flush,
    // the timer is set for the remaining 380 ms.
    const unsigned rate = m_client->refreshRate();
    if (rate && m_sinceFlush.isValid() && m_sinceFlush.elapsed() < qint64(rate)) {
        // A running timer is left alone; restarting it on each notification would let steady
        // updates postpone the flush.
        if (!m_refreshTimer.isActive())
            m_refreshTimer.start(int(rate - unsigned(m_sinceFlush.elapsed())));
        return;
    }
    m_sinceFlush.restart();
    bool more = true;
    while (more) {
        // maxBatch bounds one signal, and the loop goes on while more is set. An empty batch ends
        // it whatever more says, so no empty DataChange goes out.
        const std::vector<ValueUpdate> updates = m_client->takePending(m_client->maxBatch(), &more);
        if (updates.empty())
            break;
        QList<BusItemValue> records;
        records.reserve(qsizetype(updates.size()));
        for (const ValueUpdate &u : updates)
            records.append({u.itemId, u.value.get()->vt, toBus(*u.value.get()), u.quality, fileTimeToTicks(u.time)});
        QDBusMessage signal = QDBusMessage::createTargetedSignal(m_peer, m_path, interfaceName,
                                                                 QStringLiteral("DataChange"));
        signal << QVariant::fromValue(records);
        m_connection.send(signal);
    }
}

bool BusClientAdaptor::fromPeer()
{
    if (message().service() == m_peer)
        return true;
    // sendErrorReply also makes QtDBus ignore what the slot returns, so callers need only skip
    // their work.
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("this object serves another client"));
    return false;
}

// Sends something only on failure; on success the slot's own return value and out parameters form
// the answer.
bool BusClientAdaptor::reply(const OpResult &result)
{
    if (!result.ok())
        sendErrorReply(errorName(result.code), result.message);
    return result.ok();
}

QStringList BusClientAdaptor::Browse(const QString &branch, QStringList &leaves)
{
    QStringList branches;
    if (fromPeer())
        reply(m_client->browse(branch, &branches, &leaves));
    return branches;
}

ushort BusClientAdaptor::GetItemProperties(const QString &item, uint &accessRights)
{
    VARTYPE vt = VT_EMPTY;
    unsigned rights = 0;
    if (fromPeer())
        reply(m_client->properties(item, &vt, &rights));
    accessRights = rights;
    return vt;
}

ushort BusClientAdaptor::Read(const QString &item, ushort vt, QDBusVariant &value, ushort &quality, qulonglong &time)
{
    // Gives the out parameters defined values before the early returns below.
    value = QDBusVariant(QVariant(QString()));
    quality = 0;
    time = 0;
    if (!fromPeer())
        return 0;
    ComVariant v;
    WORD q = 0;
    FILETIME ft;
    if (!reply(m_client->read(item, vt, &v, &q, &ft)))
        return 0;
    value = toBus(*v.get());
    quality = q;
    time = fileTimeToTicks(ft);
    // The type comes from the VARIANT, not from the bus value: a float reports VT_R4 though it
    // travels as a double.
    return v.get()->vt;
}

void BusClientAdaptor::Write(const QString &item, const QDBusVariant &value)
{
    if (!fromPeer())
        return;
    ComVariant v;
    if (!fromBus(value.variant(), v.get())) {
        reply({OpResult::TypeMismatch, QStringLiteral("values are booleans, numbers or strings")});
        return;
    }
    // Answered when the driver has carried the write out, which may be in another
    // thread and after this object is gone: the answer holds only the call and the
    // connection.
    setDelayedReply(true);
    // message() is tied to the call being handled, so it is copied before the slot returns.
    const QDBusMessage call = message();
    const QDBusConnection connection = m_connection;
    m_client->write(item, *v.get(), [call, connection](const OpResult &result) {
        QDBusConnection bus(connection);
        bus.send(result.ok() ? call.createReply() : call.createErrorReply(errorName(result.code), result.message));
    });
}

uint BusClientAdaptor::GetStatus(QString &reason, QString &vendor, ushort &major, ushort &minor, ushort &build)
{
    int state = 0;
    if (fromPeer())
        reply(m_client->status(&state, &reason));
    vendor = m_client->vendorText();
    major = m_client->vendor().lviMajor;
    minor = m_client->vendor().lviMinor;
    build = m_client->vendor().lviBuild;
    return uint(state);
}

// Success answers with an empty reply; values reach the peer through DataChange.
void BusClientAdaptor::Subscribe(const QStringList &items)
{
    if (fromPeer())
        reply(m_client->subscribe(items, true));
}

void BusClientAdaptor::Unsubscribe(const QStringList &items)
{
    if (fromPeer())
        reply(m_client->subscribe(items, false));
}
