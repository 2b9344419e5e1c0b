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

// The session bus ends under a running program: a server the bus started for its
// clients stops and exits; a program the user started stays and says so.
class TestBusLost : public QObject
{
    Q_OBJECT

private slots:
    void busEndsUnderProgram_data();
    void busEndsUnderProgram();
};

void TestBusLost::busEndsUnderProgram_data()
{
    QTest::addColumn<bool>("embedding");
    QTest::newRow("started by the bus") << true;
    QTest::newRow("started by the user") << false;
}

void TestBusLost::busEndsUnderProgram()
{
    QFETCH(bool, embedding);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString cfgDir = home.path() + QStringLiteral("/Velmora/polvane/cfg");
    QVERIFY(QDir().mkpath(cfgDir));
    // OPC on for both, so that the user's program is on the bus too.
    QFile cfg(cfgDir + QStringLiteral("/quelt.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    const QJsonObject app{{"opc_enabled", true}, {"log_flags", QJsonArray{"ERR", "WARN", "INFO"}}};
    cfg.write(QJsonDocument(QJsonObject{{"app", app},
                                        {"srv", QJsonObject{}}}).toJson());
    cfg.close();

    PrivateBus bus;
    QVERIFY(bus.start());
    QProcessEnvironment env = bus.clientEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("GLIBC_TUNABLES"));

    QProcess program;
    program.setProcessEnvironment(env);
    QByteArray errors;
    connect(&program, &QProcess::readyReadStandardError, this,
            [&] { errors += program.readAllStandardError(); });
    program.start(QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX),
                  embedding ? QStringList{QStringLiteral("-Embedding")} : QStringList{});
    QVERIFY(program.waitForStarted());
    auto cleanup = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });

    // Up and on the bus: a server started by the bus once it serves its class (the last
    // step of its start), a user's program once its own connection shows.
    QDBusConnection watch = QDBusConnection::connectToBus(bus.address(), QStringLiteral("buslost-watch"));
    QVERIFY(watch.isConnected());
    const auto programOnBus = [&] {
        if (embedding)
            return watch.interface()->isServiceRegistered(QStringLiteral("Velmora.OPC.Modbus._1")).value();
        const QStringList names = watch.interface()->registeredServiceNames().value();
        for (const QString &name : names) {
            const auto pid = watch.interface()->servicePid(name);
            if (pid.isValid() && qint64(pid.value()) == program.processId())
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(programOnBus() || program.state() == QProcess::NotRunning, 30000);
    QVERIFY2(program.state() == QProcess::Running, errors.constData());
    // It started itself again, under its own name, with the allocator's per-thread
    // caches off (as the server does), and the bus knows it by the same process.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(program.processId()));
    QVERIFY(environ.open(QIODevice::ReadOnly));
    QVERIFY(environ.readAll().split('\0').contains("GLIBC_TUNABLES=glibc.malloc.tcache_count=0"));
    QFile comm(QStringLiteral("/proc/%1/comm").arg(program.processId()));
    QVERIFY(comm.open(QIODevice::ReadOnly));
    QCOMPARE(comm.readAll().trimmed(), QByteArray("polvane"));
    QDBusConnection::disconnectFromBus(QStringLiteral("buslost-watch"));

    bus.stop();
    QTRY_VERIFY_WITH_TIMEOUT(errors.contains("the session bus is gone"), 30000);
    if (embedding) {
        // It may have ended while the line above was awaited.
        QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 30000);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(errors.contains("stopping the engine and exiting"), errors.constData());
    } else {
        QVERIFY2(errors.contains("can no longer reach"), errors.constData());
        // It keeps its window: still there a while after saying so.
        QVERIFY2(!program.waitForFinished(2000), errors.constData());
        QCOMPARE(program.state(), QProcess::Running);
    }
}

QTEST_GUILESS_MAIN(TestBusLost)
#include "tst_buslost.moc"
