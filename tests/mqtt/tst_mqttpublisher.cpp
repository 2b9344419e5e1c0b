/*
 * Runs the MQTT publisher end to end: a Modbus slave process holds known registers, the engine
 * polls them, the publisher sends them to a real broker and an independent subscriber reads them
 * back. Writes go the other way, from a publishing program through the broker to the slave, whose
 * registers are then read directly. Plant supplies the slave and the tag tree and must be started
 * before its tags are used. The connection is made in the background, so the tests poll with a
 * time limit instead of checking once.
 */
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttsettings.h"

#include "clients/clientinterfaces.h"
#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "frame/appsettings.h"
#include "modbusext/modbusext.h"

#include "../clients/clienttree.h"
#include "mqttpeers.h"
#include "peerprocess.h"
#include "slavereader.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>

namespace {



// Text that is no JSON object, also the null string of a topic not seen yet, gives an empty
// object. Its value() is undefined, so a retrying comparison simply goes on waiting.
QJsonObject json(const QString &payload)
{
    return QJsonDocument::fromJson(payload.toUtf8()).object();
}

// The configuration of the tests: port "Line" on a pymodbus slave, device "Unit#1", one
// tag per server type (the bool on coil 0, the others on holding registers), a read-only
// tag, and a tag whose name MQTT reserves characters of.
struct Plant
{
    // Holds everything the engine polls. The tags are listed under their plain names, such as
    // "a+b%", not under the escaped form used in topics.
    PeerProcess slave;
    Server root;
    QMap<QString, Tag *> tags;

    bool start()
    {
        // TCP port 0 lets the slave choose, and its "port=" line reports the choice. Values wider
        // than 16 bits have the high word first: 65534 and 31072 are 0xFFFE7960, which is -100000
        // as int32, and 16480 and 0 are 0x40600000, the float 3.5. Register 10 holds 64302, which
        // is 65536 - 1234 and so -1234 as int16.
        if (!slave.start(PeerProcess::python(),
                         {PeerProcess::pymodbusSlave(), QStringLiteral("--tcp"), QStringLiteral("0"),
                          QStringLiteral("--co"), QStringLiteral("0=1"),
                          QStringLiteral("--hr"), QStringLiteral("10=64302,65535"),
                          QStringLiteral("--hr"), QStringLiteral("20=65534,31072,61035,10240"),
                          QStringLiteral("--hr"), QStringLiteral("30=16480,0"),
                          QStringLiteral("--hr"), QStringLiteral("40=16313,39321,39321,39322"),
                          QStringLiteral("--hr"), QStringLiteral("50=7,8"),
                          QStringLiteral("--max-seconds"), QStringLiteral("150")},
                         QStringLiteral("port=")))
            return false;
        // The last column is the Modbus write function: 5 writes one coil, 6 one register, 16
        // several, which the 32 and 64 bit types need. "Fixed" has a write function as well, so
        // only its access can be the reason for refusing a write.
        const struct { const char *name; int type; int access; int address; int write; } table[] = {
            {"Run", Tag::ServerBool, Tag::ReadWrite, 0, 5},
            {"I16", Tag::ServerInt16, Tag::ReadWrite, 10, 6},
            {"U16", Tag::ServerUInt16, Tag::ReadWrite, 11, 6},
            {"I32", Tag::ServerInt32, Tag::ReadWrite, 20, 16},
            {"U32", Tag::ServerUInt32, Tag::ReadWrite, 22, 16},
            {"F32", Tag::ServerFloat32, Tag::ReadWrite, 30, 16},
            {"F64", Tag::ServerFloat64, Tag::ReadWrite, 40, 16},
            {"Fixed", Tag::ServerInt16, Tag::ReadOnly, 50, 6},
            {"a+b%", Tag::ServerInt16, Tag::ReadWrite, 51, 6},
        };
        for (const auto &row : table) {
            Tag *tag = addTag(&root, QStringLiteral("Line"), QStringLiteral("Unit#1"), QLatin1String(row.name),
                              row.type, row.access);
            tag->setAddressText(QString::number(row.address));
            // Function 1 reads coils and function 3 reads holding registers.
            tag->setReadFunction(row.type == Tag::ServerBool ? 1 : 3);
            tag->setWriteFunction(row.write);
            tag->setPeriod(100);
            tag->setRequestDelay(0);
            tags.insert(tag->name(), tag);
        }
        // The port was created by addTag on the way to the first tag, so it can be looked up only
        // after the loop. Its address also needs the slave's TCP port, known once the slave has
        // reported it.
        auto *line = static_cast<Port *>(root.childByName(QStringLiteral("Line")));
        line->setPortType(Port::ModbusTcp);
        line->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(slave.tcpPort()));
        line->setResponseTimeout(1000);
        line->setEnabled(true, false);
        line->child(0)->setEnabled(true, false);
        static_cast<Device *>(line->child(0))->setAddress(1);
        return true;
    }
};

