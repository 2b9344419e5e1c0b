/*
 * Two loops run client sessions against a plant, one over D-Bus and one over MQTT, until the
 * plant's tally says stop. A bus session gets a connection of its own, works through the OPC
 * object and then holds a DDE conversation; an MQTT session connects, listens, then writes. Values
 * read from fixed registers are compared with what the plant says they hold, and mismatches go to
 * the shared tally. A write is first claimed with the ledger's begin() and, if that agrees, closed
 * by one finish() with its outcome. Ports marked rtu are read but not written.
 */
#include "soakclients.h"

#include "soakplant.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <mosquitto.h>

#include <cstdio>
#include <random>

namespace soak {

namespace {

const QString OpcBus = QStringLiteral("Velmora.OPC.Modbus._1");
const QString DdeBus = QStringLiteral("org.polvane.DDE.ZIVOV");
const QString OpcClient = QStringLiteral("org.polvane.OPC.Client");
const QString DdeServer = QStringLiteral("org.polvane.DDE.Server");
// Longer than any chain of device time-outs behind a write.
constexpr int WriteTimeoutMs = 30000;

QString tagName(const char *kind, int index)
{
    return QLatin1String(kind) + QString::number(index);
}

// The first few failures of each kind go to stderr, so that a run's error count can be
// told apart from a client fault. Called in the bus clients' thread only.
void noteError(Tally *tally, const QDBusMessage &reply)
{
    ++tally->busErrors;
    // Lives as long as the process, so the limit of three lines per error name spans all sessions.
    // There is no lock, hence the single-thread rule above.
    static QHash<QString, int> seen;
    int &count = seen[reply.errorName()];
    if (++count <= 3)
        std::fprintf(stderr, "bus client: %s: %s\n", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
}

// Both ends of the distribution are inclusive, so the result is 0 to n - 1 and can index a list of
// size n. n must be at least 1.
int pick(std::mt19937 &random, int n)
{
    return std::uniform_int_distribution<int>(0, n - 1)(random);
}

// Returns positions in plant.ports, which is also how the ledger is told about a port. Callers
// pick from the result without checking it, so the plant needs at least one port that is not rtu.
QVector<int> tcpPorts(const Plant &plant)
{
    QVector<int> indexes;
    for (int i = 0; i < plant.ports.size(); ++i) {
        if (!plant.ports[i].rtu)
            indexes.append(i);
    }
    return indexes;
}

// The writers' values: never the slave's initial 0, never the same twice in a row.
int nextValue(int *counter)
{
    *counter = *counter % 60000 + 1;
    // The range is 1 to 60000, which fits an unsigned 16-bit register: 0 gives 1, 59999 gives
    // 60000, and 60000 wraps to 1.
    return *counter;
}

// Sets *unexpected only on the way to Refused, so the caller must start it at false.
Ledger::Outcome writeOutcome(const QDBusMessage &reply, bool *unexpected)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Ledger::Confirmed;
    const QString error = reply.errorName();
    // Without an answer the write may still have reached the device, so it must not be recorded as
    // refused.
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return Ledger::Unanswered;
    *unexpected = !error.endsWith(QLatin1String(".WriteFailed")) && !error.endsWith(QLatin1String(".NotProcessed"));
    return Ledger::Refused;
}

// One client's visit over one connection. It keeps references to the plant and the generator and a
// pointer to the counter, so all three must outlive it.
class BusSession
{
public:
    BusSession(const Plant &plant, const QDBusConnection &bus, std::mt19937 &random, int *counter)
        : m_plant(plant), m_bus(bus), m_random(random), m_counter(counter), m_tcp(tcpPorts(plant))
    {
    }

