/*
 * Runs a chain of separate processes and follows one register value through it in both directions,
 * from a Modbus slave to a D-Bus client and back. The order of the steps is fixed: the slave comes
 * first because its port goes into the configuration, and the registration run must be over before
 * the private bus and then the client start. The test talks to the client in lines of JSON, an
 * array for each command and an object for each reply.
 */
#include "peerprocess.h"
#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// A client asking the session bus for the server while no server runs: the bus
// starts "polvane -Embedding" from the registration of "-r", with no display; the
// program comes up in run mode, polls a real slave and serves the client's reads and
// writes. The sanitizer tree runs it too, so the program itself runs under ASan.
class TestActivation : public QObject
{
    Q_OBJECT

private slots:
    void activationServesFirstClient();

private:
    QJsonObject call(QProcess &client, const QJsonArray &command);
    QJsonObject readReply(QProcess &client);
};

// Compact JSON contains no line breaks, so the added '\n' marks the end of the command. Replies
// carry no number to match them by, so each one must be read before the next command is sent.
QJsonObject TestActivation::call(QProcess &client, const QJsonArray &command)
{
    client.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    return readReply(client);
}

// One JSON line of the client; a line may arrive in pieces.
QJsonObject TestActivation::readReply(QProcess &client)
{
    QByteArray line;
    while (!line.endsWith('\n')) {
        // Buffered lines are checked first, because waitForReadyRead() waits for new data and
        // would stall on a line that has already arrived. The limit of 60 seconds holds for each
        // wait, not for the whole line. On failure the partial text comes back under "error", so
        // the caller's "ok" check fails and prints it.
        if (!client.canReadLine() && !client.waitForReadyRead(60000))
            return QJsonObject{{"error", QString::fromUtf8("no answer: " + line)}};
        line += client.readLine();
    }
    return QJsonDocument::fromJson(line).object();
}

void TestActivation::activationServesFirstClient()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());

    PeerProcess slave;
    // Port 0 asks for a free port, which tcpPort() later puts into the configuration. Register 0
    // starts at 1234, the value the client waits for first.
    QVERIFY2(slave.start(PeerProcess::python(),
                         {PeerProcess::pymodbusSlave(), QStringLiteral("--tcp"), QStringLiteral("0"),
                          QStringLiteral("--hr"), QStringLiteral("0=1234"), QStringLiteral("--max-seconds"),
                          QStringLiteral("120")},
                         QStringLiteral("port=")),
             qPrintable(slave.errorOutput()));

    // The configuration the launched program finds: one TCP port with one polled tag.
    const QString cfgDir = home.path() + QStringLiteral("/Velmora/polvane/cfg");
    QVERIFY(QDir().mkpath(cfgDir));
    // Functions 3 and 6 are the Modbus codes for reading holding registers and writing a single
    // register, so reads and writes meet in the same register 0.
    const QJsonObject tag{{"name", "T1"}, {"enabled", true}, {"address", "0"}, {"device_type", "int16"},
                          {"server_type", "int16"}, {"access", "ReadWrite"}, {"read_func", 3}, {"write_func", 6},
                          {"polling_period", 100}, {"priority", 1}, {"request_delay", 0}};
    const QJsonObject device{{"name", "Device0"}, {"address", 1}, {"enabled", true},
                             {"tags", QJsonArray{tag}}};
    const QJsonObject port{{"name", "Port0"}, {"enabled", true}, {"port_type", "MODBUS_TCP"},
                           {"ip_address", QStringLiteral("127.0.0.1:%1").arg(slave.tcpPort())},
                           {"response_timeout", 500}, {"byte_timeout", 100},
                           {"devices", QJsonArray{device}}};
    QFile cfg(cfgDir + QStringLiteral("/quelt.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write(QJsonDocument(QJsonObject{{"srv", QJsonObject{{"ports", QJsonArray{port}}}}}).toJson());
    // Closing flushes the file before another process reads it.
    cfg.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Keeps the started programs from finding the user's own session bus through this variable.
    // The registration and the private bus share this environment, and with it the same
    // XDG_DATA_HOME.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    const QString program = QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX);
    QProcess registration;
    registration.setProcessEnvironment(env);
    registration.start(program, {QStringLiteral("-r")});
    QVERIFY(registration.waitForFinished(60000));
    QCOMPARE(registration.exitCode(), 0);

    PrivateBus bus;
    QVERIFY(bus.start(env));
    const QString busName = QStringLiteral("Velmora.OPC.Modbus._1");

    QProcess client;
    client.setProcessEnvironment(bus.clientEnvironment());
    // The client's errors go to the test's own output, which leaves standard output to the JSON
    // replies.
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(PeerProcess::python(),
                 {QStringLiteral(POLVANE_SOURCE_DIR "/tests/clients/opc_session.py"), busName});
    QVERIFY(client.waitForStarted());

    // Whatever happens below, the launched server must not outlive the test.
    QDBusConnection watcher = QDBusConnection::connectToBus(bus.address(), QStringLiteral("activation-watch"));
    // A failed QVERIFY returns from the function, and the guard runs then too, before the client
    // and the bus are destroyed. The server is not a child of this test, so its pid has to come
    // from the bus. The check for a pid above 0 matters because kill() with 0 would signal the
    // test's own process group.
    auto killServer = qScopeGuard([&] {
        const auto pid = watcher.interface()->servicePid(busName);
        if (pid.isValid() && pid.value() > 0)
            ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
        client.kill();
        client.waitForFinished();
        QDBusConnection::disconnectFromBus(QStringLiteral("activation-watch"));
    });

    // The client sends this first line unasked, so it is read without a command.
    const QJsonObject created = readReply(client);
    QVERIFY2(created.value(QStringLiteral("path")).isString(), QJsonDocument(created).toJson().constData());
    QVERIFY(watcher.interface()->isServiceRegistered(busName));

    // The item id is made of the port, device and tag names of the configuration above.
    const QString item = QStringLiteral("Port0/Device0/T1");
    QJsonObject reply = call(client, {QStringLiteral("Subscribe"), QJsonArray{item}});
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), QJsonDocument(reply).toJson().constData());
    reply = call(client, {QStringLiteral("Wait"), item, 1234});
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), QJsonDocument(reply).toJson().constData());

    reply = call(client, {QStringLiteral("Read"), item, 0});
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), QJsonDocument(reply).toJson().constData());
    // In a Read result the value is at index 1 and the quality at index 2; in the records of a
    // Wait the value is at index 2.
    const QJsonArray read = reply.value(QStringLiteral("result")).toArray();
    QCOMPARE(read.at(1).toInt(), 1234);
    QCOMPARE(read.at(2).toInt(), 0xC0); // good quality

    // A client's write reaches the slave: the next polls read it back from there.
    reply = call(client, {QStringLiteral("Write"), item, QJsonObject{{"i", 4321}}});
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), QJsonDocument(reply).toJson().constData());
    reply = call(client, {QStringLiteral("Wait"), item, 4321});
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), QJsonDocument(reply).toJson().constData());
    const QJsonArray records = reply.value(QStringLiteral("result")).toArray();
    QVERIFY(!records.isEmpty());
    // Only the last record has to hold the new value; earlier ones are not checked.
    QCOMPARE(records.last().toArray().at(2).toInt(), 4321);
}

// The test itself needs no display either, as this main creates a QCoreApplication.
QTEST_GUILESS_MAIN(TestActivation)
#include "tst_activation.moc"