// The device name "Unit#1" appears escaped, because a number sign is a wildcard in MQTT.
const QString tagTopicBase = QStringLiteral("t/Line/Unit%231/");

// The settings common to all tests, with the short prefix "t". onChange stays at its default,
// true, which the check for repeated values relies on.
MqttSettings settingsFor(int port)
{
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.prefix = QStringLiteral("t");
    s.qos = 1;
    s.clientId = QStringLiteral("polvane-test");
    return s;
}

// Runs a program to its end in dir, so that relative file names in the arguments mean files there.
// False if it does not start, takes over 30 seconds, crashes or returns a code other than 0.
bool run(const QString &program, const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A throw-away CA, and a server and a client certificate it signed, in dir.
bool makeCertificates(const QString &dir)
{
    const QString openssl = QStringLiteral("openssl");
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    // Two steps for one certificate: req makes a key and a signing request, then x509 signs the
    // request with the CA. The x509 arguments are put together first, but the && runs that command
    // only after the request has been made. The option -nodes leaves the keys without a
    // passphrase, so nothing stops to ask for one.
    const auto sign = [&](const QString &name, const QString &cn, bool server) {
        QStringList x509{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                         QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), name + QStringLiteral(".crt"),
                         QStringLiteral("-days"), QStringLiteral("2")};
        if (server)
            x509 << QStringLiteral("-extfile") << QStringLiteral("server.ext");
        return run(openssl, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                             QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=") + cn}, dir)
            && run(openssl, x509, dir);
    };
    // The CA comes first because both signatures read ca.crt and ca.key; the first failure ends
    // the chain.
    return run(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                         QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                         QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=polvane test CA")}, dir)
        && sign(QStringLiteral("server"), QStringLiteral("localhost"), true)
        && sign(QStringLiteral("client"), QStringLiteral("polvane"), false);
}

} // namespace

// The publisher against Debian's mosquitto on loopback, the engine polling a pymodbus
// slave, and independent clients (paho-mqtt, mosquitto_pub) on the other side.
class TestMqttPublisher : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase() { AppSettings::destroyInstance(); }
    void valuesOfEveryTypeAndStatus();
    void writes();
    void brokerAbsentAtStartThenRestarted();
    void userNameAndPassword();
    void tlsWithClientCertificate();
};

