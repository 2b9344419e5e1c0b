/*
 * Runs a DDEServer on a private session bus and talks to it as a client would, through a
 * ScriptClient that sends calls as JSON and returns the answers. The tag tree, the bus and the
 * write recorder are set up once and shared by the tests, while server and client are built anew
 * around each test. Values go in through Tag::setValue and are read back by Request; a Poke
 * travels the other way and must end up in WriteRecorder, whose configured outcome decides the
 * answer the client gets.
 */
#include "clients/ddeserver.h"

#include "../com/privatebus.h"
#include "clienttree.h"
#include "scriptclient.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtTest/QtTest>

#include <memory>

namespace {

const QString busName = QStringLiteral("org.polvane.DDE.ZIVOV");
// Prefix of the server's D-Bus error names; the tests append the last part, such as NotProcessed
// or Refused.
const QString ddeError = QStringLiteral("org.polvane.DDE.Error.");

// Replies are compared as raw bytes in hex, so "12" is expected as "3132" and a stray terminator
// or line break would show.
QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

// QtTest calls init() and cleanup() around each data row as well, so no row sees a value, write or
// conversation left by the row before it.
class TestDdeServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void requests_data();
    void requests();
    void pokes_data();
    void pokes();
    void pokeTheDeviceRefusesIsNotProcessed();
    void hotLinksAndExecutesAreRefused();
    void restartServesAgain();

private:
    qint64 connectTo(const QString &topic);

    // Members are destroyed in reverse order: client and server go before the tag tree they work
    // on, and the bus goes last.
    PrivateBus m_bus;
    Server m_root;
    // Plain pointers into the tree below m_root. Tag1 must stay first, because
    // restartServesAgain() reaches it with first().
    QList<Tag *> m_tags;
    WriteRecorder m_writes;
    std::unique_ptr<DDEServer> m_server;
    std::unique_ptr<ScriptClient> m_client;
};

void TestDdeServer::initTestCase()
{
    // The bus has to be up before anything asks Qt for the session bus, since Qt opens that shared
    // connection once per process and keeps it.
    QVERIFY(m_bus.start());
    m_bus.makeSessionBus();
    // "Text" is an int32 in spite of its name. "Dev_A" has an underscore on purpose, so that its
    // key can be split into topic and item in two ways.
    m_tags = {
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Tag1"), Tag::ServerInt16, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Level"), Tag::ServerFloat32, Tag::ReadOnly),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Dev_A"), QStringLiteral("T"), Tag::ServerInt32, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Text"), Tag::ServerInt32, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Flag"), Tag::ServerBool, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Count"), Tag::ServerUInt16, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Setpoint"), Tag::ServerFloat32, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Total"), Tag::ServerFloat64, Tag::ReadWrite),
    };
    for (Tag *tag : std::as_const(m_tags))
        m_writes.watch(tag);
}

void TestDdeServer::init()
{
    m_writes.clear();
    // pokeTheDeviceRefusesIsNotProcessed() switches the outcome to false, and a check failing
    // there would return before switching it back.
    m_writes.setOutcome(true);
    // An invalid value stands for a tag that was not polled yet. Setting it is no client write and
    // does not show up in m_writes.
    for (Tag *tag : std::as_const(m_tags))
        tag->setValue(QVariant());
    // The server comes first, so that its bus name is there when the client is started against it.
    m_server = std::make_unique<DDEServer>(QLatin1String(DDEServer::ServiceName), m_tags);
    m_client = std::make_unique<ScriptClient>();
    QVERIFY(m_client->start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), busName));
}

void TestDdeServer::cleanup()
{
    if (m_client)
        QVERIFY(m_client->finish());
    m_client.reset();
    m_server.reset();
}

qint64 TestDdeServer::connectTo(const QString &topic)
{
    // An answer without a numeric result gives 0, which callers can tell from a real conversation
    // because those are above 0.
    return m_client->call({QStringLiteral("Connect"), topic}).value(QStringLiteral("result")).toInteger();
}