    void opc()
    {
        QDBusMessage create = QDBusMessage::createMethodCall(OpcBus, QStringLiteral("/ClassObject"),
                                                             QStringLiteral("org.polvane.Com.ClassObject"),
                                                             QStringLiteral("CreateInstance"));
        create << QString();
        const QDBusMessage made = m_bus.call(create);
        // constFirst() needs a non-empty list, so a reply without arguments is treated as a failed
        // create.
        if (made.type() != QDBusMessage::ReplyMessage || made.arguments().isEmpty()) {
            noteError(m_plant.tally, made);
            return;
        }
        const QString path = made.arguments().constFirst().value<QDBusObjectPath>().path();
        QStringList items;
        // Ports are drawn independently, so one port can come up twice and its items then appear
        // twice in the subscription.
        for (int n = 0; n < 8; ++n) {
            const PortInfo &port = m_plant.ports[pick(m_random, int(m_plant.ports.size()))];
            for (int i = 0; i < FixedTags; ++i) {
                readOpc(path, port, i);
                items << port.item(tagName("f", i));
            }
        }
        QDBusMessage subscribe = call(path, QStringLiteral("Subscribe"));
        subscribe << items;
        const QDBusMessage subscribed = m_bus.call(subscribe);
        // A failed subscription is counted but does not end the session; the writes need only the
        // object's path.
        if (subscribed.type() != QDBusMessage::ReplyMessage)
            noteError(m_plant.tally, subscribed);
        for (int n = 0; n < 3; ++n)
            writeOpc(path, m_tcp[pick(m_random, int(m_tcp.size()))]);
        // Half the sessions give their object back, the others leave it to the bus.
        if (pick(m_random, 2) == 0) {
            QDBusMessage release = QDBusMessage::createMethodCall(OpcBus, QStringLiteral("/ClassObject"),
                                                                  QStringLiteral("org.polvane.Com.ClassObject"),
                                                                  QStringLiteral("ReleaseInstance"));
            release << QVariant::fromValue(QDBusObjectPath(path));
            // The reply is ignored, but the call blocks, so the release has been answered or has
            // failed before dde() starts.
            m_bus.call(release);
        }
    }

    void dde()
    {
        const int index = pick(m_random, int(m_plant.ports.size()));
        const PortInfo &port = m_plant.ports[index];
        QDBusMessage connect = QDBusMessage::createMethodCall(DdeBus, QStringLiteral("/"), DdeServer, QStringLiteral("Connect"));
        connect << QString(port.name + QLatin1Char('_') + QLatin1String(Device));
        const QDBusMessage opened = m_bus.call(connect);
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().isEmpty()) {
            noteError(m_plant.tally, opened);
            return;
        }
        // This number identifies the conversation in every later Request, Poke and Disconnect.
        const qulonglong conversation = opened.arguments().constFirst().toULongLong();
        for (int i = 0; i < FixedTags; ++i) {
            QDBusMessage request = QDBusMessage::createMethodCall(DdeBus, QStringLiteral("/"), DdeServer, QStringLiteral("Request"));
            request << conversation << tagName("f", i) << uint(1);
            const QDBusMessage data = m_bus.call(request);
            ++m_plant.tally->ddeRequests;
            // No value yet (or none since a failure) is answered NotProcessed; a value
            // is the cached one, and a fixed register's is always the slave's.
            if (data.type() != QDBusMessage::ReplyMessage)
                continue;
            ++m_plant.tally->ddeValues;
            // value(0) tolerates a reply without arguments: it gives an empty text, which toInt()
            // turns into 0 for the comparison below.
            const QByteArray text = data.arguments().value(0).toByteArray();
            if (text.toInt() != port.fixedValue(i))
                m_plant.tally->noteWrong("DDE", port, i, QString::fromLatin1(text), port.fixedValue(i));
        }
        // The rtu test comes first so that begin() is not called for a port that will not be
        // written. A false begin() skips the write altogether.
        if (!port.rtu && m_plant.ledger->begin(index)) {
            const int value = nextValue(m_counter);
            QDBusMessage poke = QDBusMessage::createMethodCall(DdeBus, QStringLiteral("/"), DdeServer, QStringLiteral("Poke"));
            poke << conversation << tagName("w", DdeWriter) << uint(1) << QByteArray::number(value);
            const QDBusMessage answer = m_bus.call(poke, QDBus::Block, WriteTimeoutMs);
            bool unexpected = false;
            Ledger::Outcome outcome = writeOutcome(answer, &unexpected);
            // A reply alone does not confirm a poke: its first argument must be exactly 0x8000. A
            // missing argument reads as 0 and so counts as refused.
            if (outcome == Ledger::Confirmed && answer.arguments().value(0).toUInt() != 0x8000)
                outcome = Ledger::Refused;
            m_plant.ledger->finish(index, DdeWriter, value, outcome);
            if (unexpected)
                noteError(m_plant.tally, answer);
        }
        if (pick(m_random, 2) == 0) {
            QDBusMessage bye = QDBusMessage::createMethodCall(DdeBus, QStringLiteral("/"), DdeServer, QStringLiteral("Disconnect"));
            bye << conversation;
            m_bus.call(bye);
        }
    }

private:
    // Only builds the message, so that the caller can append arguments before sending it.
    QDBusMessage call(const QString &path, const QString &method) const
    {
        return QDBusMessage::createMethodCall(OpcBus, path, OpcClient, method);
    }

