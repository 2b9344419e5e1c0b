/*
 * Runs the program against a Modbus simulator in an environment without a usable session bus, and
 * follows both through their standard error. The simulator has to start first, because its port
 * number goes into the configuration, which in turn must be on disk before the program starts. The
 * program passes if it warns once, goes on reading the simulator's register and ends when asked
 * to.
 */
#include "peerprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The program started where there is no session bus (a login over SSH, a system unit):
// it runs without its OPC and DDE servers, says why, and polls as anywhere else.
class TestNoBus : public QObject
{
    Q_OBJECT

private slots:
    void runsWithoutBus_data();
    void runsWithoutBus();
};

// The first row leaves the address variable unset; the second names a socket that does not exist,
// so an address is found but connecting to it fails. Each row also uses another way of starting
// the program.
void TestNoBus::runsWithoutBus_data()
{
    QTest::addColumn<QString>("busAddress");
    QTest::addColumn<QString>("mode");
    QTest::newRow("no bus named, started by the bus") << QString() << QStringLiteral("-Embedding");
    QTest::newRow("a bus that leads nowhere, --run") << QStringLiteral("unix:path=/nonexistent")
                                                     << QStringLiteral("--run");
}

void TestNoBus::runsWithoutBus()
{
    QFETCH(QString, busAddress);
    QFETCH(QString, mode);

    PeerProcess sim;
    // The register set here, holding register 4, is the one the tag below reads. The port is not
    // fixed by the test but asked for with tcpPort() once the simulator has reported it.
    QVERIFY(sim.start(PeerProcess::simulator(),
                      {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"), QStringLiteral("60"),
                       QStringLiteral("--set"), QStringLiteral("hr 4 = 1234"), QStringLiteral("--verbose")},
                      QStringLiteral("port=")));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString cfgDir = home.path() + QStringLiteral("/Velmora/polvane/cfg");
    QVERIFY(QDir().mkpath(cfgDir));
    // Both bus services switched on: the program must leave them off by itself.
    const QJsonObject tag{{"name", "Level"}, {"address", "4"}, {"access", "ReadOnly"},
                          {"device_type", "uint16"}, {"server_type", "int32"}, {"read_func", 3},
                          {"write_func", 6}, {"enabled", true}, {"polling_period", 100}, {"priority", 5}};
    // Built from the inside out: the array takes a copy of the tag, so a change made to the tag
    // after this line would not reach the device.
    const QJsonObject device{{"name", "Pump"}, {"address", 1}, {"enabled", true}, {"polling_period", 100},
                             {"priority", 5}, {"tags", QJsonArray{tag}}};
    const QJsonObject port{{"name", "Net"}, {"port_type", "MODBUS_TCP"}, {"enabled", true},
                           {"ip_address", QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort())},
                           {"response_timeout", 500}, {"byte_timeout", 100}, {"polling_period", 100},
                           {"priority", 5}, {"devices", QJsonArray{device}}};
    const QJsonObject app{{"opc_enabled", true}, {"dde_enabled", true},
                          {"log_flags", QJsonArray{"ERR", "WARN", "INFO"}}};
    QFile cfg(cfgDir + QStringLiteral("/quelt.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write(QJsonDocument(QJsonObject{{"app", app}, {"srv", QJsonObject{{"ports", QJsonArray{port}}}}}).toJson());
    // The text must be out of the file's buffer before the program reads it.
    cfg.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed for both rows, so that an empty address means no variable at all and not a variable
    // with an empty value.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // Nor may the bus library find one by the X display or the runtime folder.
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardInputFile(QProcess::nullDevice());
    QByteArray errors;
    connect(&program, &QProcess::readyReadStandardError, this, [&] { errors += program.readAllStandardError(); });
    program.start(QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX), {mode});
    QVERIFY(program.waitForStarted());
    // Also runs when a check fails and returns, and before errors is destroyed, which the read
    // handler still writes to.
    auto cleanup = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });

    // Gives up early if the program ends; the next check then shows the tail of its log.
    QTRY_VERIFY2_WITH_TIMEOUT(errors.contains("no session bus: the OPC and DDE servers are off")
                                  || program.state() == QProcess::NotRunning,
                              errors.right(2000).constData(), 30000);
    QVERIFY2(program.state() == QProcess::Running, errors.right(2000).constData());
    // Said once, at warning level.
    QCOMPARE(errors.count("no session bus"), 1);
    // Cuts out the whole line around the message. In "a\nwarn: no session bus\n" the message is at
    // 8 and the line break before it at 1, so the line starts at 2. On the very first line
    // lastIndexOf gives -1 and the start becomes 0.
    const qsizetype at = errors.indexOf("no session bus");
    const qsizetype start = errors.lastIndexOf('\n', at) + 1;
    const QByteArray line = errors.mid(start, errors.indexOf('\n', at) - start);
    QVERIFY2(line.startsWith("warn: "), line.constData());

    // Polling: the simulator reports the program's reads, one after another.
    QString simOutput;
    // Three mentions are asked for, since a single one would not show that polling goes on.
    QTRY_VERIFY2_WITH_TIMEOUT((simOutput += sim.errorOutput()).count(QLatin1String("function 3 address 4")) >= 3
                                  || program.state() == QProcess::NotRunning,
                              qPrintable(simOutput.right(2000)), 30000);
    QVERIFY2(program.state() == QProcess::Running, errors.right(2000).constData());
    QVERIFY2(!errors.contains("Fatal:"), errors.right(2000).constData());
    // The configuration switches OPC on, so the missing line shows that the program itself held
    // the server back.
    QVERIFY2(!errors.contains("Initializing OPC server"), errors.right(2000).constData());

    // Asked to end, it ends on that request, not on an abort of its own.
    program.terminate();
    // On Unix terminate() sends SIGTERM. The wait also delivers the last output to the read
    // handler, so the check after it covers the shutdown as well.
    QVERIFY(program.waitForFinished(30000));
    QVERIFY2(!errors.contains("Fatal:"), errors.right(2000).constData());
}

// An application object without a GUI is enough: the process signals and the waits need its event
// loop.
QTEST_GUILESS_MAIN(TestNoBus)
#include "tst_nobus.moc"