void TestDdeServer::requests_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("hex");   // empty: the request fails

    QTest::newRow("integer") << "Port1_Device1" << "Tag1" << "Tag1" << QVariant(int(12)) << hexOf("12");
    QTest::newRow("float") << "Port1_Device1" << "Level" << "Level" << QVariant(3.5f) << hexOf("3.5");
    // The shortest digits that give back the same float are expected; widened to double first, the
    // value would read 3.1415927410125732.
    QTest::newRow("float in its own digits") << "Port1_Device1" << "Level" << "Level" << QVariant(3.1415927f) << hexOf("3.1415927");
    // The empty tag column matches no tag in requests(), so the item keeps the invalid value from
    // init().
    QTest::newRow("not polled yet") << "Port1_Device1" << "Tag1" << "" << QVariant() << "";
    // Tag1 gets a good value here, so the failure can come from the item name alone and not from a
    // missing value. The next row does the same for the topic.
    QTest::newRow("unknown item") << "Port1_Device1" << "Nope" << "Tag1" << QVariant(int(1)) << "";
    QTest::newRow("unknown topic") << "Port9_Device1" << "Tag1" << "Tag1" << QVariant(int(1)) << "";
    QTest::newRow("underscore in device") << "Port1_Dev_A" << "T" << "T" << QVariant(int(-5)) << hexOf("-5");
    // Topic and item are joined by an underscore: "Port1" with "Dev_A_T" gives the same key as
    // "Port1_Dev_A" with "T", so both must find the tag.
    QTest::newRow("other split of the key") << "Port1" << "Dev_A_T" << "T" << QVariant(int(-5)) << hexOf("-5");
    // Values are sent in the item's server type, whatever type the tag holds them in.
    QTest::newRow("int32 holding a fraction") << "Port1_Device1" << "Text" << "Text" << QVariant(7.6) << hexOf("8");
    // -1 is what a poke of "1" or "TRUE" leaves in a bool tag; it still has to be read as true.
    QTest::newRow("bool holding a written -1") << "Port1_Device1" << "Flag" << "Flag" << QVariant(int(-1)) << hexOf("true");
    QTest::newRow("bool polled") << "Port1_Device1" << "Flag" << "Flag" << QVariant(false) << hexOf("false");
    QTest::newRow("float64 in full") << "Port1_Device1" << "Total" << "Total" << QVariant(1.0000000001) << hexOf("1.0000000001");
    QTest::newRow("float64 holding a float") << "Port1_Device1" << "Total" << "Total" << QVariant(0.5f) << hexOf("0.5");
    QTest::newRow("uint16") << "Port1_Device1" << "Count" << "Count" << QVariant(int(65535)) << hexOf("65535");
    // 70000 is above 32767. The request must fail, not wrap round to 70000 - 65536 = 4464.
    QTest::newRow("too large for int16") << "Port1_Device1" << "Tag1" << "Tag1" << QVariant(int(70000)) << "";
    QTest::newRow("text in an int32") << "Port1_Device1" << "Text" << "Text" << QVariant(QStringLiteral("abc")) << "";
}

void TestDdeServer::requests()
{
    QFETCH(QString, topic);
    QFETCH(QString, item);
    QFETCH(QString, tag);
    QFETCH(QVariant, value);
    QFETCH(QString, hex);

    for (Tag *t : std::as_const(m_tags)) {
        if (t->name() == tag)
            t->setValue(value);
    }
    // Every topic is accepted; unknown ones fail item by item.
    const qint64 conv = connectTo(topic);
    QVERIFY(conv > 0);
    const QJsonObject r = m_client->call({QStringLiteral("Request"), conv, item});
    if (hex.isEmpty()) {
        QCOMPARE(r.value(QStringLiteral("error")).toString(), ddeError + QStringLiteral("NotProcessed"));
    } else {
        QCOMPARE(r.value(QStringLiteral("result")).toObject().value(QStringLiteral("hex")).toString(), hex);
    }
    QVERIFY(m_writes.writes().isEmpty());
}

void TestDdeServer::pokes_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QVariant>("written");   // invalid: nothing written

    // Data goes to the client as a JSON string, or as an object with a "hex" key when the exact
    // bytes matter, as for an embedded zero.
    const auto text = [](const char *t) { return QJsonValue(QLatin1String(t)); };
    const auto hex = [](const char *h) { return QJsonValue(QJsonObject{{QStringLiteral("hex"), QLatin1String(h)}}); };
    const int ack = 0x8000;
    const int refused = 0;
    QTest::newRow("int16") << "Tag1" << text("12") << ack << QVariant(int(12));
    QTest::newRow("int16 cell with line break") << "Tag1" << text("-12\r\n") << ack << QVariant(int(-12));
    QTest::newRow("int16 lowest") << "Tag1" << text("-32768") << ack << QVariant(int(-32768));
    QTest::newRow("int16 too large") << "Tag1" << text("70000") << refused << QVariant();
    QTest::newRow("int16 fraction") << "Tag1" << text("1.5") << refused << QVariant();
    QTest::newRow("not a number") << "Tag1" << text("abc") << refused << QVariant();
    QTest::newRow("empty") << "Tag1" << text("") << refused << QVariant();
    QTest::newRow("one byte a character") << "Tag1" << hex("e9") << refused << QVariant();
    // The bytes are "12", a zero and "3". Reading stops at the zero and gives 12; skipping it
    // would give 123.
    QTest::newRow("up to a zero") << "Tag1" << hex("31320033") << ack << QVariant(int(12));
    // One digit, 254 spaces and another digit make 256 characters. Cut to 255, the final 2 is lost
    // and the padded 1 remains a valid number.
    QTest::newRow("cut to 255 bytes") << "Tag1" << QJsonValue(QLatin1Char('1') + QString(254, QLatin1Char(' ')) + QLatin1Char('2'))
                                      << ack << QVariant(int(1));
    QTest::newRow("uint16 highest") << "Count" << text("65535") << ack << QVariant(uint(65535));
    QTest::newRow("uint16 negative") << "Count" << text("-1") << refused << QVariant();
    // The LL suffix makes the number fit before the minus is applied, since 2147483648 alone is
    // one above the int range.
    QTest::newRow("int32 lowest") << "Text" << text("-2147483648") << ack << QVariant(int(-2147483648LL));
    QTest::newRow("int32 too large") << "Text" << text("2147483648") << refused << QVariant();
    QTest::newRow("bool 1") << "Flag" << text("1") << ack << QVariant(int(-1));
    QTest::newRow("bool TRUE") << "Flag" << text("TRUE") << ack << QVariant(int(-1));
    QTest::newRow("bool 0") << "Flag" << text("0") << ack << QVariant(int(0));
    QTest::newRow("bool false") << "Flag" << text("false") << ack << QVariant(int(0));
    QTest::newRow("bool abc") << "Flag" << text("abc") << refused << QVariant();
    QTest::newRow("bool 2") << "Flag" << text("2") << refused << QVariant();
    QTest::newRow("float32") << "Setpoint" << text("2.25") << ack << QVariant(2.25f);
    QTest::newRow("float32 decimal comma") << "Setpoint" << text("2,25") << refused << QVariant();
    // 1e39 is a valid double but beyond the largest float, about 3.4e38.
    QTest::newRow("float32 too large") << "Setpoint" << text("1e39") << refused << QVariant();
    QTest::newRow("float32 nan") << "Setpoint" << text("nan") << refused << QVariant();
    QTest::newRow("float64 in full") << "Total" << text("123456789.123456789") << ack << QVariant(123456789.123456789);
    QTest::newRow("read-only") << "Level" << text("1.5") << refused << QVariant();
    QTest::newRow("unknown item") << "Nope" << text("12") << refused << QVariant();
}