// Covers the way the application uses: the settings come from AppSettings, and the engine starts
// and stops the publisher through the client interfaces. Then the values, the status topic and the
// silence between changes are checked at the subscriber.
void TestMqttPublisher::valuesOfEveryTypeAndStatus()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    Plant plant;
    QVERIFY2(plant.start(), qPrintable(plant.slave.errorOutput()));

    // Switched on in the application settings and started with the engine's client interfaces.
    AppSettings::instance()->mqtt = settingsFor(broker.port()).toMap();
    AppSettings::instance()->dde_enabled = false;
    MqttPublisher publisher;
    ClientInterfaces clients(false, false);
    clients.addClients(&publisher);
    Engine engine;
    // Has to precede the start, since the engine starts the interfaces it knows at that moment.
    engine.setClients(&clients);
    engine.start(&plant.root, Engine::Options{});
    QVERIFY(publisher.isRunning());

    MqttSubscriber sub;
    QVERIFY2(sub.start(broker.port(), {QStringLiteral("t/#")}), qPrintable(sub.errors()));
    // The values the slave's registers stand for, under the escaped tag names. The uint32 is given
    // as a double because 4000000000 does not fit an int.
    const struct { const char *tag; QJsonValue value; } expected[] = {
        {"Run", true}, {"I16", -1234}, {"U16", 65535}, {"I32", -100000}, {"U32", 4000000000.0},
        {"F32", 3.5}, {"F64", 0.1}, {"Fixed", 7}, {"a%2Bb%25", 8},
    };
    for (const auto &e : expected) {
        const QString topic = tagTopicBase + QLatin1String(e.tag);
        // The macro repeats the whole expression and processes events in between, which is what
        // lets the subscriber's output come in.
        QTRY_COMPARE_WITH_TIMEOUT(json(sub.latest(topic)).value(QLatin1String("value")), e.value, 10000);
        const QJsonObject o = json(sub.latest(topic));
        QCOMPARE(o.value(QLatin1String("quality")).toString(), QStringLiteral("OPC_QUALITY_GOOD"));
        const QDateTime ts = QDateTime::fromString(o.value(QLatin1String("ts")).toString(), Qt::ISODateWithMs);
        QVERIFY(ts.isValid());
        // The time must be marked as UTC and also be close to the present: local time carrying a
        // UTC mark would be off by whole hours in most zones.
        QCOMPARE(ts.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(ts.msecsTo(QDateTime::currentDateTimeUtc())) < 60000);
    }
    QCOMPARE(sub.latest(QStringLiteral("t/status")), QStringLiteral("online"));
    // The exact text of the float64, which a float would have rounded.
    QVERIFY(sub.latest(tagTopicBase + QStringLiteral("F64")).contains(QLatin1String("\"value\":0.1}")));

    // On change: the values stay, so a second of polling publishes none of them again.
    const int before = sub.count(tagTopicBase + QStringLiteral("I16"));
    // The loop above has already seen this tag, so its first message is in the count before the
    // wait begins.
    QTest::qWait(1000);
    QCOMPARE(sub.count(tagTopicBase + QStringLiteral("I16")), before);

    // A clean stop says offline, retained.
    engine.stop();
    QVERIFY(!publisher.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(sub.latest(QStringLiteral("t/status")), QStringLiteral("offline"), 5000);
    // The first subscriber would see the message live even if it were not retained. Only one that
    // subscribes afterwards shows that the broker kept it.
    MqttSubscriber late;
    QVERIFY(late.start(broker.port(), {QStringLiteral("t/status")}));
    QTRY_COMPARE_WITH_TIMEOUT(late.latest(QStringLiteral("t/status")), QStringLiteral("offline"), 5000);
    // Takes the local interfaces away from the engine before they are destroyed, and leaves no
    // MQTT settings in the shared instance for the next test.
    engine.setClients(nullptr);
    AppSettings::instance()->mqtt.clear();
}

