/*
 * Publishes the values of the engine's tags to an MQTT broker and carries out the writes that come
 * back. The tags' signals put samples into a shared MqttStore in whatever thread emits them; a
 * session's own client thread takes them out in batches and is the one that drives the connection.
 * Writes arrive in that thread, go to the tag, and their results return through the store. A
 * session must be configured, given its tags and started in this order; stopping first cuts the
 * tags off, then lets the thread say goodbye and joins it.
 */
#include "mqttpublisher.h"

#include "mqttpayload.h"
#include "mqttsettings.h"
#include "mqttstore.h"
#include "mqtttopics.h"

#include "clients/clientvalues.h"
#include "config/tag.h"
#include "config/valuetext.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>

#include <mosquitto.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto firstPause = 500ms;
constexpr auto longestPause = 10s;
// Counted from the start of an attempt to the broker's acceptance, not just to the open socket.
constexpr auto connectTimeout = 10s;
constexpr auto goodbyeTimeout = 2s;
// The connection's select() waits this long for the broker when nothing is to be sent:
// it is also the longest a new value waits for the client thread.
constexpr int idleLoopMs = 5;
// Messages handed to libmosquitto and not yet sent (QoS 0) or acknowledged (QoS 1): the
// store keeps the rest, so that the library's own queue stays small.
constexpr int maxOutstanding = 2000;
// The most samples asked of the store at once; sendPending() asks for less when fewer messages may
// still be outstanding.
constexpr size_t batchSize = 256;
constexpr int sendMaximum = 256;

void initLibrary()
{
    // The library's initialisation is global and not meant to run concurrently, so the first
    // session does it for the whole process.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A client key protected by a passphrase is not supported: libmosquitto would otherwise
// ask for it on the terminal.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

QString errorText(int rc)
{
    // The cause is then in errno, so this must be called right after the failing library call,
    // before anything else can overwrite it.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// The quality a client is given for the tag's state (a tag not polled since the engine
// reset it vouches for nothing).
int publishedQuality(const Tag *tag)
{
    return tag->highlight() == ServerItem::HighlightNotRun ? Tag::QualityNotConnected : tag->quality();
}

} // namespace

// One run of the publisher, from start() to stop(). The owner's thread builds it and ends it; in
// between, the client thread alone touches the mosquitto handle, so the handle needs no lock. What
// other threads may use meanwhile is the store, the two atomics and the stop flag under its mutex.
class MqttPublisher::Session
{
public:
    // What the client thread needs of a tag, copied at the start: a later change of path, type or
    // access shows only in the next session. The position in entries is also the tag's index in
    // the store and in m_sent.
    struct Entry
    {
        Tag *tag = nullptr;
        QByteArray topic;
        QString path;
        int serverType = 0;
        bool writeable = false;
    };

    Session(MqttPublisher *owner, const MqttSettings &settings, const QByteArray &password);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // False with error when libmosquitto refuses the settings (a TLS file it cannot read).
    bool configure(QString *error);
    void addTag(Tag *tag);
    void start();
    // Ends the client thread (saying goodbye to the broker when connected) and waits for it.
    void finish();

    // Shared with the signal handlers of the tags and, weakly, with pending write completions, so
    // that neither depends on the life of the session.
    std::shared_ptr<MqttStore> store;
    // Complete before the thread starts and unchanged afterwards, hence read without a lock.
    std::vector<Entry> entries;
    std::atomic<bool> connected{false};
    // Counts every message the library accepted, status messages and write results included.
    std::atomic<quint64> published{0};

private:
    // The last value and quality published for a tag, compared when only changes are to be sent.
    struct Sent
    {
        QByteArray json;
        int quality = -1;
    };

    void run();
    bool pauseUntil(Clock::time_point when);
    void beginConnect();
    void linkLost(const QString &reason);
    void setConnected(bool on);
    void sendPending();
    void publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid = nullptr);
    void handleWrite(const mosquitto_message *message);
    void answer(const QByteArray &resultTopic, const QString &text);
    void goodbye();

    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    MqttPublisher *m_owner;
    MqttSettings *m_settings;
    QByteArray m_password;
    QByteArray m_statusTopic;
    QByteArray m_writeFilter;
    mosquitto *m_mosq = nullptr;
    std::thread m_thread;

    // Guards m_stop; the condition wakes a client thread that is waiting out the pause between two
    // attempts.
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_stop = false;

    // Client thread only.
    QHash<QByteArray, int> m_byTopic;
    // Sized in start() before the thread exists, with the same indexes as entries.
    std::vector<Sent> m_sent;
    MqttStore::Batch m_batch;
    // An attempt is under way or established, so mosquitto_loop() has to be called. connected
    // follows only when the broker accepts.
    bool m_linkUp = false;
    bool m_everTried = false;
    // Set by the callbacks, which run inside mosquitto_loop(); run() acts on it once the loop has
    // returned.
    bool m_dropped = false;
    bool m_refusedLogged = false;
    Clock::time_point m_attemptStart;
    Clock::time_point m_nextAttempt;
    Clock::duration m_pause = firstPause;
    // Raised by publish(), lowered by onPublish(), and reset whenever a connection ends or begins.
    int m_outstanding = 0;
    int m_goodbyeMid = -1;
    bool m_goodbyeSent = false;
};

