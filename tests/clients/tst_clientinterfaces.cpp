#include "clients/clientinterfaces.h"
#include "clients/ddeserver.h"
#include "clients/opcserver.h"
#include "engine/engine.h"
#include "frame/appsettings.h"
#include "clients/serverregistration.h"

#include "../com/privatebus.h"
#include "clienttree.h"
#include "peerprocess.h"
#include "slavereader.h"
#include "scriptclient.h"

#include "modbusext/modbusext.h"

#include <QtCore/QStandardPaths>
#include <QtTest/QtTest>

#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString opcBus = comBusNameForProgId(QLatin1String(ServerRegistration::progId));
const QString ddeBus = QStringLiteral("org.polvane.DDE.ZIVOV");

// A loopback listener that takes connections (the kernel completes them) and never
// answers: a slave that times out.
class SilentSlave
{
public:
    SilentSlave()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentSlave()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(SilentSlave)
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

QJsonArray result(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("result")).toArray();
}


// The registers of a value in the standard Modbus order: most significant word first.
template<typename T>
Registers registersOf(T value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    Registers registers;
    for (int i = int(sizeof value / 2) - 1; i >= 0; --i)
        registers.append(quint16(bits >> (16 * i)));
    return registers;
}


// One port "Line" with one device (unit 1) on a TCP slave of loopback.
Port *linePort(Server *root, int tcpPort, int responseTimeoutMs = 1000)
{
    auto *line = static_cast<Port *>(root->childByName(QStringLiteral("Line")));
    line->setPortType(Port::ModbusTcp);
    line->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(tcpPort));
    line->setResponseTimeout(responseTimeoutMs);
    line->setEnabled(true, false);
    line->child(0)->setEnabled(true, false);
    static_cast<Device *>(line->child(0))->setAddress(1);
    return line;
}

bool startSlave(PeerProcess &slave, int tcpPort = 0)
{
    return slave.start(PeerProcess::python(),
                       {PeerProcess::pymodbusSlave(), QStringLiteral("--tcp"), QString::number(tcpPort),
                        QStringLiteral("--max-seconds"), QStringLiteral("120")},
                       QStringLiteral("port="));
}

// A slave again on the port of one that was stopped. The bind can fail for a moment
// even though the old slave is gone and reaped: while no slave listens, the engine keeps
// connecting to the port, and a loopback connect whose ephemeral source port happens to
// be that port connects to itself and holds it until the engine drops it. So the start
// is tried a bounded number of times; a slave that cannot bind exits at once.
bool restartSlave(PeerProcess &slave, int tcpPort, QString *errors)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startSlave(slave, tcpPort))
            return true;
        *errors += slave.errorOutput();
        QTest::qWait(200 * (attempt + 1)); // lets the engine's next connect give the port back
    }
    return false;
}

} // namespace

class TestClientInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opcSwitches_data();
    void opcSwitches();
    void ddeFollowsTheSettingAtEachStart();
    void engineWithSlave();
    void clientWritesReachTheDevice_data();
    void clientWritesReachTheDevice();
    void writesAreAnsweredByTheDevice();
    void writeWhileTheEngineStopsFails();

private:
    PrivateBus m_bus;
};

void TestClientInterfaces::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_bus.start());
    m_bus.makeSessionBus();
    QCOMPARE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

void TestClientInterfaces::cleanupTestCase()
{
    CoUninitialize();
    AppSettings::destroyInstance();
}

void TestClientInterfaces::opcSwitches_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<bool>("secondRun");

    QTest::newRow("enabled") << true << false << true << true;
    QTest::newRow("forced by a client launch") << false << true << true << false;
    QTest::newRow("enabled and forced") << true << true << true << true;
    QTest::newRow("off") << false << false << false << false;
}

