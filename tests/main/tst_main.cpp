/*
 * Runs the built polvane executable as a child process and judges it by its exit status, its
 * output and the files it leaves in a temporary data folder. The one-shot commands go through
 * runIn, which waits for the program to end and reduces the outcome to one number. The signal test
 * starts its own process instead, because it must follow the log while the program still runs.
 * Registrations made through runProgram land in one folder shared by the test functions, so each
 * function that registers there also unregisters before it ends.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Runs the program's one-shot registration commands the way a script would: no
// display, no standard input, a data folder of its own.
class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersion();
    void registerAndUnregister();
    void bothOptionsRegisterOnly();
    void failuresAreReported_data();
    void failuresAreReported();
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();

private:
    // Works in the shared folder, so what one call registers is still there for the next. Standard
    // error is not handed back; a test that needs it calls runIn.
    int runProgram(const QStringList &arguments, QByteArray *output = nullptr)
    {
        return runIn(m_home.path(), arguments, output);
    }
    int runIn(const QString &home, const QStringList &arguments, QByteArray *output = nullptr,
              QByteArray *errors = nullptr);

    // Lives as long as the test object, not one test function: an activation file left here would
    // upset the file counts of the next test.
    QTemporaryDir m_home;
};

// Returns the program's exit code, -1 if it did not start or did not finish within 60 seconds, and
// -2 if it crashed or was killed by a signal. On -1 the output and errors arguments keep their old
// contents; otherwise they are replaced, not appended to.
int TestMain::runIn(const QString &home, const QStringList &arguments, QByteArray *output,
                    QByteArray *errors)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
    // The caller's display settings must not leak in, or a command that needs a display would pass
    // on a desktop and fail in a script.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    // A read from standard input meets its end at once instead of waiting on a pipe nobody writes
    // to.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX), arguments);
    // The wait also drains both output pipes into the process object, so a long output cannot
    // block the program and is complete when read below.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (errors)
        *errors = process.readAllStandardError();
    // An exit code means something only after a normal exit, so a crash gets a value of its own
    // that no comparison with 0 can accept.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// Answered on standard output with status 0, before anything else happens: no
// registration, no window, no files.
void TestMain::helpAndVersion()
{
    // A folder of its own, not m_home: the last check must see only what these two calls leave
    // behind.
    QTemporaryDir home;
    QByteArray output;
    QCOMPARE(runIn(home.path(), {QStringLiteral("--help")}, &output), 0);
    QVERIFY2(output.startsWith("Usage: polvane") && output.contains("--export-tags") && output.contains("-Embedding"),
             output.constData());
    QCOMPARE(runIn(home.path(), {QStringLiteral("--version")}, &output), 0);
    // The version of the project's build, not one written into the program by hand.
    QCOMPARE(output, QByteArray("polvane " POLVANE_PROJECT_VERSION "\n"));
    QCOMPARE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// Takes one registration there and back: -r must leave exactly one activation file, which holds
// the program's path and the -Embedding option, and -u must remove it. The file's name is read
// from the folder, not assumed.
void TestMain::registerAndUnregister()
{
    QVERIFY(m_home.isValid());
    const QString services = m_home.path() + QStringLiteral("/dbus-1/services");

    QByteArray output;
    QCOMPARE(runProgram({QStringLiteral("-r")}, &output), 0);
    QVERIFY2(output.contains("Registration successful"), output.constData());
    const QStringList files = QDir(services).entryList(QDir::Files);
    // A failed comparison returns from the function, so files.first() is never reached with an
    // empty list.
    QCOMPARE(files.size(), 1);
    QFile file(QDir(services).filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("-Embedding"), text.constData());
    // The expected path has its symbolic links resolved, so the test also holds when the build
    // folder is reached through one.
    QVERIFY2(text.contains(QFileInfo(QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX))
                               .canonicalFilePath().toLocal8Bit()),
             text.constData());
    file.close();

    QCOMPARE(runProgram({QStringLiteral("-u")}, &output), 0);
    QVERIFY2(output.contains("Unregistering successful"), output.constData());
    QVERIFY(QDir(services).entryList(QDir::Files).isEmpty());
}

// The option -u comes first on the command line, so this shows that -r wins by rule and not by its
// position.
void TestMain::bothOptionsRegisterOnly()
{
    const QString services = m_home.path() + QStringLiteral("/dbus-1/services");
    QByteArray output;
    QCOMPARE(runProgram({QStringLiteral("-u"), QStringLiteral("-r")}, &output), 0);
    QVERIFY2(output.contains("Registration successful"), output.constData());
    QVERIFY(!output.contains("Unregistering"));
    QCOMPARE(QDir(services).entryList(QDir::Files).size(), 1);
    // Empties the shared folder again for whatever runs next.
    QCOMPARE(runProgram({QStringLiteral("-u")}), 0);
}

// The argument does double duty: it is passed to the program and also selects which fault
// failuresAreReported builds.
void TestMain::failuresAreReported_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("outcome");
    // Both faults stop the superuser too: a file where the services folder should be,
    // and a non-empty directory where the activation file should be.
    QTest::newRow("-r, services folder is a file") << QStringLiteral("-r") << QByteArray("Registration failed");
    QTest::newRow("-u, activation file is a directory") << QStringLiteral("-u") << QByteArray("Unregistering failed");
}

void TestMain::failuresAreReported()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, outcome);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString dbusDir = home.path() + QStringLiteral("/dbus-1");
    QVERIFY(QDir().mkpath(dbusDir));
    const bool registering = argument == QLatin1String("-r");
    if (registering) {
        // Opening for writing creates the empty file, and the end of this block closes it before
        // the program runs.
        QFile blocker(dbusDir + QStringLiteral("/services"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        // Learn the activation file's name from a registration, then put a directory there.
        QCOMPARE(runIn(home.path(), {QStringLiteral("-r")}), 0);
        const QDir services(dbusDir + QStringLiteral("/services"));
        const QStringList files = services.entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QFile::remove(services.filePath(files.first())));
        // One call makes a directory under the activation file's name and another inside it; an
        // empty one could still be removed like a file.
        QVERIFY(QDir().mkpath(services.filePath(files.first()) + QStringLiteral("/inside")));
    }
    QByteArray output, errors;
    // The exit status is 0 on a failure too, so only the text on standard error, and no
    // "successful" on standard output, tells the outcome.
    QCOMPARE(runIn(home.path(), {argument}, &output, &errors), 0);
    QVERIFY2(errors.contains(outcome), errors.constData());
    QVERIFY2(!output.contains("successful"), output.constData());
}

// The signals are sent in list order, and the name is the one the log must give as the reason. The
// last row sends a second SIGTERM, which must not turn the clean end into an abnormal one.
void TestMain::endsCleanlyOnSignal_data()
{
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << QList<int>{SIGINT} << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP} << QStringLiteral("SIGHUP");
    QTest::newRow("SIGTERM twice") << QList<int>{SIGTERM, SIGTERM} << QStringLiteral("SIGTERM");
}

// The window program polling, with no display and no session bus, told by the system
// to stop (a session ending, a kill, a container stop): it ends as on File > Exit,
// with status 0, and leaves its configuration file as it was.
void TestMain::endsCleanlyOnSignal()
{
    QFETCH(QList<int>, sent);
    QFETCH(QString, name);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString cfgDir = home.path() + QStringLiteral("/Velmora/polvane/cfg");
    QVERIFY(QDir().mkpath(cfgDir));
    // A port on a loopback address nobody listens on: polling runs and fails at once.
    const QByteArray config = R"({"app": {"log_flags": ["ERR", "WARN", "INFO"]},
 "srv": {"ports": [{"name": "Net", "port_type": "MODBUS_TCP", "enabled": true,
  "ip_address": "127.0.0.1:1", "response_timeout": 200, "byte_timeout": 100,
  "polling_period": 100, "priority": 5,
  "devices": [{"name": "Pump", "address": 1, "enabled": true, "polling_period": 100, "priority": 5,
   "tags": [{"name": "Level", "address": "4", "access": "ReadOnly", "device_type": "uint16",
    "server_type": "int32", "read_func": 3, "write_func": 6, "enabled": true,
    "polling_period": 100, "priority": 5}]}]}]}}
)";
    QFile cfg(cfgDir + QStringLiteral("/quelt.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write(config);
    // Closing writes the buffered text out before the program starts, and lets the same object be
    // opened again for reading at the end.
    cfg.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    // The bus library may look for a bus socket in the runtime folder, so removing the address
    // variable alone would not be enough.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardInputFile(QProcess::nullDevice());
    QByteArray errors;
    // Runs only while events are processed, which the waiting macros below do between their tries.
    connect(&program, &QProcess::readyReadStandardError, this, [&] { errors += program.readAllStandardError(); });
    program.start(QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX), {QStringLiteral("--run")});
    QVERIFY(program.waitForStarted());
    // A failed check returns early, and this still ends the program. The guard is declared after
    // errors, so it runs first, while the buffer the read handler appends to still exists.
    auto cleanup = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });

    // Polling, with the handlers in place.
    QTRY_VERIFY2_WITH_TIMEOUT((errors.contains("SIGTERM, SIGINT and SIGHUP end the program")
                               && errors.contains("error reading tag 'Net/Pump/Level'"))
                                  || program.state() == QProcess::NotRunning,
                              errors.right(2000).constData(), 30000);
    // The wait above also stops when the program quits early, so that a failed start does not cost
    // 30 seconds; this check separates the two cases.
    QVERIFY2(program.state() == QProcess::Running, errors.right(2000).constData());

    // Nothing waits between two signals, so the second may arrive while the program is still
    // stopping on the first.
    for (const int signalNumber : sent)
        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);
    errors += program.readAllStandardError();
    // A signal left to its default action would count as a crash, so a normal exit shows that the
    // program handled it.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, errors.right(2000).constData());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(errors.contains(QStringLiteral("stopped by %1").arg(name).toUtf8()), errors.right(2000).constData());
    QVERIFY2(!errors.contains("Fatal:"), errors.right(2000).constData());
    QVERIFY(cfg.open(QIODevice::ReadOnly));
    // Compared byte for byte: the same settings saved again in another layout would fail too.
    QCOMPARE(cfg.readAll(), config);
}

// The test needs an event loop for its process signals, but no display of its own.
QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