// Sends commands to the set topics and checks both the answer and the slave's registers. Here the
// publisher is started directly with the tag list, while the engine runs on its own and carries
// out the writes.
void TestMqttPublisher::writes()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.output()));
    Plant plant;
    QVERIFY2(plant.start(), qPrintable(plant.slave.errorOutput()));
    Engine engine;
    engine.start(&plant.root, Engine::Options{});
    MqttPublisher publisher;
    QVERIFY(publisher.start(settingsFor(broker.port()), plant.root.activeTags()));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);

    MqttSubscriber sub;
    // One plus for the port, one for the device and one for the tag. This matches since each name,
    // once escaped, is a single level.
    QVERIFY(sub.start(broker.port(), {QStringLiteral("t/+/+/+/set/result")}));
    const int port = plant.slave.tcpPort();
    // The rows run in order and build on each other: the refused I16 rows expect 321, left by the
    // first row. For U32, 4000000001 is 61035 * 65536 + 10241, so only the low word differs from
    // the start value. For F32, -2.25 is 0xC0100000, split into 0xC010 and 0.
    const struct {
        const char *tag; QByteArray payload; const char *result; int address; int count; bool bit; Registers holds;
    } cases[] = {
        {"I16", "321", "ok", 10, 1, false, {321}},
        {"U32", "{\"value\": 4000000001}", "ok", 22, 2, false, {61035, 10241}},
        {"F32", "-2.25", "ok", 30, 2, false, {0xC010, 0}},
        {"Run", "false", "ok", 0, 1, true, {0}},
        {"a%2Bb%25", "\"9\"", "ok", 51, 1, false, {9}},
        // Refused: nothing reaches the slave.
        {"Fixed", "1", "refused: the tag is not writeable", 50, 1, false, {7}},
        {"I16", "abc", "refused: 'abc' is not a int16 value", 10, 1, false, {321}},
        {"I16", "70000", "refused: '70000' is not a int16 value", 10, 1, false, {321}},
        {"I16", "1.5", "refused: '1.5' is not a int16 value", 10, 1, false, {321}},
        {"I16", "null", "refused: no value (null)", 10, 1, false, {321}},
    };
    for (const auto &c : cases) {
        const QString topic = tagTopicBase + QLatin1String(c.tag) + QStringLiteral("/set");
        const QString resultTopic = topic + QStringLiteral("/result");
        // Taken before publishing, because several rows share a topic and an older answer must not
        // pass for the new one.
        const int answers = sub.count(resultTopic);
        QVERIFY(mqttPublish(broker.port(), topic, c.payload));
        QTRY_COMPARE_WITH_TIMEOUT(sub.count(resultTopic), answers + 1, 10000);
        QCOMPARE(sub.latest(resultTopic), QLatin1String(c.result));
        // Read from the slave directly, past the engine and its tags. There is no retry, so the
        // test counts on the answer being sent after the write is done.
        QCOMPARE(slaveHolds(port, c.address, c.count, c.bit), c.holds);
    }
    // A retained command would be carried out again at every reconnect: it never is.
    const QString retainedTopic = tagTopicBase + QStringLiteral("I16/set");
    // The broker passes a message on to an existing subscription without the retain flag, so this
    // one is an ordinary write and sets the register to 5.
    QVERIFY(mqttPublish(broker.port(), retainedTopic, "5", {QStringLiteral("-r")}));
    QTRY_COMPARE_WITH_TIMEOUT(sub.latest(retainedTopic + QStringLiteral("/result")),
                              QStringLiteral("ok"), 10000); // not retained when it arrives live
    // An empty retained message makes the broker forget the stored one, so the next start does not
    // meet the 5 again.
    QVERIFY(mqttPublish(broker.port(), retainedTopic, QByteArray(), {QStringLiteral("-r")})); // clears it
    // With the publisher away, the 6 is only stored by the broker. It is delivered on the next
    // subscription, this time with the retain flag set.
    publisher.stop();
    QVERIFY(mqttPublish(broker.port(), retainedTopic, "6", {QStringLiteral("-r")}));
    const int answers = sub.count(retainedTopic + QStringLiteral("/result"));
    QVERIFY(publisher.start(settingsFor(broker.port()), plant.root.activeTags()));
    // The text is checked as well as the count, because an answer to the clearing message above
    // may still arrive late and raise the count.
    QTRY_VERIFY_WITH_TIMEOUT(sub.count(retainedTopic + QStringLiteral("/result")) > answers
                                 && sub.latest(retainedTopic + QStringLiteral("/result"))
                                        .startsWith(QLatin1String("refused: a retained write")), 10000);
    // Still the 5 from the live write: the stored 6 did not reach the slave.
    QCOMPARE(slaveHolds(port, 10, 1), Registers{5});
    QVERIFY(mqttPublish(broker.port(), retainedTopic, QByteArray(), {QStringLiteral("-r")}));
    publisher.stop();
    engine.stop();
}

