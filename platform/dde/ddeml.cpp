/*
 * Serves DDE conversations over the D-Bus session bus by turning bus calls into calls of an
 * application's callback. An application initialises an instance first; registering its first
 * service name then opens a connection and exports an adaptor on it. A client's Connect creates a
 * conversation, and its requests and pokes wait in that conversation's queue until the callback
 * answers, so their bus replies can go out long after the slot has returned. String and data
 * handles are plain pointers, kept in process-wide tables under one mutex and looked up there
 * before use. Uninitialising ends the conversations, gives up the names and closes the connection.
 */
#include "dde/ddeml.h"
#include "ddeadaptor_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusServiceWatcher>

#include <cstring>

struct DdeStringHandle
{
    DWORD instance = 0;
    QString text;
};

// Unlike a string handle this records no instance, so it outlives DdeUninitialize and stays until
// takeData removes it.
struct DdeDataHandle
{
    QByteArray bytes;
    UINT format = 0;
};

// A request or poke waiting for the callback, with the bus call to answer.
struct DdeTransaction
{
    UINT type = 0;
    QString item;
    UINT format = 0;
    QByteArray data;
    QDBusMessage call;
};

// The address of this object is the HCONV the callback sees, while clients on the bus name the
// conversation by its id.
struct DdeConversation
{
    qulonglong id = 0;
    QString peer;
    QString service;
    QString topic;
    // The callback blocked the first of these (CBR_BLOCK); they wait for DdeEnableCallback.
    QList<DdeTransaction> waiting;
    bool blocked = false;
};

struct DdeInstance
{
    DWORD id = 0;
    PFNCALLBACK callback = nullptr;
    DWORD flags = 0;
    QThread *thread = nullptr;
    UINT lastError = DMLERR_NO_ERROR;
    DdeBusAdaptor *adaptor = nullptr; // made at the first name registered
    QString connectionName;
    QList<QPair<QString, QString>> services; // (bus name, service name), in registration order
};

namespace {

constexpr int maxNameChars = 255;
constexpr int maxDataBytes = 65536;
const QString errorPrefix = QStringLiteral("org.polvane.DDE.Error.");

// Process-wide state of the library; guarded by its mutex. The instances themselves
// are used in their own threads.
struct DdeState
{
    QMutex mutex;
    // Starts at 1 because DdeInitializeW takes an id of 0 to mean not yet initialised.
    DWORD nextInstance = 1;
    QHash<DWORD, DdeInstance *> instances;
    // Membership in these two sets is what makes a handle valid. A pointer from outside must be
    // found here before it is dereferenced, since it may have been freed.
    QSet<const DdeStringHandle *> strings;
    QSet<const DdeDataHandle *> data;
};

DdeState &state()
{
    static DdeState s;
    return s;
}

DdeInstance *findInstance(DWORD id)
{
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.instances.value(id);
}

// Takes the state mutex, which is not recursive, so calling this with the mutex held would
// deadlock. An unknown instance has nowhere to keep an error and is ignored.
void setError(DWORD id, UINT error)
{
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    if (DdeInstance *i = s.instances.value(id))
        i->lastError = error;
}

bool liveString(HSZ hsz, DWORD instance)
{
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    return hsz && s.strings.contains(hsz) && hsz->instance == instance;
}

// Takes a data handle the callback returned; null when it is not one of ours.
bool takeData(HDDEDATA h, QByteArray *bytes)
{
    if (!h)
        return false;
    {
        DdeState &s = state();
        QMutexLocker lock(&s.mutex);
        // Removal under the lock decides who owns the handle: of two threads passing the same one,
        // one gets true and deletes it. Values such as null or CBR_BLOCK are not in the set and
        // are never dereferenced.
        if (!s.data.remove(h))
            return false;
    }
    *bytes = h->bytes;
    delete h;
    return true;
}

// Equal texts are not shared: each call makes a new handle that must be freed by itself.
HSZ makeString(DWORD instance, const QString &text)
{
    auto *h = new DdeStringHandle{instance, text};
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    s.strings.insert(h);
    return h;
}

HDDEDATA makeData(const QByteArray &bytes, UINT format)
{
    auto *h = new DdeDataHandle{bytes, format};
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    s.data.insert(h);
    return h;
}

// Returns after f has run, so f may capture the caller's locals by reference. A blocking call into
// the current thread would deadlock, hence the direct call; another thread must be running its
// event loop, or the caller waits forever.
template<typename F>
void runInThread(QObject *context, F f)
{
    if (QThread::currentThread() == context->thread())
        f();
    else
        QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
}

} // namespace