void TestClientInterfaces::opcSwitches()
{
    QFETCH(bool, enabled);
    QFETCH(bool, forced);
    QFETCH(bool, firstRun);
    QFETCH(bool, secondRun);

    Server root;
    const QList<Tag *> tags{addTag(&root, QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("T"), Tag::ServerInt16, Tag::ReadWrite)};
    AppSettings::instance()->dde_enabled = false;
    AppSettings::instance()->opc_forced = forced;
    ClientInterfaces clients(enabled, forced);

    clients.engineStarting(tags);
    QCOMPARE(clients.opcServer() && clients.opcServer()->isRunning(), firstRun);
    clients.engineStopping();
    QVERIFY(!clients.opcServer() || !clients.opcServer()->isRunning());
    // A launch for a client is forgotten at the first stop.
    QVERIFY(!clients.opcForcedAtStart());
    QVERIFY(!AppSettings::instance()->opc_forced);
    OPCServer *first = clients.opcServer();
    clients.engineStarting(tags);
    QCOMPARE(clients.opcServer() && clients.opcServer()->isRunning(), secondRun);
    if (first)
        QCOMPARE(clients.opcServer(), first);   // one server per process, its service restarted
    clients.engineStopping();
}

void TestClientInterfaces::ddeFollowsTheSettingAtEachStart()
{
    Server root;
    const QList<Tag *> tags{addTag(&root, QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("T"), Tag::ServerInt16, Tag::ReadWrite)};
    AppSettings &settings = *AppSettings::instance();
    ClientInterfaces clients(false, false);

    settings.dde_enabled = false;
    clients.engineStarting(tags);
    QVERIFY(!clients.ddeServer());
    settings.dde_enabled = true;          // switched on while running
    clients.engineStopping();
    QVERIFY(!clients.ddeServer());
    clients.engineStarting(tags);         // the next start has it
    QVERIFY(clients.ddeServer());

    settings.dde_enabled = false;         // switched off while running: the stop keeps it
    clients.engineStopping();
    DDEServer *kept = clients.ddeServer();
    QVERIFY(kept);
    settings.dde_enabled = true;          // and on again before the next start
    clients.engineStarting(tags);
    QVERIFY(clients.ddeServer());
    clients.engineStopping();
    QVERIFY(!clients.ddeServer());

    settings.dde_enabled = false;
    clients.engineStarting(tags);
    QVERIFY(!clients.ddeServer());
    clients.engineStopping();
}