// Takes the broker through absent, present, gone and present again while the engine polls, and
// checks that polling never waits for the network and that the publisher reconnects by itself.
void TestMqttPublisher::brokerAbsentAtStartThenRestarted()
{
    Plant plant;
    QVERIFY2(plant.start(), qPrintable(plant.slave.errorOutput()));
    // Atomic because the direct connection runs the lambda in whichever thread emits the signal.
    // It is declared before the engine, so it outlives the engine if a failed check returns early.
    // The register never changes here, so the count relies on the signal coming for unchanged
    // values too.
    std::atomic<int> polls{0};
    Tag *i16 = plant.tags.value(QStringLiteral("I16"));
    connect(i16, &Tag::valueChanged, this, [&polls] { ++polls; }, Qt::DirectConnection);

    // Fixed in advance, because the publisher needs the number before a broker exists and both
    // brokers must listen on it later.
    const int brokerPort = freeLoopbackPort();
    QVERIFY(brokerPort > 0);
    Engine engine;
    engine.start(&plant.root, Engine::Options{});
    MqttPublisher publisher;
    QSignalSpy connectedSpy(&publisher, &MqttPublisher::connectedChanged);
    // True although nothing listens: start checks the settings, and the connection is tried in the
    // background.
    QVERIFY(publisher.start(settingsFor(brokerPort), plant.root.activeTags()));

    // No broker: polling goes on.
    QTRY_VERIFY_WITH_TIMEOUT(polls > 5, 10000);
    QVERIFY(!publisher.isConnected());

    // Held by pointer so that the broker can be ended in the middle of the test and replaced by
    // one with an empty folder.
    auto broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(broker->start({}, brokerPort), qPrintable(broker->output()));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
    MqttSubscriber sub;
    QVERIFY(sub.start(brokerPort, {QStringLiteral("t/#")}));
    QTRY_COMPARE_WITH_TIMEOUT(json(sub.latest(tagTopicBase + QStringLiteral("I16"))).value(QLatin1String("value")),
                              QJsonValue(-1234), 10000);
    sub.stop();

    // The broker goes: polling is not held up, and nothing breaks.
    broker.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!publisher.isConnected(), 15000);
    // Counting afresh from the moment the loss was noticed shows that polls still arrive during
    // the outage, not just before it.
    const int pollsWhileDown = polls;
    QTRY_VERIFY_WITH_TIMEOUT(polls > pollsWhileDown + 5, 10000);

    // A new broker knows nothing (no persistence): the values it gets are the ones
    // republished after the reconnect, although none of them changed.
    broker = std::make_unique<MosquittoBroker>();
    QVERIFY2(broker->start({}, brokerPort), qPrintable(broker->output()));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 20000);
    MqttSubscriber again;
    QVERIFY(again.start(brokerPort, {QStringLiteral("t/#")}));
    // latest() gives a null string until a message for the topic has come, so each of these waits
    // for a first message from the new broker.
    for (const char *tag : {"Run", "I16", "F64", "a%2Bb%25"})
        QTRY_VERIFY_WITH_TIMEOUT(!again.latest(tagTopicBase + QLatin1String(tag)).isNull(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(again.latest(QStringLiteral("t/status")), QStringLiteral("online"), 10000);
    // Connected, lost and connected again make three changes; more are allowed, since a reconnect
    // may take several attempts.
    QVERIFY(connectedSpy.count() >= 3);
    publisher.stop();
    engine.stop();
}

// Tries the password from a file and from the environment against a broker that demands one. No
// engine runs, as only the connection matters here.
void TestMqttPublisher::userNameAndPassword()
{
    MosquittoBroker broker;
    QTemporaryDir dir;
    const QString brokerPasswords = dir.filePath(QStringLiteral("broker.pw"));
    QVERIFY(run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), brokerPasswords,
                                                     QStringLiteral("plc"), QStringLiteral("right horse")}, dir.path()));
    // Because these lines mention allow_anonymous, the broker's start does not add its own line
    // that would let everybody in.
    QVERIFY2(broker.start({QStringLiteral("allow_anonymous false"), QStringLiteral("password_file ") + brokerPasswords}),
             qPrintable(broker.output()));
    Plant plant;
    QVERIFY2(plant.start(), qPrintable(plant.slave.errorOutput()));
    const QList<Tag *> tags = plant.root.activeTags();

    const QString passwordFile = dir.filePath(QStringLiteral("polvane.pw"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("right horse\n");
    file.close();
    MqttSettings s = settingsFor(broker.port());
    s.userName = QStringLiteral("plc");
    s.passwordFile = passwordFile;

    // A password others can read is refused before anything is sent.
    QVERIFY(QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    MqttPublisher publisher;
    QVERIFY(!publisher.start(s, tags));
    QVERIFY(publisher.lastError().contains(passwordFile));
    QVERIFY(!publisher.lastError().contains(QLatin1String("horse")));
    QVERIFY(!publisher.isRunning());

    QVERIFY(QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner));
    // The same object starts normally after the failed attempt, so a refusal leaves nothing behind
    // that blocks it.
    QVERIFY(publisher.start(s, tags));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);
    publisher.stop();

    // From the environment, and a wrong one: refused by the broker, never connected.
    s.passwordFile.clear();
    s.passwordVariable = QStringLiteral("POLVANE_TEST_MQTT_PASSWORD");
    qputenv("POLVANE_TEST_MQTT_PASSWORD", "right horse");
    QVERIFY(publisher.start(s, tags));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);
    publisher.stop();
    qputenv("POLVANE_TEST_MQTT_PASSWORD", "wrong horse");
    QSignalSpy connected(&publisher, &MqttPublisher::connectedChanged);
    // True even with the wrong password, because only the broker can judge it, and that happens
    // after start has returned.
    QVERIFY(publisher.start(s, tags));
    QTest::qWait(1500);
    // The publisher was stopped before the spy was attached, so any successful login within the
    // wait would show up as a signal.
    QCOMPARE(connected.count(), 0);
    publisher.stop();
    // The variable belongs to the whole process and would otherwise stay set for the next test.
    qunsetenv("POLVANE_TEST_MQTT_PASSWORD");
}