    void readOpc(const QString &path, const PortInfo &port, int i)
    {
        QDBusMessage read = call(path, QStringLiteral("Read"));
        read << port.item(tagName("f", i)) << QVariant::fromValue(ushort(0));
        const QDBusMessage reply = m_bus.call(read);
        ++m_plant.tally->opcReads;
        // The size check protects the indexed accesses to args below.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 4) {
            noteError(m_plant.tally, reply);
            return;
        }
        const QList<QVariant> args = reply.arguments();
        // With any other third argument the read still counts in opcReads, but its value is not
        // compared.
        if (args[2].toUInt() != 0xC0)
            return;
        ++m_plant.tally->opcGood;
        // The value travels as a D-Bus variant, so the QDBusVariant wrapper has to come off before
        // toInt() can work.
        const QVariant value = args[1].value<QDBusVariant>().variant();
        if (value.toInt() != port.fixedValue(i))
            m_plant.tally->noteWrong("OPC", port, i, value.toString(), port.fixedValue(i));
    }

    void writeOpc(const QString &path, int index)
    {
        if (!m_plant.ledger->begin(index))
            return;
        const int value = nextValue(m_counter);
        QDBusMessage write = call(path, QStringLiteral("Write"));
        // The wrapper makes the argument a D-Bus variant; a bare int would be sent with a
        // different signature.
        write << m_plant.ports[index].item(tagName("w", OpcWriter)) << QVariant::fromValue(QDBusVariant(value));
        bool unexpected = false;
        const QDBusMessage answer = m_bus.call(write, QDBus::Block, WriteTimeoutMs);
        const Ledger::Outcome outcome = writeOutcome(answer, &unexpected);
        m_plant.ledger->finish(index, OpcWriter, value, outcome);
        if (unexpected)
            noteError(m_plant.tally, answer);
    }

    const Plant &m_plant;
    QDBusConnection m_bus;
    std::mt19937 &m_random;
    // Owned by runBusClients, so the sequence of written values carries on from one session to the
    // next.
    int *m_counter;
    const QVector<int> m_tcp;
};

// One MQTT session's state, touched by libmosquitto's callbacks in this thread only.
struct MqttSession
{
    // A published write that awaits its result; port is an index into plant->ports.
    struct Pending
    {
        int port = 0;
        int value = 0;
    };

    const Plant *plant = nullptr;
    bool connected = false;
    bool subscribed = false;
    QHash<QByteArray, Pending> pending; // by result topic

