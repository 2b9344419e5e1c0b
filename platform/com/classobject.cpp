/*
 * Publishes class factories on the D-Bus session bus. Each registration opens its own connection
 * and puts an adaptor on it that lives in one shared bus thread; there CreateInstance() turns a
 * client's call into a new object and answers with its path. The adaptor holds a reference to that
 * object until the client releases it or leaves the bus, or the registration is revoked.
 * Registration needs a prior CoInitializeEx(), and the last CoUninitialize() revokes what is left
 * before it stops the thread.
 */
#include "com/com.h"
#include "classobject_p.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusServiceWatcher>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IBusObject = {0x3b0e5f42, 0x8c1d, 0x4e6a, {0xa7, 0x52, 0x19, 0xd4, 0x60, 0x2e, 0x8f, 0x31}};

namespace {

struct Registration
{
    ClassObjectAdaptor *adaptor = nullptr;
    QString connectionName;
};

// Process-wide state of the layer; guarded by its mutex.
struct ComState
{
    QMutex mutex;
    int initCount = 0;
    QThread *busThread = nullptr;
    DWORD nextCookie = 1;
    QMap<DWORD, Registration> registrations;
};

ComState &state()
{
    static ComState s;
    return s;
}

// Caller holds the state's mutex.
QThread *busThread(ComState &s)
{
    // Started by the first registration that needs it, and afresh after the last CoUninitialize()
    // has cleared the pointer.
    if (!s.busThread) {
        s.busThread = new QThread;
        s.busThread->setObjectName(QStringLiteral("com-bus"));
        s.busThread->start();
    }
    return s.busThread;
}

// Runs f in the adaptor's thread and waits for it (or runs it here when that is the thread).
template<typename F>
void runInBusThread(QObject *context, F f)
{
    // A blocking queued call to the current thread would deadlock, hence the direct call. Since
    // both ways return only after f has run, f may capture the caller's locals by reference.
    if (QThread::currentThread() == context->thread())
        f();
    else
        QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
}

// The adaptor goes first, in its own thread, because shutdown() still unregisters through the
// connection that is closed last. Callers must not be holding the only running reference to a
// stopped bus thread: its event loop has to be alive here.
void revoke(const Registration &r)
{
    runInBusThread(r.adaptor, [&r] {
        r.adaptor->shutdown();
        delete r.adaptor;
    });
    QDBusConnection::disconnectFromBus(r.connectionName);
}

} // namespace

ClassObjectAdaptor::ClassObjectAdaptor(const QDBusConnection &connection, IClassFactory *factory)
    : m_connection(connection)
    , m_factory(factory)
    , m_watcher(new QDBusServiceWatcher(this))
{
    m_factory->AddRef();
    m_watcher->setConnection(m_connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &ClassObjectAdaptor::onClientGone);
}

ClassObjectAdaptor::~ClassObjectAdaptor()
{
    // Does nothing after revoke(), which has already emptied the table and cleared m_factory.
    shutdown();
}

void ClassObjectAdaptor::shutdown()
{
    // The keys are copied because onClientGone() removes entries from m_objects.
    const auto clients = m_objects.keys();
    for (const QString &client : clients)
        onClientGone(client);
    if (m_factory) {
        m_connection.unregisterObject(QStringLiteral("/ClassObject"));
        m_factory->Release();
        m_factory = nullptr;
    }
}

QDBusObjectPath ClassObjectAdaptor::CreateInstance(const QString &iidText)
{
    IID iid = IID_IUnknown;
    if (!iidText.isEmpty() && !guidFromString(iidText, &iid)) {
        // After sendErrorReply() the returned empty path is not sent. The echoed text is cut to 64
        // characters to bound the reply.
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("not an interface id: ") + iidText.left(64));
        return {};
    }
    if (!m_factory) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("class object revoked"));
        return {};
    }
    // The caller's unique bus name; it keys the table and is the name the watcher looks out for.
    const QString client = message().service();
    IUnknown *object = nullptr;
    // The reference obtained here is ours: each failure below must release it, and success moves
    // it into m_objects.
    HRESULT hr = m_factory->CreateInstance(nullptr, iid, reinterpret_cast<void **>(&object));
    if (FAILED(hr) || !object) {
        sendErrorReply(QStringLiteral("org.polvane.Com.Error.CreateInstance"),
                       QStringLiteral("CreateInstance failed: 0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0')));
        return {};
    }
    IBusObject *busObject = nullptr;
    QString path;
    hr = object->QueryInterface(IID_IBusObject, reinterpret_cast<void **>(&busObject));
    if (SUCCEEDED(hr) && busObject) {
        hr = busObject->BusExport(m_connection, client, &path);
        // Needed only for the export; the reference in object keeps the instance alive.
        busObject->Release();
    }
    if (FAILED(hr) || path.isEmpty()) {
        object->Release();
        sendErrorReply(QStringLiteral("org.polvane.Com.Error.NotExportable"),
                       QStringLiteral("the object cannot be handed out over the bus"));
        return {};
    }
    // A client is watched from its first object until releaseClientObject() drops its last.
    if (!m_objects.contains(client))
        m_watcher->addWatchedService(client);
    m_objects[client].insert(path, object);
    // The client may have left while we worked; the watcher would not tell us then.
    if (!m_connection.interface()->isServiceRegistered(client).value())
        onClientGone(client);
    return QDBusObjectPath(path);
}

void ClassObjectAdaptor::ReleaseInstance(const QDBusObjectPath &path)
{
    const QString client = message().service();
    // Looking under the caller's own name keeps one client from releasing another's object.
    // value() gives an empty table for an unknown client and inserts nothing.
    if (!m_objects.value(client).contains(path.path())) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("no such object of this client"));
        return;
    }
    releaseClientObject(client, path.path());
}