void TestDdeServer::pokes()
{
    QFETCH(QString, item);
    QFETCH(QJsonValue, data);
    QFETCH(int, answer);
    QFETCH(QVariant, written);

    const qint64 conv = connectTo(QStringLiteral("Port1_Device1"));
    const QJsonObject r = m_client->call({QStringLiteral("Poke"), conv, item, data});
    // The default of -1 keeps an error or missing result apart from a refusal, which is a real
    // answer of 0.
    QCOMPARE(r.value(QStringLiteral("result")).toInt(-1), answer);
    const auto writes = m_writes.writes();
    if (!written.isValid()) {
        QVERIFY(writes.isEmpty());
        return;
    }
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first().first->name(), item);
    // The type is checked on its own because QVariant compares numbers across types: an int 12
    // would equal a double 12.0.
    QCOMPARE(writes.first().second.typeId(), written.typeId());
    QCOMPARE(writes.first().second, written);
    QCOMPARE(writes.first().first->value(), written);
}

void TestDdeServer::pokeTheDeviceRefusesIsNotProcessed()
{
    // The poke is answered with what became of the write; the conversation serves the
    // next poke after it.
    const qint64 conv = connectTo(QStringLiteral("Port1_Device1"));
    m_writes.setOutcome(false);
    QCOMPARE(m_client->call({QStringLiteral("Poke"), conv, QStringLiteral("Tag1"), QStringLiteral("5")}).value(QStringLiteral("result")).toInt(-1), 0);
    m_writes.setOutcome(true);
    QCOMPARE(m_client->call({QStringLiteral("Poke"), conv, QStringLiteral("Tag1"), QStringLiteral("6")}).value(QStringLiteral("result")).toInt(-1), 0x8000);
    // Both pokes were recorded, so the refused one did reach the write and was not turned down
    // earlier.
    QCOMPARE(m_writes.writes().size(), 2);
}

void TestDdeServer::hotLinksAndExecutesAreRefused()
{
    const qint64 conv = connectTo(QStringLiteral("Port1_Device1"));
    QCOMPARE(m_client->call({QStringLiteral("Advise"), conv, QStringLiteral("Tag1")}).value(QStringLiteral("error")).toString(),
             ddeError + QStringLiteral("Refused"));
    QCOMPARE(m_client->call({QStringLiteral("Execute"), conv, QStringLiteral("[Tag1=5]")}).value(QStringLiteral("error")).toString(),
             ddeError + QStringLiteral("Refused"));
    QVERIFY(m_writes.writes().isEmpty());
}

void TestDdeServer::restartServesAgain()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY(bus->isServiceRegistered(busName));
    QVERIFY(m_client->finish());
    m_server.reset();
    // The name's release is waited for, so that the new server can register it again.
    QTRY_VERIFY(!bus->isServiceRegistered(busName));

    // Set while no server exists, so the new one must serve what the tag already holds and not
    // just changes it has seen.
    m_tags.first()->setValue(QVariant(int(42)));
    m_server = std::make_unique<DDEServer>(QLatin1String(DDEServer::ServiceName), m_tags);
    m_client = std::make_unique<ScriptClient>();
    QVERIFY(m_client->start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), busName));
    const qint64 conv = connectTo(QStringLiteral("Port1_Device1"));
    const QJsonObject r = m_client->call({QStringLiteral("Request"), conv, QStringLiteral("Tag1")});
    QCOMPARE(r.value(QStringLiteral("result")).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("42"));
}

// No window system is needed. The moc file is included below because the Q_OBJECT class is defined
// in this source file.
QTEST_GUILESS_MAIN(TestDdeServer)
#include "tst_ddeserver.moc"
