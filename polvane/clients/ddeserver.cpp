#include "ddeserver.h"

#include "clientvalues.h"

#include "config/device.h"
#include "config/port.h"
#include "config/tag.h"
#include "config/valuetext.h"
#include "frame/debuglog.h"

#include <QtCore/QCoreApplication>

namespace {

constexpr int maxText = 255;

// The process's DDE instance and the server its callback serves.
DWORD g_ddeInstance = 0;
DDEServer *g_current = nullptr;
// Numbers the pokes waiting for their writes, over the life of the process, so that a
// late answer never reaches a later poke (of another server, or a conversation that
// took the handle of one that ended).
quint64 g_nextPokeToken = 1;

QString handleText(HSZ hsz)
{
    char16_t buffer[maxText + 1];
    const DWORD n = DdeQueryStringW(g_ddeInstance, hsz, buffer, maxText + 1, CP_WINUNICODE);
    return QString::fromUtf16(buffer, qsizetype(n));
}

// Bytes up to the first zero byte, at most maxText.
QByteArray cutText(const QByteArray &bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return bytes.left(zero < 0 ? maxText : std::min<qsizetype>(zero, maxText));
}

} // namespace

DDEServer::DDEServer(const QString &serviceName, const QList<Tag *> &tags, QObject *parent)
    : QObject(parent)
    , m_serviceName(serviceName)
{
    for (Tag *tag : tags) {
        const Device *device = tag->device();
        const ServerItem *port = device ? device->parentItem() : nullptr;
        if (!port)
            continue;
        m_tagsByKey.insert(QStringLiteral("%1_%2_%3").arg(port->name(), device->name(), tag->name()), QPointer<Tag>(tag));
    }
    start();
}

