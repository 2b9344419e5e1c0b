// polvane-server as systemd runs it: a notification socket and a watchdog interval of the
// test's own, the simulator to poll on loopback and a mosquitto broker whose subscriber
// sees the values. READY=1 is sent once polling and the client interfaces are up.

#include "mqttpeers.h"
#include "notifysocket.h"
#include "peerprocess.h"

#include "frame/version.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>

namespace {

// The topics join the MQTT prefix, port, device and tag names that configuration() and its callers
// use: "t", "P", "D" and "u" give "t/P/D/u". A name changed there must be changed here too.
const QString TopicU = QStringLiteral("t/P/D/u");
const QString TopicV = QStringLiteral("t/P/D/v");
const QString TopicCount = QStringLiteral("t/P/D/count");

QString serverProgram()
{
    // Fixed at compile time by build macros, so the tests run that binary and not one found
    // through PATH.
    return QStringLiteral(POLVANE_BIN_DIR "/polvane-server" POLVANE_EXE_SUFFIX);
}

// Builds one enabled, read-only uint16 tag. Function 3 reads holding registers, so tag("u", 10,
// 100) picks up what the simulator was given as "hr 10". The address is stored as text, the period
// as a number.
QVariantMap tag(const QString &name, int address, int period)
{
    return QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("address"), QString::number(address)},
        {QStringLiteral("access"), QStringLiteral("ReadOnly")},
        {QStringLiteral("device_type"), QStringLiteral("uint16")},
        {QStringLiteral("server_type"), QStringLiteral("uint16")},
        {QStringLiteral("read_func"), 3},
        {QStringLiteral("write_func"), 0},
        {QStringLiteral("polling_period"), period},
        {QStringLiteral("request_delay"), 0},
        {QStringLiteral("enabled"), true},
    };
}

// One TCP port "P" on the simulator, device "D", the tags given; MQTT to the broker.
QByteArray configuration(int slavePort, int brokerPort, const QVariantList &tags, int responseTimeoutMs = 1000)
{
    const QVariantMap port{
        {QStringLiteral("name"), QStringLiteral("P")},
        {QStringLiteral("port_type"), QStringLiteral("MODBUS_TCP")},
        {QStringLiteral("ip_address"), QStringLiteral("127.0.0.1:%1").arg(slavePort)},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("response_timeout"), responseTimeoutMs},
        {QStringLiteral("byte_timeout"), 100},
        {QStringLiteral("devices"),
         QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("D")},
                                  {QStringLiteral("address"), 1},
                                  {QStringLiteral("enabled"), true},
                                  {QStringLiteral("tags"), tags}}}},
    };
    const QVariantMap mqtt{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), brokerPort},
        {QStringLiteral("prefix"), QStringLiteral("t")},
        {QStringLiteral("client_id"), QStringLiteral("polvane-server-test")},
    };
    const QVariantMap app{
        {QStringLiteral("log_flags"), QStringList{QStringLiteral("ERR"), QStringLiteral("WARN"), QStringLiteral("INFO")}},
        {QStringLiteral("opc_enabled"), true},
        {QStringLiteral("mqtt"), mqtt},
    };
    return QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("srv"), QVariantMap{{QStringLiteral("ports"),
                                                                                         QVariantList{port}}}},
                                                  {QStringLiteral("app"), app}})
        .toJson();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The file is closed when the function returns, so the bytes are flushed before a caller sends
    // SIGHUP to have them read.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "value" of the latest message on a topic, or -1.
int latestValue(MqttSubscriber &subscriber, const QString &topic)
{
    const QString payload = subscriber.latest(topic);
    if (payload.isNull())
        return -1;
    // A payload that is not JSON, or has no integer "value", gives -1 as well. No uint16 reading
    // can equal -1, so a polling comparison simply goes on waiting.
    return QJsonDocument::fromJson(payload.toUtf8()).object().value(QLatin1String("value")).toInt(-1);
}

} // namespace