// Both sides prove themselves here: the clients check the broker's certificate against the CA, and
// the broker demands one signed by the same CA.
void TestMqttPublisher::tlsWithClientCertificate()
{
    QTemporaryDir dir;
    QVERIFY(makeCertificates(dir.path()));
    const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };
    MosquittoBroker broker;
    // These lines turn the one listener into a TLS listener, so there is no plain port besides it.
    QVERIFY2(broker.start({QStringLiteral("cafile ") + path("ca.crt"), QStringLiteral("certfile ") + path("server.crt"),
                           QStringLiteral("keyfile ") + path("server.key"), QStringLiteral("require_certificate true")}),
             qPrintable(broker.output()));
    Plant plant;
    QVERIFY2(plant.start(), qPrintable(plant.slave.errorOutput()));
    Engine engine;
    engine.start(&plant.root, Engine::Options{});

    MqttSettings s = settingsFor(broker.port());
    s.tls = true;
    s.caFile = path("ca.crt");
    s.certFile = path("client.crt");
    s.keyFile = path("client.key");
    MqttPublisher publisher;
    QVERIFY2(publisher.start(s, plant.root.activeTags()), qPrintable(publisher.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 10000);
    MqttSubscriber sub;
    // The subscriber meets the same demand as the publisher, so it needs a client certificate too.
    QVERIFY2(sub.start(broker.port(), {QStringLiteral("t/#")},
                       {QStringLiteral("--cafile"), path("ca.crt"), QStringLiteral("--certfile"), path("client.crt"),
                        QStringLiteral("--keyfile"), path("client.key")}),
             qPrintable(sub.errors()));
    QTRY_COMPARE_WITH_TIMEOUT(json(sub.latest(tagTopicBase + QStringLiteral("F32"))).value(QLatin1String("value")),
                              QJsonValue(3.5), 10000);
    publisher.stop();

    // Without the client certificate the broker refuses us: never connected.
    s.certFile.clear();
    s.keyFile.clear();
    QSignalSpy connected(&publisher, &MqttPublisher::connectedChanged);
    QVERIFY(publisher.start(s, plant.root.activeTags()));
    QTest::qWait(1500);
    QCOMPARE(connected.count(), 0);
    // A CA file that is not there is refused at start.
    s.caFile = path("missing.crt");
    // A local mistake is reported by start itself, unlike the refusal above, which shows only as a
    // connection that never comes.
    QVERIFY(!publisher.start(s, plant.root.activeTags()));
    engine.stop();
}

// No window system is needed. The moc output has to be included here because the test class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
