#include "ddeserver.h"

#include "config/device.h"
#include "config/port.h"
#include "config/tag.h"
#include "frame/debuglog.h"

namespace {

constexpr int maxText = 255;

// The process's DDE instance and the server its callback serves.
DWORD g_ddeInstance = 0;
DDEServer *g_current = nullptr;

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
    Q_UNUSED(conversation)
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
        return g_current ? g_current->poke(topic, item, data) : nullptr;
    default:
        return nullptr;
    }
}

HDDEDATA DDEServer::request(const QString &topic, const QString &item, HSZ itemHandle) const
{
    const QVariant v = value(topic, item);
    if (!v.isValid() || v.isNull())
        return nullptr;
    const QString text = v.toString();
    PV_INFO(QStringLiteral("sending data (%1) to client").arg(text));
    const QByteArray bytes = cutText(text.toLocal8Bit());
    return DdeCreateDataHandle(g_ddeInstance, reinterpret_cast<const BYTE *>(bytes.constData()),
                               DWORD(bytes.size()), 0, itemHandle, CF_TEXT, 0);
}

HDDEDATA DDEServer::poke(const QString &topic, const QString &item, HDDEDATA data)
{
    BYTE buffer[maxText + 1] = {};
    const DWORD n = DdeGetData(data, buffer, maxText + 1, 0);
    const QByteArray bytes = cutText(QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(n)));
    if (!exists(topic, item))
        return reinterpret_cast<HDDEDATA>(ULONG_PTR(DDE_FNOTPROCESSED));
    const QString text = QString::fromLatin1(bytes);
    PV_INFO(QStringLiteral("XCLASS_FLAGS.XTYP_POKE: topic='%1'', item ='%2', data='%3''").arg(topic, item, text));
    const QVariant value(text);
    PV_INFO(QStringLiteral("writing value (%1)").arg(value.toString()));
    write(topic, item, value);
    return reinterpret_cast<HDDEDATA>(ULONG_PTR(DDE_FACK));
}
