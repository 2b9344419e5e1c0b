// Every writer of the program under a disk that fails: write, fsync and rename fail
// (a preloaded library makes them fail with the errno a full or broken disk gives),
// and a real file system that is full. Each save must fail with the system's reason,
// leave the old file as it was and leave no temporary file behind.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

class TestSaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void failureKeepsOldFile_data();
    void failureKeepsOldFile();
    void fullFileSystem();
    void tagImportReportsFailure_data();
    void tagImportReportsFailure();

private:
    static bool writeAll(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

void TestSaveFaults::failureKeepsOldFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("after");

    // The configuration as the document saves it: a failure at the first byte, a disk
    // that fills in the middle of the file (a short write first), the flush, the rename.
    QTest::newRow("config write") << "config" << "quelt.cfg" << "write" << ENOSPC << 0;
    QTest::newRow("config fills up") << "config" << "quelt.cfg" << "write" << ENOSPC << 70000;
    QTest::newRow("config write EIO") << "config" << "quelt.cfg" << "write" << EIO << 4096;
    QTest::newRow("config fsync") << "config" << "quelt.cfg" << "fsync" << EIO << 0;
    QTest::newRow("config rename") << "config" << "quelt.cfg" << "rename" << EIO << 0;
    QTest::newRow("config rename ENOSPC") << "config" << "quelt.cfg" << "rename" << ENOSPC << 0;
    QTest::newRow("backup write") << "backup" << "quelt.cfg.bak" << "write" << ENOSPC << 10;
    QTest::newRow("backup fsync") << "backup" << "quelt.cfg.bak" << "fsync" << EIO << 0;
    QTest::newRow("backup rename") << "backup" << "quelt.cfg.bak" << "rename" << EIO << 0;
    QTest::newRow("template write") << "template" << "meter.tpl" << "write" << ENOSPC << 100;
    QTest::newRow("template fsync") << "template" << "meter.tpl" << "fsync" << EIO << 0;
    QTest::newRow("template rename") << "template" << "meter.tpl" << "rename" << EIO << 0;
    QTest::newRow("export write") << "export" << "tags.csv" << "write" << ENOSPC << 2000;
    QTest::newRow("export fsync") << "export" << "tags.csv" << "fsync" << EIO << 0;
    // The same preload with no fault: the failures above are the faults', not the preload's.
    QTest::newRow("config, no fault") << "config" << "quelt.cfg" << "" << 0 << 0;
    QTest::newRow("backup, no fault") << "backup" << "quelt.cfg.bak" << "" << 0 << 0;
}

void TestSaveFaults::failureKeepsOldFile()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, call);
    QFETCH(int, code);
    QFETCH(int, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(folder));
    const QString config = QDir(folder).filePath(QStringLiteral("quelt.cfg"));
    const QString target = QDir(folder).filePath(file);
    QVERIFY(writeAll(config, "{\"srv\": {\"ports\": []}, \"app\": {}}"));
    const QByteArray old("the old contents, which must survive");
    QVERIFY(writeAll(target, old));
    const QStringList before = entries(folder);

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(POLVANE_SAVE_FAULTS));
    environment.insert(QStringLiteral("POLVANE_FAIL_CALL"), call);
    environment.insert(QStringLiteral("POLVANE_FAIL_ERRNO"), QString::number(code));
    environment.insert(QStringLiteral("POLVANE_FAIL_PATH"), file);
    environment.insert(QStringLiteral("POLVANE_FAIL_AFTER"), QString::number(after));
    tool.setProcessEnvironment(environment);
    // The backup is made from the configuration; the others write their file.
    QStringList arguments{command, command == QLatin1String("template") ? folder
                                 : command == QLatin1String("backup")   ? config
                                                                        : target};
    if (command == QLatin1String("config"))
        arguments << QStringLiteral("2000") << QStringLiteral("1");
    tool.start(QStringLiteral(POLVANE_SAVETOOL), arguments);
    QVERIFY(tool.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(tool.readAllStandardError());

    if (call.isEmpty()) {
        QVERIFY2(tool.exitCode() == 0, qPrintable(errors));
        QVERIFY(readAll(target) != old);
        QCOMPARE(entries(folder), before);
        return;
    }
    QVERIFY2(tool.exitCode() == 1, qPrintable(errors));
    const QString reason = QString::fromLocal8Bit(std::strerror(code));
    QVERIFY2(errors.contains(reason), qPrintable(errors));
    QCOMPARE(readAll(target), old);
    QCOMPARE(entries(folder), before);
}