void TestClientInterfaces::engineWithSlave()
{
    PeerProcess slave;
    QVERIFY2(slave.start(PeerProcess::python(),
                         {PeerProcess::pymodbusSlave(), QStringLiteral("--tcp"), QStringLiteral("0"),
                          QStringLiteral("--hr"), QStringLiteral("10=1234"), QStringLiteral("--max-seconds"), QStringLiteral("120")},
                         QStringLiteral("port=")),
             qPrintable(slave.errorOutput()));
    // A slave that takes the connection and never answers.
    SilentSlave silent;
    QVERIFY(silent.port() > 0);

    Server root;
    Tag *reg = addTag(&root, QStringLiteral("Line"), QStringLiteral("Pump"), QStringLiteral("Speed"), Tag::ServerInt16, Tag::ReadWrite);
    Tag *coil = addTag(&root, QStringLiteral("Line"), QStringLiteral("Pump"), QStringLiteral("Run"), Tag::ServerBool, Tag::ReadWrite);
    Tag *mute = addTag(&root, QStringLiteral("Dead"), QStringLiteral("Box"), QStringLiteral("Level"), Tag::ServerInt16, Tag::ReadOnly);
    reg->setAddressText(QStringLiteral("10"));
    reg->setWriteFunction(6);
    coil->setAddressText(QStringLiteral("30"));
    coil->setReadFunction(1);
    coil->setWriteFunction(5);
    for (Tag *t : {reg, coil, mute})
        t->setPeriod(50);
    auto *line = static_cast<Port *>(root.childByName(QStringLiteral("Line")));
    auto *dead = static_cast<Port *>(root.childByName(QStringLiteral("Dead")));
    line->setPortType(Port::ModbusTcp);
    line->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(slave.tcpPort()));
    dead->setPortType(Port::ModbusTcp);
    dead->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
    dead->setResponseTimeout(100);
    for (ServerItem *item : {static_cast<ServerItem *>(line), static_cast<ServerItem *>(dead), line->child(0), dead->child(0)})
        item->setEnabled(true, false);
    static_cast<Device *>(line->child(0))->setAddress(1);
    static_cast<Device *>(dead->child(0))->setAddress(1);

    AppSettings::instance()->dde_enabled = true;
    ClientInterfaces clients(true, false);
    Engine engine;
    engine.setClients(&clients);
    engine.start(&root, Engine::Options{});

    ScriptClient opc;
    QVERIFY(opc.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), opcBus));
    QVERIFY(opc.readLine().value(QStringLiteral("path")).isString());
    const auto read = [&opc](const QString &item) { return result(opc.call({QStringLiteral("Read"), item, 0})); };

    // Good after a poll, with the slave's value; a communication failure after a time-out.
    // Type, value and quality; the time stamp moves with every poll.
    const auto typeValueQuality = [&read](const QString &item) {
        const QJsonArray r = read(item);
        return QJsonArray{r.at(0), r.at(1), r.at(2)};
    };
    QTRY_COMPARE_WITH_TIMEOUT(typeValueQuality(QStringLiteral("Line/Pump/Speed")), (QJsonArray{2, 1234, 0xC0}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(read(QStringLiteral("Dead/Box/Level")).at(2).toInt(), 0x18, 10000);

    // Writes reach the slave and come back with the next poll.
    QVERIFY(opc.call({QStringLiteral("Write"), QStringLiteral("Line/Pump/Speed"), QJsonObject{{QStringLiteral("i"), -321}}})
                .value(QStringLiteral("ok")).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(read(QStringLiteral("Line/Pump/Speed")).at(1).toInt(), -321, 10000);
    QVERIFY(opc.call({QStringLiteral("Write"), QStringLiteral("Line/Pump/Run"), QJsonObject{{QStringLiteral("b"), true}}})
                .value(QStringLiteral("ok")).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(read(QStringLiteral("Line/Pump/Run")).at(1).toBool(), true, 10000);

    ScriptClient dde;
    QVERIFY(dde.start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), ddeBus));
    const qint64 conv = dde.call({QStringLiteral("Connect"), QStringLiteral("Line_Pump")}).value(QStringLiteral("result")).toInteger();
    QCOMPARE(dde.call({QStringLiteral("Request"), conv, QStringLiteral("Speed")})
                 .value(QStringLiteral("result")).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("-321"));
    QCOMPARE(dde.call({QStringLiteral("Poke"), conv, QStringLiteral("Speed"), QStringLiteral("77")})
                 .value(QStringLiteral("result")).toInt(), 0x8000);
    QTRY_COMPARE_WITH_TIMEOUT(read(QStringLiteral("Line/Pump/Speed")).at(1).toInt(), 77, 10000);
    QVERIFY(dde.finish());

    // Stop with a client connected: it is told, and served again after the restart.
    QVERIFY(clients.hasClients());
    engine.stop();
    QTRY_VERIFY(!result(opc.call({QStringLiteral("States")})).isEmpty());
    QCOMPARE(result(opc.call({QStringLiteral("States")})).last(), (QJsonArray{4, 0, QString()}));
    QVERIFY(!clients.ddeServer());
    engine.start(&root, Engine::Options{});
    ScriptClient again;
    QVERIFY(again.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), opcBus));
    QVERIFY(again.readLine().value(QStringLiteral("path")).isString());
    QTRY_COMPARE_WITH_TIMEOUT(result(again.call({QStringLiteral("Read"), QStringLiteral("Line/Pump/Speed"), 0})).at(1).toInt(), 77, 10000);
    engine.stop();
    QVERIFY(opc.finish());
    QVERIFY(again.finish());
    engine.setClients(nullptr);
}

