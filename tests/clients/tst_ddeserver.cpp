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
const QString ddeError = QStringLiteral("org.polvane.DDE.Error.");

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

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
    void hotLinksAndExecutesAreRefused();
    void restartServesAgain();

private:
    qint64 connectTo(const QString &topic);

    PrivateBus m_bus;
    Server m_root;
    QList<Tag *> m_tags;
    WriteRecorder m_writes;
    std::unique_ptr<DDEServer> m_server;
    std::unique_ptr<ScriptClient> m_client;
};

void TestDdeServer::initTestCase()
{
    QVERIFY(m_bus.start());
    m_bus.makeSessionBus();
    m_tags = {
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Tag1"), Tag::ServerInt16, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Level"), Tag::ServerFloat32, Tag::ReadOnly),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Dev_A"), QStringLiteral("T"), Tag::ServerInt32, Tag::ReadWrite),
        addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Device1"), QStringLiteral("Text"), Tag::ServerInt32, Tag::ReadWrite),
    };
    for (Tag *tag : std::as_const(m_tags))
        m_writes.watch(tag);
}

void TestDdeServer::init()
{
    m_writes.clear();
    for (Tag *tag : std::as_const(m_tags))
        tag->setValue(QVariant());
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
    QTest::newRow("not polled yet") << "Port1_Device1" << "Tag1" << "" << QVariant() << "";
    QTest::newRow("unknown item") << "Port1_Device1" << "Nope" << "Tag1" << QVariant(int(1)) << "";
    QTest::newRow("unknown topic") << "Port9_Device1" << "Tag1" << "Tag1" << QVariant(int(1)) << "";
    QTest::newRow("underscore in device") << "Port1_Dev_A" << "T" << "T" << QVariant(int(-5)) << hexOf("-5");
    QTest::newRow("other split of the key") << "Port1" << "Dev_A_T" << "T" << QVariant(int(-5)) << hexOf("-5");
    QTest::newRow("cut to 255 bytes") << "Port1_Device1" << "Text" << "Text" << QVariant(QString(300, QLatin1Char('x')))
                                      << hexOf(QByteArray(255, 'x'));
    QTest::newRow("local 8-bit") << "Port1_Device1" << "Text" << "Text" << QVariant(QStringLiteral("\u00e9")) << "c3a9";
    QTest::newRow("up to a zero") << "Port1_Device1" << "Text" << "Text" << QVariant(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"))
                                  << hexOf("ab");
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

    QTest::newRow("number text") << "Tag1" << QJsonValue(QStringLiteral("12")) << 0x8000 << QVariant(QStringLiteral("12"));
    QTest::newRow("non-numeric text") << "Tag1" << QJsonValue(QStringLiteral("abc")) << 0x8000 << QVariant(QStringLiteral("abc"));
    QTest::newRow("one byte a character") << "Tag1" << QJsonValue(QJsonObject{{QStringLiteral("hex"), QStringLiteral("e9")}})
                                          << 0x8000 << QVariant(QStringLiteral("\u00e9"));
    QTest::newRow("up to a zero") << "Tag1" << QJsonValue(QJsonObject{{QStringLiteral("hex"), QStringLiteral("31320033")}})
                                  << 0x8000 << QVariant(QStringLiteral("12"));
    QTest::newRow("cut to 255 bytes") << "Tag1" << QJsonValue(QString(400, QLatin1Char('7'))) << 0x8000
                                      << QVariant(QString(255, QLatin1Char('7')));
    QTest::newRow("unknown item") << "Nope" << QJsonValue(QStringLiteral("12")) << 0 << QVariant();
}

void TestDdeServer::pokes()
{
    QFETCH(QString, item);
    QFETCH(QJsonValue, data);
    QFETCH(int, answer);
    QFETCH(QVariant, written);

    const qint64 conv = connectTo(QStringLiteral("Port1_Device1"));
    const QJsonObject r = m_client->call({QStringLiteral("Poke"), conv, item, data});
    QCOMPARE(r.value(QStringLiteral("result")).toInt(-1), answer);
    const auto writes = m_writes.writes();
    if (!written.isValid()) {
        QVERIFY(writes.isEmpty());
        return;
    }
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first().first->name(), item);
    QCOMPARE(writes.first().second, written);
    QCOMPARE(writes.first().first->value(), written);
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
    QTRY_VERIFY(!bus->isServiceRegistered(busName));

    m_tags.first()->setValue(QVariant(int(42)));
    m_server = std::make_unique<DDEServer>(QLatin1String(DDEServer::ServiceName), m_tags);
    m_client = std::make_unique<ScriptClient>();
    QVERIFY(m_client->start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), busName));
    const qint64 conv = connectTo(QStringLiteral("Port1_Device1"));
    const QJsonObject r = m_client->call({QStringLiteral("Request"), conv, QStringLiteral("Tag1")});
    QCOMPARE(r.value(QStringLiteral("result")).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("42"));
}

QTEST_GUILESS_MAIN(TestDdeServer)
#include "tst_ddeserver.moc"