MqttPublisher::Session::Session(MqttPublisher *owner, const MqttSettings &settings, const QByteArray &password)
    : m_owner(owner)
    , m_settings(new MqttSettings(settings))
    , m_password(password)
    , m_statusTopic(MqttTopics::statusTopic(settings.prefix))
    , m_writeFilter(MqttTopics::writeFilter(settings.prefix))
{
}

MqttPublisher::Session::~Session()
{
    // The thread uses the handle and the settings, so it must have ended before either is
    // released.
    finish();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    m_password.fill('\0');
    delete m_settings;
}

void MqttPublisher::Session::finish()
{
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the waiting
        // thread's check and its sleep. A second call, or one on a session never started, finds
        // nothing to join.
        const std::lock_guard<std::mutex> guard(m_stopMutex);
        m_stop = true;
    }
    m_stopCondition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool MqttPublisher::Session::configure(QString *error)
{
    initLibrary();
    const QByteArray clientId = m_settings->effectiveClientId().toUtf8();
    // The session is clean: the broker keeps no subscriptions across connections, which is why
    // onConnect() subscribes each time. The last argument comes back to the callbacks as self.
    m_mosq = mosquitto_new(clientId.constData(), true, this);
    if (!m_mosq) {
        *error = QStringLiteral("cannot make an MQTT client: %1").arg(errorText(MOSQ_ERR_ERRNO));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Sends small messages at once instead of letting TCP collect them.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(m_mosq, MOSQ_OPT_SEND_MAXIMUM, sendMaximum);
    mosquitto_connect_callback_set(m_mosq, &Session::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &Session::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &Session::onPublish);
    mosquitto_message_callback_set(m_mosq, &Session::onMessage);

    // The broker publishes this retained "offline" by itself when the connection breaks without a
    // goodbye. The will is part of the connect request and so must be set before connecting; 7 is
    // the length of the text.
    int rc = mosquitto_will_set(m_mosq, m_statusTopic.constData(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !m_settings->userName.isEmpty()) {
        const QByteArray user = m_settings->userName.toUtf8();
        rc = mosquitto_username_pw_set(m_mosq, user.constData(),
                                       m_password.isEmpty() ? nullptr : m_password.constData());
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("MQTT client settings refused: %1").arg(errorText(rc));
        return false;
    }
    if (m_settings->tls) {
        const QByteArray ca = m_settings->caFile.toLocal8Bit();
        const QByteArray cert = m_settings->certFile.toLocal8Bit();
        const QByteArray key = m_settings->keyFile.toLocal8Bit();
        // Null for the certificate and the key means that the client shows none; the broker is
        // still checked against the CA file.
        rc = mosquitto_tls_set(m_mosq, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                               key.isEmpty() ? nullptr : key.constData(), &noPassphrase);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("TLS settings refused (%1): check that the CA file, the certificate "
                                    "and the key exist and can be read").arg(errorText(rc));
            return false;
        }
    }
    return true;
}

// To be called before start() and in the order of the tag list, since the publisher's signal
// handlers address the store by the position in that list.
void MqttPublisher::Session::addTag(Tag *tag)
{
    Entry entry;
    entry.tag = tag;
    entry.topic = MqttTopics::tagTopic(m_settings->prefix, tag);
    entry.path = tag->path();
    entry.serverType = tag->serverType();
    entry.writeable = Tag::accessAllowsWrite(tag->access());
    // Names are unique among siblings, and the escaping keeps them apart: two tags share
    // a topic only in a broken tree, and then the first one keeps it.
    if (!m_byTopic.contains(entry.topic))
        m_byTopic.insert(entry.topic, int(entries.size()));
    // Added even when the topic is already taken: leaving the entry out would shift the indexes of
    // all the tags after it.
    entries.push_back(std::move(entry));
}

void MqttPublisher::Session::start()
{
    // The store is sized here, so no tag can be added later. The thread starts last, when all it
    // reads is in place.
    store = std::make_shared<MqttStore>(int(entries.size()));
    m_sent.resize(entries.size());
    // Until its first poll every tag is published without a value, as not connected.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (size_t i = 0; i < entries.size(); ++i)
        store->offer(int(i), QVariant(), Tag::QualityNotConnected, now);
    m_thread = std::thread([this] { run(); });
}

// The client thread: each turn either waits for and begins a connection attempt, or lets the
// library do its network work and then sends what is pending. Both ways out of the loop lead to
// goodbye().
void MqttPublisher::Session::run()
{
    pthread_setname_np(pthread_self(), "mqtt");
    m_nextAttempt = Clock::now();
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(m_stopMutex);
            if (m_stop)
                break;
        }
        if (!m_linkUp) {
            if (!pauseUntil(m_nextAttempt))
                break;
            beginConnect();
            continue;
        }
        // With work waiting, the loop only polls the socket. At the limit of outstanding messages
        // it waits instead, since nothing can be sent until acknowledgements arrive.
        const bool busy = connected && m_outstanding < maxOutstanding && store->hasWork();
        // All the callbacks run inside this call, in this thread, and so need no lock for the
        // session's state.
        const int rc = mosquitto_loop(m_mosq, busy ? 0 : idleLoopMs, 1);
        // A refused connection may show only in m_dropped, while the loop itself reports success.
        if (rc != MOSQ_ERR_SUCCESS || m_dropped) {
            linkLost(rc != MOSQ_ERR_SUCCESS ? errorText(rc) : QString());
            continue;
        }
        // The broker's host may accept the socket and never answer the connect request; without
        // this limit the session would wait on it.
        if (!connected && Clock::now() - m_attemptStart > connectTimeout) {
            mosquitto_disconnect(m_mosq);
            linkLost(QStringLiteral("no answer from the broker"));
            continue;
        }
        if (connected)
            sendPending();
    }
    goodbye();
}