// Apart from linksNoWidgets(), which inspects the binary, the tests run the real program through
// startServer() and judge it from outside: by its notifications, its published values, its output
// and its exit code.
class tst_Server : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandLine_data();
    void commandLine();
    void journalWithoutJournald();
    void linksNoWidgets();
    void servesReloadsAndStops();
    void stopsAtOnceWhileASlaveIsSilent();
    void startsWithoutSessionBusFromStartupFile();

private:
    // Starts polvane-server on config with the fake service manager's environment.
    bool startServer(const QStringList &args, const QProcessEnvironment &extra = {});
    QString output();

    // Members are destroyed in reverse order, so the process goes before the socket and the folder
    // it uses; cleanup() resets them in that same order.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<NotifySocket> m_notify;
    std::unique_ptr<QProcess> m_server;
    // Output gathered so far. output() appends to it, and a test may clear it to look at later
    // text alone.
    QByteArray m_output;
};

// Runs before each data row as well as each test function, so a server starts with an empty home
// and a socket that holds no earlier messages.
void tst_Server::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_notify = std::make_unique<NotifySocket>();
    QVERIFY(m_home->isValid());
    QVERIFY(m_notify->isValid());
    m_output.clear();
}

void tst_Server::cleanup()
{
    // A failed check returns from the test early and can leave the server running. It is stopped
    // here, before its output is collected and its folder removed.
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(5000);
    }
    // This has to come before m_server is reset, because output() still reads what is left in the
    // process's pipe.
    if (QTest::currentTestFailed())
        qWarning("polvane-server said:\n%s", qPrintable(output()));
    m_server.reset();
    m_notify.reset();
    m_home.reset();
}

bool tst_Server::startServer(const QStringList &args, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The data folder (start-up file, log, templates) is the test's own.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path());
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(m_notify->path()));
    // In microseconds, so 400 ms: short enough for a test to see several pings without a long
    // wait.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    // By systemd's convention WATCHDOG_PID limits the watchdog to the process it names, so an
    // inherited value would exclude this server. JOURNAL_STREAM would likewise describe the test
    // runner's output, not the pipe used here.
    env.remove(QStringLiteral("WATCHDOG_PID"));
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    env.remove(QStringLiteral("GLIBC_TUNABLES")); // the server sets its own
    // Applied last, so a test's own values win over both the inherited environment and the
    // settings above.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(env);
    // Standard output and standard error share one pipe, so output() finds a text on whichever of
    // them it was printed.
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->start(serverProgram(), args);
    // True means just that the program was launched. A test that needs it to be serving must still
    // wait for READY=1.
    return m_server->waitForStarted(10000);
}

QString tst_Server::output()
{
    // readAll() empties the pipe, so the text is added to what came before; a caller can then poll
    // for a phrase without losing earlier lines.
    if (m_server)
        m_output += m_server->readAll();
    return QString::fromUtf8(m_output);
}

void tst_Server::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    // The exit codes fall into three groups: 0 when the request was answered, 2 for a command line
    // that is not accepted, and 1 when the arguments are fine but there is no configuration to
    // serve.
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral(POLVANE_VERSION);
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--config <file>");
    QTest::newRow("bad log target") << QStringList{QStringLiteral("--log"), QStringLiteral("syslog")} << 2
                                    << QStringLiteral("--log takes");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")} << 2 << QStringLiteral("unexpected");
    QTest::newRow("missing configuration")
        << QStringList{QStringLiteral("--log"), QStringLiteral("stderr"), QStringLiteral("--config"),
                       QStringLiteral("/nonexistent/polvane.cfg")}
        << 1 << QStringLiteral("does not exist");
    // Nothing saved from the window yet, and no --config: nothing to serve.
    QTest::newRow("no configuration yet") << QStringList{QStringLiteral("--log"), QStringLiteral("stderr")} << 1
                                          << QStringLiteral("no configuration");
}

void tst_Server::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QVERIFY(startServer(args));
    QVERIFY(m_server->waitForFinished(30000));
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    // The text is checked before the exit code, so that a failure shows what the server printed.
    QVERIFY2(output().contains(says), qPrintable(output()));
    QCOMPARE(m_server->exitCode(), exitCode);
    // A start that failed never said it was ready, and made no data folder.
    QCOMPARE(m_notify->indexOf("READY=1"), -1);
    QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral("Velmora"))));
}

