#pragma once

#include "opctoolkit/opctoolkit.h"

#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVariant>

#include <functional>
#include <map>
#include <memory>

class ClassFactory;
class Tag;

// Publishes the active tags to OPC clients through the toolkit: one toolkit tag per
// tag, the toolkit's cache kept current from the tags' signals, client writes turned
// into tag write requests. At most one per process; made at the first engine start
// that needs it, it lives until the process ends, and only its toolkit service is
// destroyed and recreated by later stops and starts. Lives in the user-interface thread.
class OPCServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OPCServer)

public:
    // Shown before the process ends on a toolkit failure: (title, text). Without a
    // handler (no display) only the fatal diagnostic is written.
    using NoticeHandler = std::function<void(const QString &title, const QString &text)>;
    static void setNoticeHandler(NoticeHandler handler);

    // Starts the service with tags, registers the class object for the life of the
    // process and becomes the process's instance.
    explicit OPCServer(const QList<Tag *> &tags, QObject *parent = nullptr);
    ~OPCServer() override;

    // The process's server; asking before it exists throws std::runtime_error("instance = 0").
    static OPCServer *instance();

    void startService(const QList<Tag *> &tags);
    // Tells every client the server is going away, then destroys the service.
    void stopService();
    void createService();
    void destroyService();
    // Adds the tag to the running service. A tag the service cannot take (an item id
    // over 511 bytes or taken by another tag, a name the toolkit refuses) is left out
    // with an error line, and its state becomes StateConfigError: false then.
    bool addTag(Tag *tag);

    bool isRunning() const { return m_running; }
    // True while at least one client is connected.
    bool hasClients() const;
    ClassFactory *factory() const { return m_factory.get(); }

    // The intake of a client-written value: value, of the canonical type of serverType,
    // as the tag's value to write; invalid for any other type. Shared by every client
    // interface, so that a write means the same whichever way it came.
    static QVariant clientValue(const VARIANT &value, int serverType);

public slots:
    void onTagValueChanged(const QVariant &value);
    void onTagStateChanged();
    void subscribe();

private:
    friend class ClassFactory;

    struct CacheEntry
    {
        QByteArray itemId;
        // The toolkit's id of the tag in the running service; 0 once that service is gone.
        loTagId tagId = 0;
        // The value last published: a state change sends it again with the new quality.
        ComVariant value;
    };

    // The driver's write callback; runs in the bus thread. Answers request when the
    // write has been carried out.
    static void WriteTags(void *context, loTagId tagId, const VARIANT *value, loWriteRequest *request) noexcept;
    // WriteTags' work; may throw. handedOver becomes true once a completion owns request.
    static void writeTag(OPCServer *server, loTagId tagId, const VARIANT *value, loWriteRequest *request,
                         bool *handedOver);
    Tag *senderTag(const char *slot);
    // The quality clients are given for the tag's current state.
    static int publishedQuality(const Tag *tag);
    // Runs in the thread that changed the tag: publishes the value (or, without one, the
    // last published value) with the tag's quality now.
    void sendUpdate(Tag *tag, const QVariant *value);
    // Any thread; takes m_cacheLock.
    void publish(Tag *tag, const QVariant *value, int quality);
    // Caller holds m_cacheLock.
    void updateCache(CacheEntry &entry, const QVariant *value, int quality);
    void forgetTag(QObject *tag);

    QMutex m_cacheLock;
    loService *m_service = nullptr;
    loDriver m_driver;
    std::unique_ptr<ClassFactory> m_factory;
    DWORD m_classCookie = 0;
    std::map<const Tag *, CacheEntry> m_tagTable;
    std::map<loTagId, Tag *> m_idTable;
    // Tags whose signals reach the cache (connected once, whatever the restarts).
    QSet<const Tag *> m_connected;
    bool m_running = false;
    // Tags this service could not take; their refusal ends with the service.
    QList<QPointer<Tag>> m_refusedTags;
    unsigned m_serviceTags = 0;
};
