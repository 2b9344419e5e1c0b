#include "opcserver.h"

#include "classfactory.h"
#include "config/tag.h"
#include "frame/debuglog.h"
#include "clients/serverregistration.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// The service's room: this many tags at least, more when a configuration has more.
constexpr unsigned minServiceTags = 0x10000;
constexpr int maxItemIdBytes = 511;

OPCServer *g_instance = nullptr;
OPCServer::NoticeHandler g_noticeHandler;
// Numbers every tag handed to the toolkit over the life of the process.
loRealTag g_nextHandle = 0;

void notice(const QString &title, const QString &text)
{
    if (g_noticeHandler)
        g_noticeHandler(title, text);
}

QString refusalText(int rc)
{
    switch (rc) {
    case ENAMETOOLONG:
        return QStringLiteral("its item id is longer than %1 bytes").arg(maxItemIdBytes);
    case EEXIST:
        return QStringLiteral("another tag has the same item id");
    case ENOSPC:
        return QStringLiteral("the OPC server holds no more tags");
    default:
        return QStringLiteral("the OPC toolkit refuses its item id (error %1)").arg(rc);
    }
}

FILETIME now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ft;
}

} // namespace

void OPCServer::setNoticeHandler(NoticeHandler handler)
{
    g_noticeHandler = std::move(handler);
}

OPCServer::OPCServer(const QList<Tag *> &tags, QObject *parent)
    : QObject(parent)
{
    std::memset(&m_driver, 0, sizeof m_driver);
    m_driver.ldBranchSep = '/';
    m_driver.ldRefreshRate = 10;
    // Client writes are answered when the device has confirmed them.
    m_driver.ldWriteTagAsync = &OPCServer::WriteTags;
    m_driver.ldContext = this;
    m_driver.ldMaxBatch = 128;

    startService(tags);

    m_factory = std::make_unique<ClassFactory>(this);
    if (FAILED(CoRegisterClassObject(ServerRegistration::clsid, m_factory.get(),
                                     CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE,
                                     &m_classCookie, ServerRegistration::progId)))
        PV_FATAL(QStringLiteral("CoRegisterClassObject() failed. Exiting..."));

    QTimer::singleShot(0, this, &OPCServer::subscribe);
    g_instance = this;
}

OPCServer::~OPCServer()
{
    // The class object goes first, so that no client is attached while the service goes.
    if (m_classCookie)
        CoRevokeClassObject(m_classCookie);
    stopService();
    if (g_instance == this)
        g_instance = nullptr;
}

OPCServer *OPCServer::instance()
{
    if (!g_instance)
        throw std::runtime_error("instance = 0");
    return g_instance;
}

bool OPCServer::hasClients() const
{
    return m_factory && m_factory->hasClients();
}

void OPCServer::startService(const QList<Tag *> &tags)
{
    if (m_running)
        return;
    m_serviceTags = std::max(minServiceTags, unsigned(tags.size()));
    createService();
    for (Tag *tag : tags)
        addTag(tag);
    m_running = true;
}

void OPCServer::stopService()
{
    if (!m_running)
        return;
    loSetState(m_service, nullptr, loOP_SHUTDOWN, 0, "");
    destroyService();
    for (const QPointer<Tag> &tag : std::as_const(m_refusedTags)) {
        if (tag)
            tag->setClientRefusal(QString());
    }
    m_refusedTags.clear();
    m_running = false;
}

void OPCServer::createService()
{
    PV_INFO(QStringLiteral("Initializing OPC server"));
    loService *service = nullptr;
    const int rc = loServiceCreate(&service, &m_driver, m_serviceTags);
    if (rc != 0) {
        notice(QString(), QStringLiteral("loServiceCreate error"));
        PV_FATAL(QStringLiteral("loServiceCreate error(%1)").arg(rc));
    }
    QMutexLocker lock(&m_cacheLock);
    m_service = service;
}

void OPCServer::destroyService()
{
    QMutexLocker lock(&m_cacheLock);
    if (!m_service)
        return;
    const auto handle = reinterpret_cast<quintptr>(m_service);
    loServiceDestroy(m_service);
    m_service = nullptr;
    // Toolkit ids belong to the service that gave them: a late write or value for one
    // of them must not reach the tag that has the same id in the next service.
    m_idTable.clear();
    for (auto &entry : m_tagTable)
        entry.second.tagId = 0;
    PV_INFO(QStringLiteral("m_loService: 0x%1").arg(handle, 0, 16));
}