void tst_Server::journalWithoutJournald()
{
    if (QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")))
        QSKIP("journald runs here: the lines go to it");
    // Lines the journal cannot take are not lost: they go to standard error.
    QVERIFY(startServer({QStringLiteral("--log"), QStringLiteral("journal"), QStringLiteral("--config"),
                         QStringLiteral("/nonexistent/polvane.cfg")}));
    QVERIFY(m_server->waitForFinished(30000));
    // The code 1 comes from the missing configuration, which also makes the run end by itself; the
    // absent journal alone is not what stops it.
    QCOMPARE(m_server->exitCode(), 1);
    QVERIFY2(output().contains(QLatin1String("no journal runs here")), qPrintable(output()));
    QVERIFY2(output().contains(QLatin1String("does not exist")), qPrintable(output()));
}

void tst_Server::linksNoWidgets()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {serverProgram()});
    QVERIFY(ldd.waitForFinished(30000));
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // Shows that ldd really listed the libraries. Without it, empty output would satisfy the check
    // for Widgets below.
    QVERIFY2(libraries.contains(QLatin1String("libQt6Core")), qPrintable(libraries));
    QVERIFY2(!libraries.contains(QLatin1String("libQt6Widgets")), qPrintable(libraries));
    if (libraries.contains(QLatin1String("libQt6Gui")))
        qInfo("polvane-server still links QtGui (through the configuration library)");
}