void TestClientInterfaces::clientWritesReachTheDevice_data()
{
    QTest::addColumn<int>("type");          // server type
    QTest::addColumn<QJsonObject>("value"); // as the OPC client sends it
    QTest::addColumn<Registers>("registers");
    QTest::addColumn<int>("deviceType");    // -1: the server type's own

    const auto v = [](const char *type, const QJsonValue &value) { return QJsonObject{{QLatin1String(type), value}}; };
    QTest::newRow("bool") << int(Tag::ServerBool) << v("b", true) << Registers{1} << -1;
    QTest::newRow("int16") << int(Tag::ServerInt16) << v("i", -2) << Registers{0xFFFE} << -1;
    QTest::newRow("uint16") << int(Tag::ServerUInt16) << v("u", 65535) << Registers{0xFFFF} << -1;
    QTest::newRow("int32") << int(Tag::ServerInt32) << v("i", -100000) << Registers{0xFFFE, 0x7960} << -1;
    QTest::newRow("uint32") << int(Tag::ServerUInt32) << v("u", 3000000000.0) << Registers{0xB2D0, 0x5E00} << -1;
    QTest::newRow("float32") << int(Tag::ServerFloat32) << v("d", 2.5) << Registers{0x4020, 0x0000} << -1;
    // Values single precision cannot hold.
    QTest::newRow("float64") << int(Tag::ServerFloat64) << v("d", 123456789.123456789) << registersOf(123456789.123456789) << -1;
    QTest::newRow("float64 near 1") << int(Tag::ServerFloat64) << v("d", 1.0000000001) << registersOf(1.0000000001) << -1;
    // A uint32 above the int32 range reaches a float device as its value, not as the
    // negative number of its bits.
    QTest::newRow("uint32 to a float32 device") << int(Tag::ServerUInt32) << v("u", 3000000000.0)
                                                << Registers{0x4F32, 0xD05E} << int(Tag::DeviceFloat32);
}

void TestClientInterfaces::clientWritesReachTheDevice()
{
    QFETCH(int, type);
    QFETCH(QJsonObject, value);
    QFETCH(Registers, registers);
    QFETCH(int, deviceType);

    PeerProcess slave;
    QVERIFY2(startSlave(slave), qPrintable(slave.errorOutput()));
    Server root;
    Tag *tag = addTag(&root, QStringLiteral("Line"), QStringLiteral("Pump"), QStringLiteral("Set"), type, Tag::WriteOnly);
    if (deviceType >= 0)
        tag->setDeviceType(deviceType);
    tag->setAddressText(QStringLiteral("20"));
    linePort(&root, slave.tcpPort());
    const bool bit = type == Tag::ServerBool;

    AppSettings::instance()->dde_enabled = false;
    ClientInterfaces clients(true, false);
    Engine engine;
    engine.setClients(&clients);
    engine.start(&root, Engine::Options{});
    ScriptClient opc;
    QVERIFY(opc.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), opcBus));
    QVERIFY(opc.readLine().value(QStringLiteral("path")).isString());

    const QJsonObject answer = opc.call({QStringLiteral("Write"), QStringLiteral("Line/Pump/Set"), value});
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(answer.value(QStringLiteral("error")).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(slaveHolds(slave.tcpPort(), 20, int(registers.size()), bit), registers, 10000);

    engine.stop();
    QVERIFY(opc.finish());
    engine.setClients(nullptr);
}