void ClassObjectAdaptor::onClientGone(const QString &client)
{
    const auto paths = m_objects.value(client).keys();
    for (const QString &path : paths)
        releaseClientObject(client, path);
}

void ClassObjectAdaptor::releaseClientObject(const QString &client, const QString &path)
{
    auto it = m_objects.find(client);
    if (it == m_objects.end())
        return;
    // Taken out of the table before Release(), so the table never keeps a pointer to an object
    // that is gone. An unknown path gives null.
    IUnknown *object = it->take(path);
    if (it->isEmpty()) {
        m_objects.erase(it);
        m_watcher->removeWatchedService(client);
    }
    if (object)
        object->Release();
}

HRESULT CoInitializeEx(void *reserved, DWORD coinit)
{
    if (reserved || coinit != COINIT_MULTITHREADED)
        return E_INVALIDARG;
    ComState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    ComState &s = state();
    QMap<DWORD, Registration> registrations;
    QThread *thread = nullptr;
    {
        QMutexLocker lock(&s.mutex);
        // A call without a matching CoInitializeEx() is ignored. After two initialisations the
        // first call only lowers the count to 1; the second goes on to the teardown.
        if (s.initCount == 0 || --s.initCount > 0)
            return;
        // Taken over under the mutex but torn down outside it: revoke() waits for the bus thread,
        // which would deadlock if code there needed this mutex.
        registrations.swap(s.registrations);
        thread = s.busThread;
        s.busThread = nullptr;
    }
    // Must come before quit(), as revoke() needs the thread's event loop to run its work.
    for (const Registration &r : std::as_const(registrations))
        revoke(r);
    if (thread) {
        thread->quit();
        thread->wait();
        delete thread;
    }
}

HRESULT CoRegisterClassObject(REFCLSID, IUnknown *unknown, DWORD clsctx, DWORD flags,
                              DWORD *cookie, const char *progId)
{
    // clsctx is tested by bit, so 0x5 (in-process and local) passes, while flags must match
    // exactly.
    if (!unknown || !cookie || !progId || !(clsctx & CLSCTX_LOCAL_SERVER) || flags != REGCLS_MULTIPLEUSE)
        return E_INVALIDARG;
    const QString busName = comBusNameForProgId(QString::fromLocal8Bit(progId));
    if (busName.isEmpty())
        return E_INVALIDARG;
    IClassFactory *factory = nullptr;
    // QueryInterface() gives a reference that each path below has to release.
    if (FAILED(unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void **>(&factory))) || !factory)
        return E_NOINTERFACE;

    ComState &s = state();
    // Held to the end, so that the last CoUninitialize() cannot take the thread away between the
    // check and the insert.
    QMutexLocker lock(&s.mutex);
    if (s.initCount == 0) {
        factory->Release();
        return CO_E_NOTINITIALIZED;
    }
    const DWORD id = s.nextCookie++;
    Registration r;
    // The id makes the name unique: cookie 3 uses "polvane-com-3". A failed attempt uses up its
    // number too.
    r.connectionName = QStringLiteral("polvane-com-%1").arg(id);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, r.connectionName);
    if (!connection.isConnected()) {
        factory->Release();
        QDBusConnection::disconnectFromBus(r.connectionName);
        return E_FAIL;
    }
    QThread *thread = busThread(s);
    r.adaptor = new ClassObjectAdaptor(connection, factory);
    factory->Release(); // the adaptor holds its own reference
    // Moved before it is registered, so that the first bus call already runs in the bus thread.
    r.adaptor->moveToThread(thread);
    // The object goes up before the name: a client that sees the name can call at once.
    const bool ok = connection.registerObject(QStringLiteral("/ClassObject"), r.adaptor,
                                              QDBusConnection::ExportAllSlots)
        && connection.registerService(busName);
    if (!ok) {
        revoke(r);
        return E_FAIL;
    }
    s.registrations.insert(id, r);
    *cookie = id;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    ComState &s = state();
    Registration r;
    {
        QMutexLocker lock(&s.mutex);
        if (!s.registrations.contains(cookie))
            return E_INVALIDARG;
        // Taken under the mutex, so of two calls with the same cookie only one revokes; the other
        // gets E_INVALIDARG.
        r = s.registrations.take(cookie);
    }
    revoke(r);
    return S_OK;
}
