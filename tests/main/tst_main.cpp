#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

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

private:
    int runProgram(const QStringList &arguments, QByteArray *output = nullptr)
    {
        return runIn(m_home.path(), arguments, output);
    }
    int runIn(const QString &home, const QStringList &arguments, QByteArray *output = nullptr,
              QByteArray *errors = nullptr);

    QTemporaryDir m_home;
};

int TestMain::runIn(const QString &home, const QStringList &arguments, QByteArray *output,
                    QByteArray *errors)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (errors)
        *errors = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// Answered on standard output with status 0, before anything else happens: no
// registration, no window, no files.
void TestMain::helpAndVersion()
{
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

void TestMain::registerAndUnregister()
{
    QVERIFY(m_home.isValid());
    const QString services = m_home.path() + QStringLiteral("/dbus-1/services");

    QByteArray output;
    QCOMPARE(runProgram({QStringLiteral("-r")}, &output), 0);
    QVERIFY2(output.contains("Registration successful"), output.constData());
    const QStringList files = QDir(services).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile file(QDir(services).filePath(files.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("-Embedding"), text.constData());
    QVERIFY2(text.contains(QFileInfo(QStringLiteral(POLVANE_BIN_DIR "/polvane" POLVANE_EXE_SUFFIX))
                               .canonicalFilePath().toLocal8Bit()),
             text.constData());
    file.close();

    QCOMPARE(runProgram({QStringLiteral("-u")}, &output), 0);
    QVERIFY2(output.contains("Unregistering successful"), output.constData());
    QVERIFY(QDir(services).entryList(QDir::Files).isEmpty());
}

void TestMain::bothOptionsRegisterOnly()
{
    const QString services = m_home.path() + QStringLiteral("/dbus-1/services");
    QByteArray output;
    QCOMPARE(runProgram({QStringLiteral("-u"), QStringLiteral("-r")}, &output), 0);
    QVERIFY2(output.contains("Registration successful"), output.constData());
    QVERIFY(!output.contains("Unregistering"));
    QCOMPARE(QDir(services).entryList(QDir::Files).size(), 1);
    QCOMPARE(runProgram({QStringLiteral("-u")}), 0);
}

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
        QFile blocker(dbusDir + QStringLiteral("/services"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        // Learn the activation file's name from a registration, then put a directory there.
        QCOMPARE(runIn(home.path(), {QStringLiteral("-r")}), 0);
        const QDir services(dbusDir + QStringLiteral("/services"));
        const QStringList files = services.entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QFile::remove(services.filePath(files.first())));
        QVERIFY(QDir().mkpath(services.filePath(files.first()) + QStringLiteral("/inside")));
    }
    QByteArray output, errors;
    QCOMPARE(runIn(home.path(), {argument}, &output, &errors), 0);
    QVERIFY2(errors.contains(outcome), errors.constData());
    QVERIFY2(!output.contains("successful"), output.constData());
}

QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