bool MqttPublisher::Session::pauseUntil(Clock::time_point when)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The predicate covers spurious wake-ups and a stop requested before the wait. A time already
    // past returns at once, as in the first attempt.
    m_stopCondition.wait_until(lock, when, [this] { return m_stop; });
    return !m_stop;
}

void MqttPublisher::Session::beginConnect()
{
    const QByteArray host = m_settings->host.toUtf8();
    m_dropped = false;
    m_attemptStart = Clock::now();
    // Success means only that the attempt has begun; onConnect() reports the outcome. A reconnect
    // uses the host, port and keep-alive given to the first call.
    const int rc = m_everTried ? mosquitto_reconnect_async(m_mosq)
                               : mosquitto_connect_async(m_mosq, host.constData(), m_settings->port,
                                                         m_settings->keepAlive);
    m_everTried = true;
    if (rc == MOSQ_ERR_SUCCESS) {
        m_linkUp = true;
        return;
    }
    linkLost(errorText(rc));
}

// The common end of every failed attempt and lost connection: it resets the link's state and sets
// the time of the next attempt. run() sees m_linkUp false and waits for that time.
void MqttPublisher::Session::linkLost(const QString &reason)
{
    // Read before it is cleared, as it decides between reporting a loss and a failed attempt.
    const bool wasConnected = connected;
    setConnected(false);
    m_linkUp = false;
    m_dropped = false;
    m_outstanding = 0;
    const QString where = QStringLiteral("%1:%2").arg(m_settings->host).arg(m_settings->port);
    if (wasConnected)
        PV_ERR(QStringLiteral("MQTT connection to %1 lost%2").arg(where, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    else
        PV_INFO(QStringLiteral("MQTT broker %1 not reached%2; next try in %3 ms")
                    .arg(where, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason)
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(m_pause).count()));
    // Failures in a row wait 0.5, 1, 2, 4, 8 and then 10 seconds: 8 doubled would be 16 and is
    // capped. Only an accepted connection returns to 0.5.
    m_nextAttempt = Clock::now() + m_pause;
    m_pause = std::min<Clock::duration>(m_pause * 2, longestPause);
}

// Runs in the client thread and signals real changes only. During stop() the owner's thread is
// blocked in the join, so a receiver there must not be connected as blocking-queued: both threads
// would wait for each other.
void MqttPublisher::Session::setConnected(bool on)
{
    if (connected.exchange(on) != on)
        emit m_owner->connectedChanged(on);
}

void MqttPublisher::Session::onConnect(mosquitto *, void *self, int rc)
{
    auto *s = static_cast<Session *>(self);
    if (rc != 0) {
        PV_ERR(QStringLiteral("MQTT broker %1:%2 refused the connection: %3")
                   .arg(s->m_settings->host).arg(s->m_settings->port)
                   .arg(QString::fromUtf8(mosquitto_connack_string(rc))));
        s->m_dropped = true;
        return;
    }
    PV_INFO(QStringLiteral("MQTT connected to %1:%2").arg(s->m_settings->host).arg(s->m_settings->port));
    s->m_pause = firstPause;
    s->m_outstanding = 0;
    // Subscribing belongs here and not in configure(), because a clean session starts without
    // subscriptions after every reconnect.
    mosquitto_subscribe(s->m_mosq, nullptr, s->m_writeFilter.constData(), 1);
    // Replaces the retained "offline" that the will or an earlier goodbye left behind.
    s->publish(s->m_statusTopic, QByteArrayLiteral("online"), true);
    // Whatever the broker had from us may be stale: every tag is sent again.
    s->store->republishAll();
    // Comes last, so that the status is queued ahead of any tag value: run() sends values only
    // while connected is set.
    s->setConnected(true);
}

void MqttPublisher::Session::onDisconnect(mosquitto *, void *self, int)
{
    // Also called after our own mosquitto_disconnect(), which is what goodbye() waits for.
    static_cast<Session *>(self)->m_dropped = true;
}

void MqttPublisher::Session::onPublish(mosquitto *, void *self, int mid)
{
    auto *s = static_cast<Session *>(self);
    // Acknowledgements for messages of an earlier connection can arrive after the count was reset;
    // the check keeps it from going negative.
    if (s->m_outstanding > 0)
        --s->m_outstanding;
    if (mid == s->m_goodbyeMid)
        s->m_goodbyeSent = true;
}

void MqttPublisher::Session::publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid)
{
    const int rc = mosquitto_publish(m_mosq, mid, topic.constData(), int(payload.size()), payload.constData(),
                                     m_settings->qos, retain);
    // A message the library did not take brings no onPublish() and must not be counted as
    // outstanding.
    if (rc == MOSQ_ERR_SUCCESS) {
        ++m_outstanding;
        published.fetch_add(1, std::memory_order_relaxed);
    }
}