DDEServer::~DDEServer()
{
    DdeNameService(g_ddeInstance, m_serviceHandle, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(g_ddeInstance, m_serviceHandle);
    DdeUninitialize(g_ddeInstance);
    g_ddeInstance = 0;
    if (g_current == this)
        g_current = nullptr;
}

void DDEServer::start()
{
    const UINT rc = DdeInitializeW(&g_ddeInstance, &DDEServer::ddeProc,
                                   CBF_SKIP_ALLNOTIFICATIONS | CBF_FAIL_EXECUTES | CBF_FAIL_ADVISES | CBF_FAIL_SELFCONNECTIONS, 0);
    PV_INFO(QStringLiteral("DdeInitialize_rc = %1").arg(rc));
    m_serviceHandle = DdeCreateStringHandleW(g_ddeInstance, reinterpret_cast<const char16_t *>(m_serviceName.utf16()), CP_WINUNICODE);
    DdeNameService(g_ddeInstance, m_serviceHandle, nullptr, DNS_REGISTER);
    PV_INFO(QStringLiteral("DDE registered for name '%1', err code %2").arg(m_serviceName).arg(DdeGetLastError(g_ddeInstance)));
    g_current = this;
}

Tag *DDEServer::tag(const QString &topic, const QString &item) const
{
    return m_tagsByKey.value(QStringLiteral("%1_%2").arg(topic, item));
}

QVariant DDEServer::value(const QString &topic, const QString &item) const
{
    const Tag *t = tag(topic, item);
    return t ? t->value() : QVariant();
}

void DDEServer::write(const QString &topic, const QString &item, const QVariant &value)
{
    if (Tag *t = tag(topic, item))
        t->setValueAndRequestWrite(value);
}

bool DDEServer::exists(const QString &topic, const QString &item) const
{
    return tag(topic, item) != nullptr;
}

HDDEDATA DDEServer::ddeProc(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                            HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2)
{
    Q_UNUSED(format)
    Q_UNUSED(data1)
    Q_UNUSED(data2)
    const QString topic = handleText(hsz1);
    const QString item = handleText(hsz2);
    switch (type) {
    case XTYP_CONNECT:
        PV_INFO(QStringLiteral("XCLASS_BOOL.XTYP_CONNECT: topic='%1', item='%2'").arg(topic, item));
        return reinterpret_cast<HDDEDATA>(ULONG_PTR(1));
    case XTYP_REQUEST:
        PV_INFO(QStringLiteral("XCLASS_DATA.XTYP_REQUEST: topic='%1', item='%2'").arg(topic, item));
        return g_current ? g_current->request(topic, item, hsz2) : nullptr;
    case XTYP_POKE:
        return g_current ? g_current->poke(conversation, topic, item, data) : nullptr;
    default:
        return nullptr;
    }
}

HDDEDATA DDEServer::request(const QString &topic, const QString &item, HSZ itemHandle) const
{
    const Tag *t = tag(topic, item);
    const QVariant v = t ? ClientValues::canonicalValue(t) : QVariant();
    if (!v.isValid() || v.isNull())
        return nullptr;
    const QString text = ValueText::text(v);
    PV_INFO(QStringLiteral("sending data (%1) to client").arg(text));
    const QByteArray bytes = cutText(text.toLocal8Bit());
    return DdeCreateDataHandle(g_ddeInstance, reinterpret_cast<const BYTE *>(bytes.constData()),
                               DWORD(bytes.size()), 0, itemHandle, CF_TEXT, 0);
}

HDDEDATA DDEServer::poke(HCONV conversation, const QString &topic, const QString &item, HDDEDATA data)
{
    const auto answer = [](UINT a) { return reinterpret_cast<HDDEDATA>(ULONG_PTR(a)); };
    // The same poke again, now that the device has answered its write.
    const auto pending = m_pokes.constFind(conversation);
    if (pending != m_pokes.constEnd() && pending->done) {
        const bool ok = pending->ok;
        m_pokes.erase(pending);
        return answer(ok ? DDE_FACK : DDE_FNOTPROCESSED);
    }
    BYTE buffer[maxText + 1] = {};
    const DWORD n = DdeGetData(data, buffer, maxText + 1, 0);
    const QByteArray bytes = cutText(QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(n)));
    Tag *t = tag(topic, item);
    if (!t)
        return answer(DDE_FNOTPROCESSED);
    const QString text = QString::fromLatin1(bytes);
    PV_INFO(QStringLiteral("XCLASS_FLAGS.XTYP_POKE: topic='%1'', item ='%2', data='%3''").arg(topic, item, text));
    // Nothing is written, and the client is told so, unless the item takes writes and
    // the text is a value of its type.
    if (!Tag::accessAllowsWrite(t->access())) {
        PV_ERR(QStringLiteral("poke to tag '%1' refused: the tag is not writeable").arg(t->path()));
        return answer(DDE_FNOTPROCESSED);
    }
    const QVariant value = ClientValues::fromText(text, t->serverType());
    if (!value.isValid()) {
        PV_ERR(QStringLiteral("poke to tag '%1' refused: '%2' is not a %3 value")
                   .arg(t->path(), text, Tag::serverTypeName(t->serverType())));
        return answer(DDE_FNOTPROCESSED);
    }
    PV_INFO(QStringLiteral("writing value (%1)").arg(ValueText::text(value)));
    // The client is answered when the device has taken the value, or the write failed.
    // The answer may come in any thread: it is handed to this thread's event loop.
    const quint64 token = g_nextPokeToken++;
    m_pokes.insert(conversation, PendingPoke{token});
    t->setValueAndRequestWrite(value, WriteCompletion([conversation, token](bool ok, const QString &error) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [conversation, token, ok, error] {
            if (g_current)
                g_current->pokeWritten(conversation, token, ok, error);
        }, Qt::QueuedConnection);
    }));
    return CBR_BLOCK;
}

void DDEServer::pokeWritten(HCONV conversation, quint64 token, bool ok, const QString &error)
{
    const auto pending = m_pokes.find(conversation);
    if (pending == m_pokes.end() || pending->token != token)
        return;
    if (!ok)
        PV_ERR(QStringLiteral("poke not written: %1").arg(error));
    pending->done = true;
    pending->ok = ok;
    // Its conversation may have ended meanwhile: then nobody waits for the answer.
    if (!DdeEnableCallback(g_ddeInstance, conversation, EC_ENABLEALL))
        m_pokes.remove(conversation);
}