    // A refused connection leaves the flag false, so the wait in mqttSession fails.
    static void onConnect(mosquitto *, void *self, int rc) { static_cast<MqttSession *>(self)->connected = rc == 0; }
    static void onSubscribe(mosquitto *, void *self, int, int, const int *)
    {
        static_cast<MqttSession *>(self)->subscribed = true;
    }
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        // Both are copied because the library frees the message after the callback; the payload
        // has an explicit length since it need not end in a zero byte.
        static_cast<MqttSession *>(self)->take(QByteArray(message->topic),
                                               QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
    }

    // Looks for a pending write's result first, by exact topic, and treats anything else as a
    // possible register value.
    void take(const QByteArray &topic, const QByteArray &payload)
    {
        const auto found = pending.find(topic);
        if (found != pending.end()) {
            plant->ledger->finish(found->port, MqttWriter, found->value,
                                  payload == "ok" ? Ledger::Confirmed : Ledger::Refused);
            // Erasing the entry keeps mqttSession from finishing the same write again as
            // unanswered.
            pending.erase(found);
            return;
        }
        // <prefix>/P<n>/D/f<i>
        const QList<QByteArray> levels = topic.split('/');
        // A topic ending in /D/f3 passes. One ending in /D/w1 fails on the letter, and one ending
        // in /D/w1/set/result has too many levels. The count of four assumes a prefix without a
        // slash.
        if (levels.size() != 4 || !levels[3].startsWith('f'))
            return;
        const int port = levels[1].mid(1).toInt();
        const int i = levels[3].mid(1).toInt();
        // toInt() accepts negative and oversized numbers, so both are checked before they index
        // anything.
        if (port < 0 || port >= plant->ports.size() || i < 0 || i >= FixedTags)
            return;
        ++plant->tally->mqttValues;
        const QJsonObject message = QJsonDocument::fromJson(payload).object();
        // Payload that is not a JSON object gives an empty object here, so it counts as a value
        // received but not as a good one.
        if (message.value(QLatin1String("quality")).toString() != QLatin1String("OPC_QUALITY_GOOD"))
            return;
        ++plant->tally->mqttGood;
        // The default of -1 keeps a missing or non-integer value from passing as a register that
        // holds 0.
        if (message.value(QLatin1String("value")).toInt(-1) != plant->ports[port].fixedValue(i))
            plant->tally->noteWrong("MQTT", plant->ports[port], i, QString::fromUtf8(payload),
                                    plant->ports[port].fixedValue(i));
    }
};

// Runs the client's network loop until done() or the deadline.
template<typename Done>
bool loopUntil(mosquitto *m, int ms, Done done)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Callbacks run inside this call, which is how done() comes to change. It waits up to 100
        // ms for traffic, so the deadline can be overrun by about that much; a network error ends
        // the wait early.
        if (mosquitto_loop(m, 100, 1) != MOSQ_ERR_SUCCESS)
            return false;
    }
    return true;
}