void MqttPublisher::Session::sendPending()
{
    while (m_outstanding < maxOutstanding) {
        m_batch.clear();
        // With 1900 messages outstanding, at most 100 samples are asked for instead of 256.
        store->take(&m_batch, std::min(batchSize, size_t(maxOutstanding - m_outstanding)));
        if (m_batch.samples.empty() && m_batch.results.empty())
            return;
        // Results go out unretained: a client subscribing later must not take an old result for
        // the answer to its own write.
        for (const auto &result : m_batch.results)
            publish(result.first, result.second, false);
        for (const auto &[index, sample] : m_batch.samples) {
            const Entry &entry = entries[size_t(index)];
            Sent &sent = m_sent[size_t(index)];
            QByteArray json = MqttPayload::valueJson(sample.value, entry.serverType);
            // Compares the written JSON, so a new time stamp alone is no change, nor is a value
            // that reads the same in the server type. A forced sample is sent regardless.
            if (m_settings->onChange && !sample.forced && sent.quality == sample.quality && sent.json == json)
                continue;
            publish(entry.topic, MqttPayload::valueMessage(json, sample.quality, sample.msecs), m_settings->retain);
            sent.json = std::move(json);
            sent.quality = sample.quality;
        }
    }
}

void MqttPublisher::Session::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<Session *>(self)->handleWrite(message);
}