// A real file system too small for the new configuration: made in a mount namespace
// of our own, where a user may mount a small tmpfs; skipped where that is not allowed.
void TestSaveFaults::fullFileSystem()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mounted = dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mounted));
    // The tmpfs is seen only inside the namespace: the whole check runs there, and
    // what the test needs to see afterwards goes to files outside it.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 77\n"
        "\"$2\" config \"$1/quelt.cfg\" 100 0 >/dev/null || exit 10\n"
        "cp \"$1/quelt.cfg\" \"$3/old.cfg\" || exit 11\n"
        "\"$2\" config \"$1/quelt.cfg\" 20000 1 2>\"$3/reason.txt\" && exit 12\n"
        "cp \"$1/quelt.cfg\" \"$3/after.cfg\" || exit 13\n"
        "ls -A \"$1\" >\"$3/listing.txt\"\n");
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    shell.setProcessEnvironment(environment);
    shell.start(unshare, {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                          QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), mounted,
                          QStringLiteral(POLVANE_SAVETOOL), dir.path()});
    QVERIFY(shell.waitForFinished(60000));
    const QByteArray errors = shell.readAllStandardError();
    if (shell.exitStatus() == QProcess::NormalExit && (shell.exitCode() == 77 || errors.contains("unshare")))
        QSKIP("no small file system can be mounted here without privileges");
    QVERIFY2(shell.exitCode() == 0, errors.constData());
    QVERIFY2(readAll(dir.filePath(QStringLiteral("reason.txt"))).contains(std::strerror(ENOSPC)),
             readAll(dir.filePath(QStringLiteral("reason.txt"))).constData());
    const QByteArray old = readAll(dir.filePath(QStringLiteral("old.cfg")));
    QVERIFY(old.contains("variant 0"));
    QCOMPARE(readAll(dir.filePath(QStringLiteral("after.cfg"))), old);
    QCOMPARE(readAll(dir.filePath(QStringLiteral("listing.txt"))), QByteArray("quelt.cfg\n"));
}

// polvane --import-tags on a failing disk: the backup or the save fails with the
// system's reason, the exit code says so and the configuration is the old one.
void TestSaveFaults::tagImportReportsFailure_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("told");
    QTest::newRow("backup") << ".quelt.cfg.bak.polvane-save-" << "write" << "can't copy file";
    QTest::newRow("save") << ".quelt.cfg.polvane-save-" << "write" << "can't save file";
    QTest::newRow("save flush") << ".quelt.cfg.polvane-save-" << "fsync" << "can't save file";
}

void TestSaveFaults::tagImportReportsFailure()
{
    QFETCH(QString, failing);
    QFETCH(QString, call);
    QFETCH(QString, told);
    if (QByteArray(POLVANE_PROGRAM).isEmpty())
        QSKIP("the program is not built in this tree");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("quelt.cfg"));
    const QString csv = dir.filePath(QStringLiteral("tags.csv"));
    QVERIFY(writeAll(csv, "port,device,name,comment\nLine0,Meter0,Value0,imported\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The configuration, made the current one by its save.
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(POLVANE_SAVETOOL), {QStringLiteral("config"), config, QStringLiteral("100"),
                                                  QStringLiteral("0")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray old = readAll(config);

    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(POLVANE_SAVE_FAULTS));
    environment.insert(QStringLiteral("POLVANE_FAIL_CALL"), call);
    environment.insert(QStringLiteral("POLVANE_FAIL_ERRNO"), QString::number(ENOSPC));
    environment.insert(QStringLiteral("POLVANE_FAIL_PATH"), failing);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(POLVANE_PROGRAM), {QStringLiteral("--import-tags"), csv});
    QVERIFY(program.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(errors.contains(told) && errors.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(errors));
    QCOMPARE(readAll(config), old);
    for (const QString &name : entries(dir.path()))
        QVERIFY2(!name.contains(QStringLiteral("polvane-save")), qPrintable(name));
}

QTEST_APPLESS_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