void TestClientInterfaces::writesAreAnsweredByTheDevice()
{
    PeerProcess slave;
    QVERIFY2(startSlave(slave), qPrintable(slave.errorOutput()));
    const int tcpPort = slave.tcpPort();
    Server root;
    Tag *speed = addTag(&root, QStringLiteral("Line"), QStringLiteral("Pump"), QStringLiteral("Speed"), Tag::ServerInt16, Tag::ReadWrite);
    Tag *run = addTag(&root, QStringLiteral("Line"), QStringLiteral("Pump"), QStringLiteral("Run"), Tag::ServerBool, Tag::ReadWrite);
    speed->setAddressText(QStringLiteral("10"));
    run->setAddressText(QStringLiteral("30"));
    run->setReadFunction(1);
    for (Tag *t : {speed, run})
        t->setPeriod(100);
    linePort(&root, tcpPort, 300);

    AppSettings::instance()->dde_enabled = true;
    ClientInterfaces clients(true, false);
    Engine engine;
    engine.setClients(&clients);
    engine.start(&root, Engine::Options{});
    ScriptClient opc;
    QVERIFY(opc.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), opcBus));
    QVERIFY(opc.readLine().value(QStringLiteral("path")).isString());
    ScriptClient dde;
    QVERIFY(dde.start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), ddeBus));
    const qint64 conv = dde.call({QStringLiteral("Connect"), QStringLiteral("Line_Pump")}).value(QStringLiteral("result")).toInteger();
    const auto write = [&opc](const QString &item, const QJsonObject &value) {
        return opc.call({QStringLiteral("Write"), item, value});
    };
    const auto poke = [&dde, conv](const QString &item, const QString &text) {
        return dde.call({QStringLiteral("Poke"), conv, item, text}).value(QStringLiteral("result")).toInt(-1);
    };

    // The answer comes once the slave holds the value.
    QVERIFY(write(QStringLiteral("Line/Pump/Speed"), QJsonObject{{QStringLiteral("i"), -321}}).value(QStringLiteral("ok")).toBool());
    QCOMPARE(slaveHolds(tcpPort, 10, 1), (Registers{quint16(-321)}));
    QCOMPARE(poke(QStringLiteral("Speed"), QStringLiteral("77")), 0x8000);
    QCOMPARE(slaveHolds(tcpPort, 10, 1), (Registers{77}));
    // A poke that is no value of the item's type writes nothing: the coil stays off.
    QCOMPARE(poke(QStringLiteral("Run"), QStringLiteral("abc")), 0);
    QCOMPARE(poke(QStringLiteral("Speed"), QStringLiteral("70000")), 0);
    QCOMPARE(slaveHolds(tcpPort, 30, 1, true), (Registers{0}));
    QCOMPARE(slaveHolds(tcpPort, 10, 1), (Registers{77}));

    // The slave is gone: the writes fail, and the clients are told.
    slave.stop();
    const QJsonObject failed = write(QStringLiteral("Line/Pump/Speed"), QJsonObject{{QStringLiteral("i"), -5}});
    QCOMPARE(failed.value(QStringLiteral("error")).toString(), QStringLiteral("org.polvane.OPC.Error.WriteFailed"));
    QCOMPARE(poke(QStringLiteral("Speed"), QStringLiteral("66")), 0);

    // A slave comes back (with its registers zero): polling resumes, and the failed
    // writes are not made behind the clients' backs.
    PeerProcess back;
    QString backErrors;
    QVERIFY2(restartSlave(back, tcpPort, &backErrors), qPrintable(backErrors));
    QTRY_VERIFY_WITH_TIMEOUT(speed->highlight() == ServerItem::HighlightGood && speed->value() == QVariant(int(0)), 10000);
    QCOMPARE(slaveHolds(tcpPort, 10, 1), (Registers{0}));

    QVERIFY(dde.finish());
    engine.stop();
    QVERIFY(opc.finish());
    engine.setClients(nullptr);
}

void TestClientInterfaces::writeWhileTheEngineStopsFails()
{
    // A slave that never answers: the write waits behind polls that time out, and the
    // engine stops meanwhile. The client is answered, with an error.
    SilentSlave silent;
    QVERIFY(silent.port() > 0);
    Server root;
    Tag *level = addTag(&root, QStringLiteral("Line"), QStringLiteral("Pump"), QStringLiteral("Level"), Tag::ServerInt16, Tag::ReadWrite);
    level->setPeriod(50);
    linePort(&root, silent.port(), 1000);

    AppSettings::instance()->dde_enabled = false;
    ClientInterfaces clients(true, false);
    Engine engine;
    engine.setClients(&clients);
    engine.start(&root, Engine::Options{});
    ScriptClient opc;
    QVERIFY(opc.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), opcBus));
    QVERIFY(opc.readLine().value(QStringLiteral("path")).isString());

    // Stop as soon as the write is on its way to the port.
    connect(level, &Tag::writeRequest, this, [&engine] { engine.stop(); }, Qt::QueuedConnection);
    const QJsonObject r = opc.call({QStringLiteral("Write"), QStringLiteral("Line/Pump/Level"), QJsonObject{{QStringLiteral("i"), 9}}});
    QCOMPARE(r.value(QStringLiteral("error")).toString(), QStringLiteral("org.polvane.OPC.Error.WriteFailed"));
    QVERIFY(!engine.isRunning());
    disconnect(level, &Tag::writeRequest, this, nullptr);
    QVERIFY(opc.finish());
    engine.setClients(nullptr);
}

QTEST_GUILESS_MAIN(TestClientInterfaces)
#include "tst_clientinterfaces.moc"