bool OPCServer::addTag(Tag *tag)
{
    CacheEntry entry;
    entry.itemId = tag->path().toLocal8Bit();
    int rc = 0;
    loTagId tagId = 0;
    // An id cut to the toolkit's limit would name no tag, or the same as another one:
    // such a tag is left out instead.
    if (entry.itemId.size() > maxItemIdBytes) {
        rc = ENAMETOOLONG;
    } else {
        VARIANT canonical;
        VariantInit(&canonical);
        canonical.vt = VARTYPE(tag->variantType());
        rc = loAddRealTag_a(m_service, &tagId, g_nextHandle++, entry.itemId.constData(), 0,
                            unsigned(tag->accessRights()), &canonical, 0.0, 0.0);
    }
    if (rc != 0) {
        // The configuration's own data must not end the program: the tag is left out
        // of the OPC server, its state says why, and everything else is served.
        PV_ERR(QStringLiteral("tag '%1' left out of the OPC server: %2").arg(tag->path(), refusalText(rc)));
        // The configuration error stays while this service runs, whatever the polls give.
        tag->setClientRefusal(QStringLiteral("left out of the OPC server: %1").arg(refusalText(rc)));
        m_refusedTags.append(tag);
        return false;
    }
    PV_INFO(QStringLiteral("tag added: ") + QString::fromLocal8Bit(entry.itemId));
    entry.tagId = tagId;

    // Until the first poll a client sees an empty value that is not connected.
    loTagValue record;
    VariantInit(&record.tvValue);
    record.tvTime = now();
    record.tvQuality = OPC_QUALITY_NOT_CONNECTED;
    record.tvTi = tagId;

    // The tags are read in the ports' worker threads: the cache is updated there, under
    // the cache lock (the toolkit takes updates from any thread), each value with the
    // quality of the read that gave it, however busy this object's thread is. The
    // connections carry the tag, so that no update has to look for its sender (which
    // costs a walk over every connection of this object).
    if (!m_connected.contains(tag)) {
        m_connected.insert(tag);
        connect(tag, &Tag::valueChanged, this, [this, tag](const QVariant &value) { sendUpdate(tag, &value); },
                Qt::DirectConnection);
        connect(tag, &Tag::stateChanged, this, [this, tag] { sendUpdate(tag, nullptr); }, Qt::DirectConnection);
        connect(tag, &QObject::destroyed, this, &OPCServer::forgetTag);
    }

    QMutexLocker lock(&m_cacheLock);
    loCacheUpdate(m_service, 1, &record, record.tvTime);
    m_tagTable[tag] = entry;
    m_idTable[tagId] = tag;
    return true;
}

void OPCServer::forgetTag(QObject *tag)
{
    const auto *gone = static_cast<const Tag *>(static_cast<void *>(tag));
    m_connected.remove(gone);
    QMutexLocker lock(&m_cacheLock);
    const auto it = m_tagTable.find(gone);
    if (it == m_tagTable.end())
        return;
    m_idTable.erase(it->second.tagId);
    m_tagTable.erase(it);
}

Tag *OPCServer::senderTag(const char *slot)
{
    Tag *tag = qobject_cast<Tag *>(sender());
    if (!tag)
        PV_FATAL(QStringLiteral("%1 - %2 ").arg(QLatin1String(slot), QStringLiteral("invalid sender")));
    return tag;
}

void OPCServer::onTagValueChanged(const QVariant &value)
{
    Tag *tag = senderTag(Q_FUNC_INFO);
    publish(tag, &value, publishedQuality(tag));
}

void OPCServer::onTagStateChanged()
{
    Tag *tag = senderTag(Q_FUNC_INFO);
    publish(tag, nullptr, publishedQuality(tag));
}

int OPCServer::publishedQuality(const Tag *tag)
{
    // A tag that has not been polled since the engine reset it has no value to vouch
    // for: clients see it as not connected, not as a good empty value.
    return tag->highlight() == ServerItem::HighlightNotRun ? Tag::QualityNotConnected : tag->quality();
}

void OPCServer::sendUpdate(Tag *tag, const QVariant *value)
{
    // Published here, in the thread that changed the tag, while the tag surely exists: an
    // update queued to this object's thread would carry the tag's address to a moment
    // when the tag may be gone, or another tag may live at that address.
    publish(tag, value, publishedQuality(tag));
}

