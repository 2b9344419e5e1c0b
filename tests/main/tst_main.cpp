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
    void registerAndUnregister();
    void bothOptionsRegisterOnly();

private:
    int runProgram(const QStringList &arguments, QByteArray *output = nullptr);

    QTemporaryDir m_home;
};

int TestMain::runProgram(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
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
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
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

QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