// Each character other than an ASCII letter, digit or underscore becomes an underscore, and a
// leading digit gets one in front, as a bus name element may not start with a digit: "my app-2"
// ends in my_app_2 and "3d" in _3d. The original cannot be recovered from this, so an instance
// keeps both names.
QString ddeBusNameForService(const QString &service)
{
    if (service.isEmpty())
        return {};
    QString element;
    for (const QChar c : service) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
        element += plain ? c : QLatin1Char('_');
    }
    if (element.at(0).isDigit())
        element.prepend(QLatin1Char('_'));
    return QStringLiteral("org.polvane.DDE.") + element;
}

// ---- Instances ----

UINT DdeInitializeW(DWORD *instance, PFNCALLBACK callback, DWORD flags, DWORD reserved)
{
    // Errors are returned directly, as there is no instance yet to store them in. A nonzero id is
    // refused, so an instance cannot be initialised a second time.
    if (!instance || *instance != 0 || !callback || reserved != 0)
        return DMLERR_INVALIDPARAMETER;
    auto *i = new DdeInstance;
    i->callback = callback;
    i->flags = flags;
    i->thread = QThread::currentThread();
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    i->id = s.nextInstance++;
    i->connectionName = QStringLiteral("polvane-dde-%1").arg(i->id);
    s.instances.insert(i->id, i);
    *instance = i->id;
    return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD instance)
{
    DdeInstance *i = nullptr;
    QList<const DdeStringHandle *> strings;
    {
        DdeState &s = state();
        QMutexLocker lock(&s.mutex);
        // Taking the instance out of the table first makes its id unknown at once: calls that look
        // it up, even from the disconnect callbacks below, fail as if it were not initialised.
        i = s.instances.take(instance);
        if (!i)
            return false;
        for (const DdeStringHandle *h : std::as_const(s.strings)) {
            if (h->instance == instance)
                strings.append(h);
        }
        for (const DdeStringHandle *h : std::as_const(strings))
            s.strings.remove(h);
    }
    qDeleteAll(strings);
    if (i->adaptor) {
        DdeBusAdaptor *adaptor = i->adaptor;
        // The conversations end while the connection is still open, so that waiting clients get
        // their error replies. The adaptor is deleted in its own thread, and the instance it
        // points to must outlive it.
        runInThread(adaptor, [adaptor, i] {
            adaptor->endAll();
            QDBusConnection bus = adaptor->connection();
            for (const auto &name : std::as_const(i->services))
                bus.unregisterService(name.first);
            bus.unregisterObject(QStringLiteral("/"));
            delete adaptor;
        });
        QDBusConnection::disconnectFromBus(i->connectionName);
    }
    delete i;
    return true;
}

BOOL DdeEnableCallback(DWORD instance, HCONV conversation, UINT command)
{
    DdeInstance *i = findInstance(instance);
    if (!i)
        return false;
    bool ok = false;
    // EC_ENABLEALL is the one command served. Before the first name is registered there is no
    // adaptor and so nothing to enable, which also counts as an invalid parameter.
    if (command == EC_ENABLEALL && i->adaptor) {
        DdeBusAdaptor *adaptor = i->adaptor;
        runInThread(adaptor, [&] { ok = adaptor->enable(conversation); });
    }
    if (!ok)
        setError(instance, DMLERR_INVALIDPARAMETER);
    return ok;
}

UINT DdeGetLastError(DWORD instance)
{
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    DdeInstance *i = s.instances.value(instance);
    if (!i)
        return DMLERR_DLL_NOT_INITIALIZED;
    // Reading the error resets it, so a second call in a row returns DMLERR_NO_ERROR.
    const UINT error = i->lastError;
    i->lastError = DMLERR_NO_ERROR;
    return error;
}

// ---- String handles ----