// Takes one server process through a start, a good reload, two bad ones, a last good one and a
// stop. The notification list is never emptied on the way, so the counts near the end add up all
// the earlier steps; a reload added in between changes them.
void tst_Server::servesReloadsAndStops()
{
    PeerProcess slave;
    // Port 0 asks for any free port, which tcpPort() then supplies to the configuration. The two
    // values fill consecutive registers, 10 with 1234 and 11 with 5678, while register 20 counts
    // by itself.
    QVERIFY2(slave.start(PeerProcess::simulator(),
                         {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"),
                          QStringLiteral("120"), QStringLiteral("--live"), QStringLiteral("--set"),
                          QStringLiteral("hr 10 = 1234 5678"), QStringLiteral("--set"),
                          QStringLiteral("dyn hr 20 uint16 counter")},
                         QStringLiteral("port=")),
             qPrintable(slave.errorOutput()));
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber;
    // Subscribed before the server starts, so the first values are seen whether or not the broker
    // retains them.
    QVERIFY2(subscriber.start(broker.port(), {QStringLiteral("t/#")}), qPrintable(subscriber.errors()));

    const QString path = m_home->filePath(QStringLiteral("plant.cfg"));
    QVERIFY(writeFile(path, configuration(slave.tcpPort(), broker.port(),
                                          {tag(QStringLiteral("u"), 10, 100), tag(QStringLiteral("count"), 20, 100)})));
    QVERIFY(startServer({QStringLiteral("--config"), path, QStringLiteral("--log"), QStringLiteral("stderr")}));

    QTRY_VERIFY_WITH_TIMEOUT(m_notify->indexOf("READY=1") >= 0, 20000);
    // Waited for separately, since READY=1 does not promise that a value has already passed
    // through the broker.
    QTRY_COMPARE_WITH_TIMEOUT(latestValue(subscriber, TopicU), 1234, 20000);
    // It started itself again, in the same process, with the allocator's per-thread
    // caches off.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(m_server->processId()));
    QVERIFY(environ.open(QIODevice::ReadOnly));
    // This file shows the environment handed over at exec, with entries separated by NUL. Finding
    // the setting under the unchanged process id therefore proves a second exec, as startServer()
    // had removed any inherited value.
    QVERIFY(environ.readAll().split('\0').contains("GLIBC_TUNABLES=glibc.malloc.tcache_count=0"));
    // Under its own name, as ps, pgrep and the bus's peer lists show it.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(m_server->processId()));
    QVERIFY(comm.open(QIODevice::ReadOnly));
    // The kernel keeps at most 15 characters of the name; "polvane-server" has 14 and fits whole.
    // trimmed() drops the newline that follows it.
    QCOMPARE(comm.readAll().trimmed(), QByteArray("polvane-server"));
    // The watchdog (400 ms) is pinged every 200 ms.
    QTRY_VERIFY_WITH_TIMEOUT(m_notify->count("WATCHDOG=1") >= 3, 10000);

    // A changed file is applied: the new tag is polled and served.
    QVERIFY(writeFile(path, configuration(slave.tcpPort(), broker.port(),
                                          {tag(QStringLiteral("u"), 10, 100), tag(QStringLiteral("count"), 20, 100),
                                           tag(QStringLiteral("v"), 11, 100)})));
    ::kill(static_cast<pid_t>(m_server->processId()), SIGHUP);
    // Once RELOADING=1 is in the list the search begins there, so the READY=1 from start-up does
    // not count and a new one has to follow.
    QTRY_VERIFY_WITH_TIMEOUT(m_notify->indexOf("READY=1", m_notify->indexOf("RELOADING=1")) > 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(latestValue(subscriber, TopicV), 5678, 20000);

    // A file that is no configuration, and one that is gone: the running one keeps polling
    // (the simulator's counter goes on moving).
    const QByteArray good = readFile(path);
    const struct { const char *name; bool remove; } bad[] = {{"not json", false}, {"gone", true}};
    for (const auto &row : bad) {
        if (row.remove)
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(writeFile(path, "{ this is not"));
        // Counted before the signal is sent, so the rise below belongs to this round and not to an
        // earlier reload.
        const int reloads = m_notify->count("RELOADING=1");
        ::kill(static_cast<pid_t>(m_server->processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(m_notify->count("RELOADING=1") > reloads, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(output().contains(QLatin1String("running configuration is kept")), 20000);
        const int counted = latestValue(subscriber, TopicCount);
        // Tested for a difference and not for a larger number, because a uint16 counter can wrap
        // round to a lower value.
        QTRY_VERIFY2_WITH_TIMEOUT(latestValue(subscriber, TopicCount) != counted, row.name, 20000);
        QCOMPARE(m_server->state(), QProcess::Running);
        // Drops this round's text, so the next round must produce its own message that the
        // configuration is kept.
        m_output.clear();
    }

    // The server never writes its configuration.
    QVERIFY(writeFile(path, good));
    // Taken after the test's own last write, so a later time could only come from somebody else
    // writing the file.
    const QDateTime written = QFileInfo(path).lastModified();
    ::kill(static_cast<pid_t>(m_server->processId()), SIGHUP);
    // Four reloads were announced: one good, two bad and this one. With the one from start-up that
    // makes five READY=1, so a rejected file also has to end in READY=1.
    QTRY_VERIFY_WITH_TIMEOUT(m_notify->count("RELOADING=1") == 4 && m_notify->count("READY=1") == 5, 20000);

    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(m_server->processId()), SIGTERM);
    QVERIFY(m_server->waitForFinished(30000));
    qInfo("stopped %lld ms after SIGTERM", static_cast<long long>(stopping.elapsed()));
    // SIGTERM left to its default action would be reported as a crash exit, so this shows that the
    // server caught it and left by itself.
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);
    // A missing STOPPING=1 gives -1, which fails here too, because READY=1 is known to be at 0 or
    // later.
    QVERIFY(m_notify->indexOf("STOPPING=1") > m_notify->indexOf("READY=1"));
    QCOMPARE(readFile(path), good);
    // The time is compared as well as the content, which catches a rewrite with identical bytes.
    QCOMPARE(QFileInfo(path).lastModified(), written);
    // Nor does it change which configuration the window opens next.
    QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral("Velmora/polvane/cfg/queltstartup.cfg"))));
}