void MqttPublisher::Session::answer(const QByteArray &resultTopic, const QString &text)
{
    publish(resultTopic, text.toUtf8(), false);
}

// Carries out one write: finds the tag by the topic without its suffix, checks that it may be
// written, converts the text to the server type and hands the value to the tag. Each refusal is
// answered on the result topic. The library's message is valid only during the callback, so topic
// and payload are copied.
void MqttPublisher::Session::handleWrite(const mosquitto_message *message)
{
    const QByteArray topic(message->topic);
    const QByteArray suffix(MqttTopics::WriteSuffix);
    if (!topic.endsWith(suffix))
        return;
    const QByteArray resultTopic = topic + "/result";
    const auto found = m_byTopic.constFind(topic.left(topic.size() - suffix.size()));
    if (found == m_byTopic.constEnd()) {
        answer(resultTopic, QStringLiteral("refused: no such tag"));
        return;
    }
    const Entry &entry = entries[size_t(*found)];
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    const auto refuse = [&](const QString &reason) {
        PV_ERR(QStringLiteral("MQTT write to tag '%1' refused: %2").arg(entry.path, reason));
        answer(resultTopic, QStringLiteral("refused: ") + reason);
    };
    // The broker delivers a retained message upon subscribing, and we subscribe on every connect:
    // the same old write would be repeated after each reconnect.
    if (message->retain) {
        refuse(QStringLiteral("a retained write is never carried out"));
        return;
    }
    if (!entry.writeable) {
        refuse(QStringLiteral("the tag is not writeable"));
        return;
    }
    QString text;
    QString error;
    if (!MqttPayload::writtenText(payload, &text, &error)) {
        refuse(error);
        return;
    }
    const QVariant value = ClientValues::fromText(text, entry.serverType);
    if (!value.isValid()) {
        refuse(QStringLiteral("'%1' is not a %2 value").arg(text, Tag::serverTypeName(entry.serverType)));
        return;
    }
    PV_INFO(QStringLiteral("MQTT write to tag '%1': %2").arg(entry.path, ValueText::text(value)));
    // The device's answer may come in any thread; the client thread publishes it.
    const std::weak_ptr<MqttStore> weak = store;
    entry.tag->setValueAndRequestWrite(value, WriteCompletion([weak, resultTopic](bool ok, const QString &why) {
        // A device that answers after the session has ended finds the store gone, and the result
        // is dropped. The weak pointer keeps a slow write from holding the store alive.
        if (const auto s = weak.lock())
            s->postResult(resultTopic, ok ? QByteArrayLiteral("ok") : QString(QStringLiteral("failed: ") + why).toUtf8());
    }));
}