void mqttSession(const Plant &plant, const QVector<int> &tcp, std::mt19937 &random, int *counter, int number)
{
    MqttSession session;
    session.plant = &plant;
    const QByteArray id = "soak-client-" + QByteArray::number(number);
    // The address of session is handed to every callback, so session must outlive m. The true asks
    // for a clean session, with nothing kept at the broker from an earlier one.
    mosquitto *m = mosquitto_new(id.constData(), true, &session);
    if (!m) {
        ++plant.tally->mqttErrors;
        return;
    }
    mosquitto_connect_callback_set(m, &MqttSession::onConnect);
    mosquitto_subscribe_callback_set(m, &MqttSession::onSubscribe);
    mosquitto_message_callback_set(m, &MqttSession::onMessage);
    ++plant.tally->mqttSessions;
    const QByteArray prefix(Prefix);
    // Each step relies on the one before it, and the first failure ends the session. No write has
    // been claimed yet, so the ledger needs nothing on this path.
    if (mosquitto_connect(m, "127.0.0.1", plant.brokerPort, 10) != MOSQ_ERR_SUCCESS
        || !loopUntil(m, 5000, [&] { return session.connected; })
        || mosquitto_subscribe(m, nullptr, QByteArray(prefix + "/+/D/+").constData(), 0) != MOSQ_ERR_SUCCESS
        || mosquitto_subscribe(m, nullptr, QByteArray(prefix + "/+/D/+/set/result").constData(), 1) != MOSQ_ERR_SUCCESS
        || !loopUntil(m, 5000, [&] { return session.subscribed; })) {
        ++plant.tally->mqttErrors;
        mosquitto_destroy(m);
        return;
    }
    // Listen a while, then write to a few ports' registers and wait for the answers.
    loopUntil(m, 2000, [] { return false; });
    for (int n = 0; n < 4; ++n) {
        const int index = tcp[pick(random, int(tcp.size()))];
        const QByteArray topic = prefix + '/' + plant.ports[index].name.toLatin1() + "/D/w1/set";
        // Pending is keyed by result topic, so a second write to the same port would overwrite the
        // first entry and leave it unfinished. This is tested before begin() so that no claim is
        // made and then dropped.
        if (session.pending.contains(topic + "/result") || !plant.ledger->begin(index))
            continue;
        const int value = nextValue(counter);
        const QByteArray payload = QByteArray::number(value);
        if (mosquitto_publish(m, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, false)
            != MOSQ_ERR_SUCCESS) {
            // Nothing was added to pending for this write, so it has to be closed here.
            plant.ledger->finish(index, MqttWriter, value, Ledger::Refused);
            continue;
        }
        // Inserting after the publish is soon enough, since an answer can only be delivered by the
        // next mosquitto_loop().
        session.pending.insert(topic + "/result", {index, value});
    }
    // The time-out covers all pending writes together. Whatever is left, whether through the
    // deadline or a lost connection, is closed as unanswered below.
    loopUntil(m, WriteTimeoutMs, [&] { return session.pending.isEmpty(); });
    for (auto it = session.pending.cbegin(); it != session.pending.cend(); ++it)
        plant.ledger->finish(it->port, MqttWriter, it->value, Ledger::Unanswered);
    // Some clients say goodbye, the others just go.
    if (pick(random, 2) == 0) {
        mosquitto_disconnect(m);
        // One more turn of the loop gives the disconnect packet a chance to leave before the
        // client is destroyed.
        mosquitto_loop(m, 100, 1);
    }
    mosquitto_destroy(m);
}

} // namespace

// The stop flag is read only between sessions, so the function returns after the current one has
// finished, blocking calls included.
void runBusClients(const Plant &plant, unsigned seed)
{
    std::mt19937 random(seed);
    int counter = 0;
    for (int number = 1; !plant.tally->stop; ++number) {
        // Qt hands back the existing connection for a name already in use, so each session needs a
        // new one.
        const QString name = QStringLiteral("soak-bus-%1").arg(number);
        {
            // The inner block destroys this handle and the session's copy before
            // disconnectFromBus(); a surviving copy would keep the connection open.
            const QDBusConnection bus = QDBusConnection::connectToBus(plant.busAddress, name);
            if (bus.isConnected()) {
                ++plant.tally->busSessions;
                BusSession session(plant, bus, random, &counter);
                session.opc();
                session.dde();
            } else {
                ++plant.tally->busErrors;
            }
        }
        QDBusConnection::disconnectFromBus(name);
        QThread::msleep(200); // pacing: sessions come and go rather than race
    }
}

// Generator and counter are local, so this loop shares nothing with runBusClients but the plant.
void runMqttClients(const Plant &plant, unsigned seed)
{
    std::mt19937 random(seed);
    int counter = 0;
    const QVector<int> tcp = tcpPorts(plant);
    for (int number = 1; !plant.tally->stop; ++number)
        mqttSession(plant, tcp, random, &counter, number);
}

} // namespace soak