void tst_Server::stopsAtOnceWhileASlaveIsSilent()
{
    // A slave that never answers and a time-out of a minute: SIGTERM ends the exchange
    // under way rather than waiting it out.
    PeerProcess slave;
    QVERIFY2(slave.start(PeerProcess::simulator(),
                         {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"),
                          QStringLiteral("120"), QStringLiteral("--verbose"), QStringLiteral("--fault"),
                          QStringLiteral("silence")},
                         QStringLiteral("port=")),
             qPrintable(slave.errorOutput()));
    MosquittoBroker broker;
    QVERIFY(broker.start());
    const QString path = m_home->filePath(QStringLiteral("plant.cfg"));
    // The last argument is the response time-out in milliseconds, 60000 in place of the default
    // 1000.
    QVERIFY(writeFile(path, configuration(slave.tcpPort(), broker.port(), {tag(QStringLiteral("u"), 10, 100)}, 60000)));
    QVERIFY(startServer({QStringLiteral("--config"), path, QStringLiteral("--log"), QStringLiteral("stderr")}));
    // Readiness must not depend on a device answering, as this one never does.
    QTRY_VERIFY_WITH_TIMEOUT(m_notify->indexOf("READY=1") >= 0, 20000);
    QString requests;
    // The request in the simulator's verbose output proves that a read is under way; a signal sent
    // earlier could find the server idle and test nothing. The text is accumulated so that a line
    // split between two reads still matches.
    QTRY_VERIFY_WITH_TIMEOUT((requests += slave.errorOutput()).contains(QLatin1String("function 3 address 10")), 20000);

    ::kill(static_cast<pid_t>(m_server->processId()), SIGTERM);
    // Well inside the minute the exchange would take.
    QVERIFY2(m_server->waitForFinished(15000), qPrintable(output()));
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);
    // The cut read is no failure of the device.
    QVERIFY2(!output().contains(QLatin1String("error reading")), qPrintable(output()));
}

void tst_Server::startsWithoutSessionBusFromStartupFile()
{
    PeerProcess slave;
    QVERIFY2(slave.start(PeerProcess::simulator(),
                         {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"),
                          QStringLiteral("120"), QStringLiteral("--set"), QStringLiteral("hr 10 = 4321")},
                         QStringLiteral("port=")),
             qPrintable(slave.errorOutput()));
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber;
    QVERIFY2(subscriber.start(broker.port(), {QStringLiteral("t/#")}), qPrintable(subscriber.errors()));
    // Without --config: the configuration the window used last, as its start-up file names it.
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("Velmora/polvane/cfg"))));
    const QString path = m_home->filePath(QStringLiteral("Velmora/polvane/cfg/plant.cfg"));
    const QString startupFile = m_home->filePath(QStringLiteral("Velmora/polvane/cfg/queltstartup.cfg"));
    QVERIFY(writeFile(path, configuration(slave.tcpPort(), broker.port(), {tag(QStringLiteral("u"), 10, 100)})));
    // Kept as exact bytes, so the comparison at the end notices even a rewrite that merely changes
    // the layout.
    const QByteArray startup = "{\n    \"cfg_filename\": \"" + path.toUtf8() + "\"\n}\n";
    QVERIFY(writeFile(startupFile, startup));
    const QDateTime startupWritten = QFileInfo(startupFile).lastModified();

    // A system service: no session bus, no display to start one from.
    QProcessEnvironment noBus;
    // Replaces the address of a desktop session the test may be running in with a socket that does
    // not exist, so connecting has to fail.
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    noBus.insert(QStringLiteral("DISPLAY"), QString());
    QVERIFY(startServer({QStringLiteral("--log"), QStringLiteral("stderr")}, noBus));

    QTRY_VERIFY_WITH_TIMEOUT(m_notify->indexOf("READY=1") >= 0, 20000);
    // Values must reach the broker although the bus is missing.
    QTRY_COMPARE_WITH_TIMEOUT(latestValue(subscriber, TopicU), 4321, 20000);
    ::kill(static_cast<pid_t>(m_server->processId()), SIGTERM);
    QVERIFY(m_server->waitForFinished(30000));
    QCOMPARE(m_server->exitCode(), 0);
    // The process has ended, so this covers its whole output: the missing bus is reported, and
    // reported once, not at each attempt.
    QCOMPARE(output().count(QLatin1String("no session bus")), 1);
    QCOMPARE(readFile(startupFile), startup);
    QCOMPARE(QFileInfo(startupFile).lastModified(), startupWritten);
}

// Runs on a QCoreApplication, so the tests themselves need no display.
QTEST_GUILESS_MAIN(tst_Server)
#include "tst_server.moc"