void MqttPublisher::Session::goodbye()
{
    if (!m_mosq)
        return;
    if (connected) {
        // What is queued goes first, then the status, once the broker has it.
        sendPending();
        // The explicit status is needed because a broker discards the will after a regular
        // disconnect.
        publish(m_statusTopic, QByteArrayLiteral("offline"), true, &m_goodbyeMid);
        const auto until = Clock::now() + goodbyeTimeout;
        // The library sends and receives only while the loop is called, so waiting means driving
        // it, until the status is confirmed, the link drops or two seconds have passed.
        while (!m_goodbyeSent && !m_dropped && Clock::now() < until) {
            if (mosquitto_loop(m_mosq, 50, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        mosquitto_disconnect(m_mosq);
        const auto closeUntil = Clock::now() + 1s;
        // Gives the disconnect up to one more second to leave; onDisconnect() ends the wait early.
        while (!m_dropped && Clock::now() < closeUntil) {
            if (mosquitto_loop(m_mosq, 50, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        PV_INFO(QStringLiteral("MQTT disconnected from %1:%2").arg(m_settings->host).arg(m_settings->port));
    }
    setConnected(false);
}

MqttPublisher::MqttPublisher(QObject *parent)
    : QObject(parent)
{
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

void MqttPublisher::engineStarting(const QList<Tag *> &activeTags)
{
    // The old session ends even when publishing has since been disabled. The settings are read
    // afresh, so changes take effect at the next start of the engine.
    stop();
    const MqttSettings settings = MqttSettings::fromApp(*AppSettings::instance());
    if (settings.enabled)
        start(settings, activeTags);
}

void MqttPublisher::engineStopping()
{
    stop();
}

// Replaces any running session. On failure no session remains and m_lastError holds the reasons.
// The tags are not owned and must live until stop(), as the entries and the handlers keep plain
// pointers to them.
bool MqttPublisher::start(const MqttSettings &settings, const QList<Tag *> &tags)
{
    stop();
    m_lastError.clear();
    m_publishedBeforeStop = 0;
    QStringList problems = settings.problems();
    QByteArray password;
    QString passwordError;
    if (!settings.password(&password, &passwordError))
        problems << passwordError;
    auto session = std::make_unique<Session>(this, settings, password);
    password.fill('\0');
    QString error;
    // Only settings without known problems reach the library; otherwise all the problems found so
    // far are reported together.
    if (problems.isEmpty() && !session->configure(&error))
        problems << error;
    if (!problems.isEmpty()) {
        m_lastError = problems.join(QLatin1Char(' '));
        PV_ERR(QStringLiteral("MQTT publisher not started: %1").arg(m_lastError));
        return false;
    }
    for (Tag *tag : tags)
        session->addTag(tag);
    session->start();

    // The tags signal in the ports' worker threads: the store takes their samples there.
    const std::shared_ptr<MqttStore> store = session->store;
    for (int i = 0; i < tags.size(); ++i) {
        Tag *tag = tags.at(i);
        // The direct connection runs the handler in the emitting thread, and the handler holds its
        // own reference to the store. The index i matches the entry added above for the same tag.
        m_tagConnections << connect(tag, &Tag::valueChanged, this, [store, tag, i](const QVariant &value) {
            // A value comes from a good read, whose state the tag takes next; a read that
            // failed announces its empty value once the state says why.
            const int quality = value.isValid() ? int(Tag::QualityGood) : publishedQuality(tag);
            store->offer(i, value, quality, QDateTime::currentMSecsSinceEpoch());
        }, Qt::DirectConnection);
        m_tagConnections << connect(tag, &ServerItem::stateChanged, this, [store, tag, i] {
            store->offerQuality(i, tag->value(), publishedQuality(tag), QDateTime::currentMSecsSinceEpoch());
        }, Qt::DirectConnection);
    }
    m_session = std::move(session);
    PV_INFO(QStringLiteral("MQTT publisher started for %1 tags, broker %2:%3, prefix '%4'")
                .arg(tags.size()).arg(settings.host).arg(settings.port).arg(settings.prefix));
    return true;
}

// The order matters: with the tags cut off no new samples arrive, finish() sends what is queued
// and joins the thread, and only then is the count final and the session free to go.
void MqttPublisher::stop()
{
    disconnectTags();
    if (!m_session)
        return;
    m_session->finish();
    m_publishedBeforeStop = m_session->published.load();
    m_session.reset();
}

void MqttPublisher::disconnectTags()
{
    // Connections to lambdas cannot be found again by a slot, so their handles are kept for this.
    for (const QMetaObject::Connection &c : std::as_const(m_tagConnections))
        disconnect(c);
    m_tagConnections.clear();
}

bool MqttPublisher::isRunning() const
{
    // True from a successful start() on, even while no broker can be reached.
    return m_session != nullptr;
}

bool MqttPublisher::isConnected() const
{
    return m_session && m_session->connected;
}

quint64 MqttPublisher::publishedCount() const
{
    // After stop() the last session's count stays readable until the next start() resets it.
    return m_session ? m_session->published.load(std::memory_order_relaxed) : m_publishedBeforeStop;
}