HSZ DdeCreateStringHandleW(DWORD instance, const char16_t *text, int codePage)
{
    if (!findInstance(instance))
        return nullptr;
    if (!text || (codePage != CP_WINUNICODE && codePage != CP_WINANSI)) {
        setError(instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    // Both code pages read the text as UTF-16 up to its terminator. The limit counts UTF-16 units:
    // 255 pass, 256 do not.
    const QString s = QString::fromUtf16(text);
    if (s.isEmpty() || s.size() > maxNameChars) {
        setError(instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    return makeString(instance, s);
}

BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz)
{
    {
        DdeState &s = state();
        QMutexLocker lock(&s.mutex);
        if (!hsz || !s.strings.contains(hsz) || hsz->instance != instance)
            return false;
        s.strings.remove(hsz);
    }
    delete hsz;
    return true;
}

DWORD DdeQueryStringW(DWORD instance, HSZ hsz, char16_t *buffer, DWORD maxChars, int codePage)
{
    QString text;
    {
        DdeState &s = state();
        QMutexLocker lock(&s.mutex);
        if (!hsz || !s.strings.contains(hsz) || hsz->instance != instance)
            return 0;
        text = hsz->text;
    }
    Q_UNUSED(codePage)
    if (!buffer)
        return DWORD(text.size());
    if (maxChars == 0)
        return 0;
    // Leaves room for the terminator, which the returned count excludes: "item" with maxChars 3
    // copies "it" and returns 2. A caller sizing its buffer by the null-buffer call must add one.
    const DWORD n = std::min<DWORD>(DWORD(text.size()), maxChars - 1);
    std::memcpy(buffer, text.utf16(), n * sizeof(char16_t));
    buffer[n] = 0;
    return n;
}

// ---- Data handles ----

HDDEDATA DdeCreateDataHandle(DWORD instance, const BYTE *source, DWORD size, DWORD offset,
                             HSZ item, UINT format, UINT flags)
{
    Q_UNUSED(item)
    if (!findInstance(instance))
        return nullptr;
    if ((size && !source) || offset != 0 || flags != 0 || size > DWORD(maxDataBytes)) {
        setError(instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    return makeData(QByteArray(reinterpret_cast<const char *>(source), qsizetype(size)), format);
}

DWORD DdeGetData(HDDEDATA data, BYTE *dest, DWORD max, DWORD offset)
{
    DdeState &s = state();
    QMutexLocker lock(&s.mutex);
    if (!data || !s.data.contains(data))
        return 0;
    const DWORD size = DWORD(data->bytes.size());
    // Also keeps the unsigned subtraction below from wrapping. With 10 bytes, offset 4 and max 3,
    // 6 are available and 3 are copied. The lock is held through the copy so that the handle
    // cannot be freed meanwhile.
    if (offset >= size)
        return 0;
    const DWORD available = size - offset;
    if (!dest)
        return available;
    const DWORD n = std::min(available, max);
    std::memcpy(dest, data->bytes.constData() + offset, n);
    return n;
}

BOOL DdeFreeDataHandle(HDDEDATA data)
{
    QByteArray unused;
    return takeData(data, &unused);
}

// ---- Service names ----

HDDEDATA DdeNameService(DWORD instance, HSZ hsz1, HSZ hsz2, UINT command)
{
    // Any non-null handle says success; the library's answer carries no data.
    static DdeDataHandle success;
    DdeInstance *i = findInstance(instance);
    if (!i)
        return nullptr;
    // Registering needs a name; unregistering with a null name drops all of the instance's names.
    // The second string must be null in both cases.
    const bool reg = command == DNS_REGISTER;
    if (hsz2 || (command != DNS_REGISTER && command != DNS_UNREGISTER) || (reg && !hsz1)
        || (hsz1 && !liveString(hsz1, instance))) {
        setError(instance, DMLERR_INVALIDPARAMETER);
        return nullptr;
    }
    bool ok = true;
    auto work = [&] {
        if (!i->adaptor) {
            if (!reg)
                return;
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, i->connectionName);
            if (!bus.isConnected()) {
                ok = false;
                return;
            }
            i->adaptor = new DdeBusAdaptor(i, bus);
            // The object is exported before the name is requested, so a client that sees the name
            // finds the slots. On failure the adaptor is reset to null, and the next registration
            // tries again.
            if (!bus.registerObject(QStringLiteral("/"), i->adaptor, QDBusConnection::ExportAllSlots)) {
                delete i->adaptor;
                i->adaptor = nullptr;
                ok = false;
                return;
            }
        }
        QDBusConnection bus = i->adaptor->connection();
        if (reg) {
            const QString name = ddeBusNameForService(hsz1->text);
            ok = bus.registerService(name);
            if (ok)
                i->services.append({name, hsz1->text});
            return;
        }
        for (auto it = i->services.begin(); it != i->services.end();) {
            if (!hsz1 || it->second == hsz1->text) {
                bus.unregisterService(it->first);
                it = i->services.erase(it);
            } else {
                ++it;
            }
        }
    };
    // Registration changes happen in the instance's thread, where its adaptor lives.
    if (QThread::currentThread() == i->thread || !i->adaptor)
        work();
    else
        runInThread(i->adaptor, work);
    if (!ok) {
        setError(instance, DMLERR_SYS_ERROR);
        return nullptr;
    }
    // This handle is not in the table of data handles, so passing it to DdeFreeDataHandle returns
    // false and deletes nothing.
    return &success;
}

// ---- The bus side ----

DdeBusAdaptor::DdeBusAdaptor(DdeInstance *instance, const QDBusConnection &connection)
    : m_instance(instance)
    , m_connection(connection)
    , m_watcher(new QDBusServiceWatcher(this))
{
    m_watcher->setConnection(m_connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &DdeBusAdaptor::onPeerGone);
}

DdeBusAdaptor::~DdeBusAdaptor()
{
    qDeleteAll(m_conversations);
}

void DdeBusAdaptor::endAll()
{
    // A copy, because end takes each conversation out of the hash.
    const auto all = m_conversations.values();
    for (DdeConversation *c : all)
        end(c, true);
}

QString DdeBusAdaptor::calledService()
{
    // The bus does not tell which of the connection's names a client used: an instance
    // serving several names gives its callback the first one registered.
    const QString service = m_instance->services.isEmpty() ? QString() : m_instance->services.first().second;
    // Reached when every name has been unregistered while the object is still exported. Only
    // Connect asks for the service, so conversations already open go on.
    if (service.isEmpty())
        sendErrorReply(errorPrefix + QStringLiteral("NoService"), QStringLiteral("no service is registered under this name"));
    return service;
}

DdeConversation *DdeBusAdaptor::ownConversation(qulonglong id)
{
    DdeConversation *c = m_conversations.value(id);
    // The peer is the caller's own bus name, so another client's id gets the same answer as an
    // unknown one. This relies on message() and works only during a bus call.
    if (!c || c->peer != message().service()) {
        sendErrorReply(errorPrefix + QStringLiteral("NoConversation"), QStringLiteral("no such conversation of yours"));
        return nullptr;
    }
    return c;
}

// Once an error reply is sent, Qt ignores the slot's return value, so callers can return anything.
bool DdeBusAdaptor::validName(const QString &name, const char *what)
{
    if (!name.isEmpty() && name.size() <= maxNameChars)
        return true;
    sendErrorReply(errorPrefix + QStringLiteral("InvalidArgument"),
                   QLatin1String(what) + QStringLiteral(" must be 1 to 255 characters"));
    return false;
}

HDDEDATA DdeBusAdaptor::call(UINT type, UINT format, DdeConversation *conversation, const QString &s1,
                             const QString &s2, HDDEDATA data)
{
    // The string handles live for the duration of the callback; one that needs a text later must
    // copy it. Empty text is passed as a null handle. The data handle stays the caller's to free.
    HSZ hsz1 = s1.isEmpty() ? nullptr : makeString(m_instance->id, s1);
    HSZ hsz2 = s2.isEmpty() ? nullptr : makeString(m_instance->id, s2);
    const HDDEDATA result = m_instance->callback(type, format, conversation, hsz1, hsz2, data, 0, 0);
    if (hsz1)
        DdeFreeStringHandle(m_instance->id, hsz1);
    if (hsz2)
        DdeFreeStringHandle(m_instance->id, hsz2);
    return result;
}

bool DdeBusAdaptor::enable(HCONV conversation)
{
    // Found by value: the handle may be of a conversation that has ended meanwhile.
    const auto all = m_conversations.values();
    // Compares pointers without following them, so a stale handle is refused and not read.
    if (conversation && !all.contains(conversation))
        return false;
    for (DdeConversation *c : all) {
        if (conversation && c != conversation)
            continue;
        c->blocked = false;
        run(c);
    }
    return true;
}

void DdeBusAdaptor::submit(DdeConversation *conversation, UINT type, const QString &item, UINT format,
                           const QByteArray &data)
{
    // Stops Qt from replying when the slot returns. The stored message lets run or end reply
    // later, and a blocked conversation just collects transactions, which keeps them in order of
    // arrival.
    setDelayedReply(true);
    conversation->waiting.append({type, item, format, data, message()});
    if (!conversation->blocked)
        run(conversation);
}

void DdeBusAdaptor::run(DdeConversation *conversation)
{
    const qulonglong id = conversation->id;
    while (!conversation->blocked && !conversation->waiting.isEmpty()) {
        // Looked at but not yet removed: if the callback blocks it, the transaction stays at the
        // head and is offered again after DdeEnableCallback, a poke with a fresh data handle.
        const DdeTransaction &t = conversation->waiting.first();
        const HDDEDATA in = t.type == XTYP_POKE ? makeData(t.data, t.format) : nullptr;
        const HDDEDATA result = call(t.type, t.format, conversation, conversation->topic, t.item, in);
        if (in)
            DdeFreeDataHandle(in);
        // The callback may have ended the instance's conversations (by uninitialising).
        if (m_conversations.value(id) != conversation)
            return;
        if (result == CBR_BLOCK) {
            conversation->blocked = true;
            return;
        }
        const DdeTransaction done = conversation->waiting.takeFirst();
        if (done.type == XTYP_POKE) {
            // The callback returns flags in place of a handle here; other bits are dropped, and a
            // null result becomes 0.
            const uint answer = uint(reinterpret_cast<ULONG_PTR>(result)) & (DDE_FACK | DDE_FBUSY);
            m_connection.send(done.call.createReply(QVariant::fromValue(answer)));
            continue;
        }
        QByteArray bytes;
        // The returned handle is consumed, so the callback must not free it. Success depends on
        // the handle and not on the size: a handle with no bytes is an empty answer, while null is
        // an error.
        if (takeData(result, &bytes))
            m_connection.send(done.call.createReply(QVariant::fromValue(bytes)));
        else
            m_connection.send(done.call.createErrorReply(errorPrefix + QStringLiteral("NotProcessed"),
                                                         QStringLiteral("the server has no data for this item")));
    }
}

void DdeBusAdaptor::end(DdeConversation *conversation, bool notify)
{
    // Removed before the callback runs, so during the disconnect notification DdeEnableCallback no
    // longer accepts this handle, though the object itself exists until the callback returns.
    m_conversations.remove(conversation->id);
    // Whoever still waits is told the conversation is over.
    for (const DdeTransaction &t : std::as_const(conversation->waiting))
        m_connection.send(t.call.createErrorReply(errorPrefix + QStringLiteral("NotProcessed"),
                                                  QStringLiteral("the conversation ended")));
    conversation->waiting.clear();
    const QString peer = conversation->peer;
    if (notify && !(m_instance->flags & CBF_SKIP_DISCONNECTS))
        call(XTYP_DISCONNECT, 0, conversation, QString(), QString(), nullptr);
    delete conversation;
    // One client may hold several conversations but is watched once, so the watch ends with its
    // last one. The peer name was copied above because the conversation is already deleted.
    const bool peerHasMore = std::any_of(m_conversations.cbegin(), m_conversations.cend(),
                                         [&peer](const DdeConversation *c) { return c->peer == peer; });
    if (!peerHasMore)
        m_watcher->removeWatchedService(peer);
}

void DdeBusAdaptor::onPeerGone(const QString &peer)
{
    const auto all = m_conversations.values();
    for (DdeConversation *c : all) {
        if (c->peer == peer)
            end(c, true);
    }
}

qulonglong DdeBusAdaptor::Connect(const QString &topic)
{
    const QString service = calledService();
    if (service.isEmpty() || !validName(topic, "topic"))
        return 0;
    const QString peer = message().service();
    if (m_instance->flags & CBF_FAIL_SELFCONNECTIONS) {
        // If the bus cannot tell the process id, the connection is let through.
        const QDBusReply<uint> pid = m_connection.interface()->servicePid(peer);
        if (pid.isValid() && qint64(pid.value()) == QCoreApplication::applicationPid()) {
            sendErrorReply(errorPrefix + QStringLiteral("ConnectRefused"), QStringLiteral("connections from the server's own process are refused"));
            return 0;
        }
    }
    // The id is used up even when the callback refuses, so ids may have gaps. They start at 1,
    // which leaves 0 for the failure returns.
    auto *c = new DdeConversation{m_nextConversation++, peer, service, topic, {}, false};
    // The callback gets no conversation handle yet, as nothing is accepted; a non-null result
    // accepts. The handle first appears in the confirmation, after the conversation is in the
    // hash.
    if (!call(XTYP_CONNECT, 0, nullptr, topic, service, nullptr)) {
        delete c;
        sendErrorReply(errorPrefix + QStringLiteral("ConnectRefused"), QStringLiteral("the server refused the topic"));
        return 0;
    }
    m_conversations.insert(c->id, c);
    m_watcher->addWatchedService(peer);
    if (!(m_instance->flags & CBF_SKIP_CONNECT_CONFIRMS))
        call(XTYP_CONNECT_CONFIRM, 0, c, topic, service, nullptr);
    return c->id;
}

QByteArray DdeBusAdaptor::Request(qulonglong conversation, const QString &item, uint format)
{
    DdeConversation *c = ownConversation(conversation);
    if (!c || !validName(item, "item"))
        return {};
    // The empty array returned afterwards is not sent; the real reply comes from run or end.
    submit(c, XTYP_REQUEST, item, format, QByteArray());
    return {};
}

uint DdeBusAdaptor::Poke(qulonglong conversation, const QString &item, uint format, const QByteArray &data)
{
    DdeConversation *c = ownConversation(conversation);
    if (!c || !validName(item, "item"))
        return DDE_FNOTPROCESSED;
    if (data.size() > maxDataBytes) {
        sendErrorReply(errorPrefix + QStringLiteral("InvalidArgument"), QStringLiteral("data must be at most 65536 bytes"));
        return DDE_FNOTPROCESSED;
    }
    submit(c, XTYP_POKE, item, format, data);
    return DDE_FNOTPROCESSED;
}

void DdeBusAdaptor::Advise(qulonglong conversation, const QString &item, uint format)
{
    Q_UNUSED(item)
    Q_UNUSED(format)
    if (!ownConversation(conversation))
        return;
    // Hot links are not offered by this library: an advise is refused whatever the
    // instance's flags say.
    sendErrorReply(errorPrefix + QStringLiteral("Refused"), QStringLiteral("advise loops are not served"));
}

uint DdeBusAdaptor::Execute(qulonglong conversation, const QByteArray &command)
{
    DdeConversation *c = ownConversation(conversation);
    if (!c)
        return DDE_FNOTPROCESSED;
    // The size limit shares the refusal of the flag: 65536 bytes pass, 65537 do not.
    if ((m_instance->flags & CBF_FAIL_EXECUTES) || command.size() > maxDataBytes) {
        sendErrorReply(errorPrefix + QStringLiteral("Refused"), QStringLiteral("execute transactions are refused"));
        return DDE_FNOTPROCESSED;
    }
    // An execute skips the queue and is answered by the slot's return value, so the command's
    // handle can be freed right after the callback.
    HDDEDATA h = makeData(command, CF_TEXT);
    const HDDEDATA result = call(XTYP_EXECUTE, 0, c, c->topic, QString(), h);
    DdeFreeDataHandle(h);
    return uint(reinterpret_cast<ULONG_PTR>(result)) & (DDE_FACK | DDE_FBUSY);
}

void DdeBusAdaptor::Disconnect(qulonglong conversation)
{
    if (DdeConversation *c = ownConversation(conversation))
        end(c, true);
}