void OPCServer::publish(Tag *tag, const QVariant *value, int quality)
{
    QMutexLocker lock(&m_cacheLock);
    const auto it = m_tagTable.find(tag);
    if (it == m_tagTable.end())
        PV_FATAL(QStringLiteral("tagList doesn't contains tag [%1]").arg(tag->path()));
    updateCache(it->second, value, quality);
}

void OPCServer::updateCache(CacheEntry &entry, const QVariant *value, int quality)
{
    // A signal that arrives after the service went (a poll that ended during the stop,
    // or a test read while stopped) has nothing to update.
    if (!m_service || !entry.tagId)
        return;
    if (value)
        QVariantToVARIANT(*value, *entry.value.get());
    loTagValue record;
    record.tvValue = *entry.value.get(); // borrowed: the toolkit copies it
    record.tvTime = now();
    // No value is vouched for as good: an empty one is at most not connected.
    if (quality == Tag::QualityGood && record.tvValue.vt == VT_EMPTY)
        quality = Tag::QualityNotConnected;
    record.tvQuality = WORD(quality);
    record.tvTi = entry.tagId;
    loCacheUpdate(m_service, 1, &record, record.tvTime);
}

void OPCServer::subscribe()
{
    QCoreApplication::processEvents();
}

QVariant OPCServer::clientValue(const VARIANT &v, int serverType)
{
    switch (serverType) {
    case Tag::ServerBool:
        return v.vt == VT_BOOL ? QVariant(int(v.boolVal)) : QVariant();
    case Tag::ServerInt16:
        return v.vt == VT_I2 ? QVariant(int(v.iVal)) : QVariant();
    case Tag::ServerUInt16:
        return v.vt == VT_UI2 ? QVariant(uint(v.uiVal)) : QVariant();
    case Tag::ServerInt32:
        return v.vt == VT_I4 ? QVariant(int(v.lVal)) : QVariant();
    case Tag::ServerUInt32:
        // Unsigned, as a poll gives it: the codec writes it to an integer device bit for
        // bit and to a float device as its value, and until the next poll the tag holds
        // a value the clients can read back.
        return v.vt == VT_UI4 ? QVariant(uint(v.ulVal)) : QVariant();
    case Tag::ServerFloat32:
        return v.vt == VT_R4 ? QVariant(v.fltVal) : QVariant();
    case Tag::ServerFloat64:
        return v.vt == VT_R8 ? QVariant(v.dblVal) : QVariant();
    default:
        return {};
    }
}

void OPCServer::WriteTags(void *context, loTagId tagId, const VARIANT *value, loWriteRequest *request) noexcept
{
    // Called by the toolkit, a C interface: nothing may leave it as an exception. Until
    // the completion takes request, a failure is answered here; after that the
    // completion answers it (its last copy, when the write was never handed on).
    bool handedOver = false;
    try {
        writeTag(static_cast<OPCServer *>(context), tagId, value, request, &handedOver);
    } catch (const std::bad_alloc &) {
        if (!handedOver)
            loWriteDone(request, E_OUTOFMEMORY, "");
    } catch (...) {
        if (!handedOver)
            loWriteDone(request, E_FAIL, "");
    }
}

void OPCServer::writeTag(OPCServer *server, loTagId tagId, const VARIANT *value, loWriteRequest *request,
                         bool *handedOver)
{
    QMutexLocker lock(&server->m_cacheLock);
    const auto it = server->m_idTable.find(tagId);
    if (it == server->m_idTable.end()) {
        const QString error = QStringLiteral("server doesn't contains tag %1").arg(tagId);
        PV_ERR(error);
        const QByteArray reason = error.toLocal8Bit();
        *handedOver = true;
        loWriteDone(request, E_FAIL, reason.constData());
        return;
    }
    Tag *tag = it->second;
    const QVariant written = clientValue(*value, tag->serverType());
    if (!written.isValid()) {
        // The toolkit hands values in the item's canonical type; anything else never
        // reaches the device.
        PV_ERR(QStringLiteral("value of type %1 refused for tag %2").arg(value->vt).arg(tag->path()));
        *handedOver = true;
        loWriteDone(request, DISP_E_TYPEMISMATCH, "value of another type than the item's");
        return;
    }
    // The client is answered when the device has taken the value or the write has
    // failed, in whatever thread that is known.
    const WriteCompletion completion([request](bool ok, const QString &error) {
        loWriteDone(request, ok ? S_OK : E_FAIL, error.toLocal8Bit().constData());
    });
    *handedOver = true;
    tag->setValueAndRequestWrite(written, completion);
}
