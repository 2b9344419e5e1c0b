// What the user is told when a save fails on a full or failing disk: the window's
// configuration save, its backup, the tag export and the text files (statistics,
// log). Each case runs in a child process of this test, with the library that makes
// write, fsync or rename fail preloaded; the child names the file to fail once its
// set-up is written.
#include "base/scripteddialogs.h"
#include "config/server.h"
#include "document/documentcontroller.h"
#include "frame/appsettings.h"
#include "models/servermodel.h"
#include "windows/textfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cerrno>
#include <cstring>

namespace {

// Removed from the child's starting environment and set only around the save under test, so that
// neither the set-up before it nor the checks after it run with a file named to fail.
const QByteArray FailPath("POLVANE_FAIL_PATH");

// Creates or truncates the file with plain QFile, so the set-up does not lean on the saving code
// under test. A short write counts as a failure.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened gives a marker text instead of an empty array, so a comparison with
// the old content fails visibly and a lost file is not taken for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden and system entries are included, so a temporary file with a leading dot shows up too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Each row runs twice through failedSaveIsTold: the parent starts this same executable for that
// one row, and the child, recognised by its environment, goes on to runFailingSave.
class TestSaveReports : public QObject
{
    Q_OBJECT

private slots:
    void failedSaveIsTold_data();
    void failedSaveIsTold();

private:
    // The case itself, in the child with the faults preloaded.
    void runFailingSave(const QString &writer, int code);
};

void TestSaveReports::failedSaveIsTold_data()
{
    // The writer picks the branch in runFailingSave and the call goes to the child's environment.
    // The code serves twice: as the error to inject and as the error whose system text the message
    // must contain.
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    QTest::newRow("configuration full") << "configuration" << "write" << ENOSPC;
    QTest::newRow("configuration flush") << "configuration" << "fsync" << EIO;
    QTest::newRow("configuration rename") << "configuration" << "rename" << EIO;
    QTest::newRow("backup full") << "backup" << "write" << ENOSPC;
    QTest::newRow("tag export full") << "tag export" << "write" << ENOSPC;
    QTest::newRow("text full") << "text" << "write" << ENOSPC;
    QTest::newRow("text flush") << "text" << "fsync" << EIO;
}

void TestSaveReports::failedSaveIsTold()
{
    QFETCH(QString, writer);
    QFETCH(QString, call);
    QFETCH(int, code);
    // Only the child is given this variable by the code below; without the early return it would
    // start a child of its own, and so on.
    if (qEnvironmentVariableIsSet("POLVANE_FAIL_CALL")) {
        runFailingSave(writer, code);
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(POLVANE_SAVE_FAULTS));
    environment.insert(QStringLiteral("POLVANE_FAIL_CALL"), call);
    environment.insert(QStringLiteral("POLVANE_FAIL_ERRNO"), QString::number(code));
    // A value inherited from the caller's shell would otherwise be in force during the child's
    // set-up.
    environment.remove(QString::fromLatin1(FailPath));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The argument has the form "failedSaveIsTold:text full", which limits the child to this one
    // row. It is passed as a single argument, so the spaces in the tag do no harm.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("failedSaveIsTold:") + QString::fromLatin1(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    // The three passes are initTestCase, the row and cleanupTestCase. The exit code alone would
    // also accept a child that skipped its row.
    QVERIFY2(output.contains("Totals: 3 passed, 0 failed"), output.constData());
}

void TestSaveReports::runFailingSave(const QString &writer, int code)
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The variable is changed before the old settings instance is dropped, so the new instance
    // starts with the temporary home in its environment.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    AppSettings::destroyInstance();
    AppSettings::instance()->createDefaults();
    const QString folder = AppSettings::instance()->cfgDir();
    const QString config = QDir(folder).filePath(QStringLiteral("target.cfg"));
    const QByteArray configText("{\"srv\": {\"ports\": [{\"name\": \"P1\"}]}, \"app\": {}}");
    QVERIFY(writeAll(config, configText));
    const QString text = QDir(folder).filePath(QStringLiteral("target.txt"));
    const QString csv = QDir(folder).filePath(QStringLiteral("target.csv"));
    QVERIFY(writeAll(text, "old text"));
    QVERIFY(writeAll(csv, "old export"));

    ScriptedDialogs dialogs;
    ServerModel model;
    QWidget window;
    DocumentController document(&model, &window, nullptr);
    QVERIFY(document.loadConfigFile(config));
    // The backup is made at the first change of the document, not at the save. The other cases
    // make that change now, while writes still succeed, so that a failing backup cannot add a
    // second message to theirs.
    if (writer != QLatin1String("backup")) {
        model.addPort(QStringLiteral("P2"));
        QVERIFY(document.isModified());
    }
    // Taken after the change above, so a backup it made belongs to the expected listing.
    const QStringList before = entries(folder);
    QCOMPARE(dialogs.count(QStringLiteral("critical")), 0);

    // From here on, writes to the files of this case fail.
    qputenv(FailPath.constData(), writer == QLatin1String("backup") ? "target.cfg.bak" : "target.");
    if (writer == QLatin1String("configuration")) {
        // A refused save must leave the document modified, or the user could close it and lose the
        // change, and the file on disk keeps its old bytes.
        QVERIFY(!document.save());
        QVERIFY(document.isModified());
        QCOMPARE(readAll(config), configText);
    } else if (writer == QLatin1String("backup")) {
        // No save is called here: the change alone sets off the backup. The change is kept
        // although its backup fails.
        model.addPort(QStringLiteral("P2"));
        QVERIFY(document.isModified());
        QVERIFY(!QFile::exists(config + QStringLiteral(".bak")));
    } else if (writer == QLatin1String("tag export")) {
        QVERIFY(!document.exportTags(model.root(), csv));
        QCOMPARE(readAll(csv), QByteArray("old export"));
    } else {
        QVERIFY(!TextFile::save(&window, text, QStringLiteral("new text")));
        QCOMPARE(readAll(text), QByteArray("old text"));
    }
    qunsetenv(FailPath.constData());
    // Exactly one message: a silent failure gives 0, and one reported at two levels gives 2.
    QCOMPARE(dialogs.count(QStringLiteral("critical")), 1);
    const QString told = dialogs.asked().last().text;
    QVERIFY2(told.contains(QString::fromLocal8Bit(std::strerror(code))), qPrintable(told));
    // The same names as before the failure, so no temporary file stays behind.
    QCOMPARE(entries(folder), before);
}

// The window is a QWidget and needs a QApplication, so the guiless main would not do.
QTEST_MAIN(TestSaveReports)
#include "tst_savereports.moc"
