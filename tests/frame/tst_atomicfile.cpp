#include "frame/atomicfile.h"
#include "frame/backupfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void replacesContents();
    void failureKeepsOldFile_data();
    void failureKeepsOldFile();
    void keepsPermissionsAndFollowsLinks();
    void copyIsWholeWithSourcePermissions();
    void backupReplacesLinkAndToleratesNoFile();
    void leftoversOfKilledSavesRemoved();
    void devicesWrittenInPlace();
    void leftoversInFolderRemoved();

private:
    static bool writeAll(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }
    static int modeOf(const QString &path)
    {
        struct stat status {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    }
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
};

void TestAtomicFile::replacesContents()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QString error;
    QVERIFY2(AtomicFile::write(path, QByteArray("first, and a longer text"), &error), qPrintable(error));
    QCOMPARE(readAll(path), QByteArray("first, and a longer text"));
    // Written in pieces, shorter than the old file: nothing of the old contents is left.
    QVERIFY(AtomicFile::write(
        path, [](QIODevice *file) { return file->write("sec") == 3 && file->write("ond") == 3; }, &error));
    QCOMPARE(readAll(path), QByteArray("second"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
}

// Every failure is one that root meets too: permission bits would not stop root.
void TestAtomicFile::failureKeepsOldFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("fillFails");
    QTest::addColumn<QString>("reason");
    // The contents cannot be made: the old file stays as it was.
    QTest::newRow("contents fail") << QStringLiteral("config.json") << true << QStringLiteral("could not be made");
    // A folder is no file to replace.
    QTest::newRow("target is a folder") << QStringLiteral("folder") << false << QStringLiteral("directory");
    // No temporary file can be made where the folder is a plain file.
    QTest::newRow("folder is a file") << QStringLiteral("config.json/inner.json") << false
                                      << QStringLiteral("directory");
    // The target became a folder while the new contents were written: the rename fails.
    QTest::newRow("rename fails") << QStringLiteral("late.json") << false << QStringLiteral("directory");
}

void TestAtomicFile::failureKeepsOldFile()
{
    QFETCH(QString, target);
    QFETCH(bool, fillFails);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.filePath(QStringLiteral("config.json"));
    {
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder/inside")));
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const QString late = dir.filePath(QStringLiteral("late.json"));
    QString error;
    const bool written = AtomicFile::write(
        dir.filePath(target),
        [&](QIODevice *file) {
            if (target == QLatin1String("late.json") && !QDir().mkpath(late + QStringLiteral("/inside")))
                return false;
            return file->write("new") == 3 && !fillFails;
        },
        &error);
    QVERIFY(!written);
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(readAll(old), QByteArray("old contents"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder/inside"))).isDir());
    QVERIFY(!QFileInfo::exists(late) || QFileInfo(late + QStringLiteral("/inside")).isDir());
    // No temporary file is left behind.
    QStringList after = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    after.removeOne(QStringLiteral("late.json"));
    QCOMPARE(after, before);
}

void TestAtomicFile::keepsPermissionsAndFollowsLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("real.json"));
    const QString link = dir.filePath(QStringLiteral("link.json"));
    QVERIFY(writeAll(real, "old"));
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QFile::link(real, link));

    QString error;
    QVERIFY2(AtomicFile::write(link, QByteArray("new through the link"), &error), qPrintable(error));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), QByteArray("new through the link"));
    QCOMPARE(modeOf(real), 0640);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("link.json"), QStringLiteral("real.json")}));
}

void TestAtomicFile::copyIsWholeWithSourcePermissions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("big.cfg"));
    const QString target = dir.filePath(QStringLiteral("big.cfg.bak"));
    // More than one piece of the copy, and not a multiple of it.
    QByteArray data;
    for (int i = 0; data.size() < 3 * 1024 * 1024 + 17; ++i)
        data += QByteArray::number(i) + ',';
    QVERIFY(writeAll(source, data));
    QVERIFY(::chmod(QFile::encodeName(source).constData(), 0600) == 0);
    QVERIFY(writeAll(target, "older copy"));

    QString error;
    QVERIFY2(AtomicFile::copy(source, target, &error), qPrintable(error));
    QCOMPARE(readAll(target), data);
    QCOMPARE(modeOf(target), 0600);

    // A source that cannot be read leaves the copy as it was.
    QVERIFY(!AtomicFile::copy(dir.filePath(QStringLiteral("missing.cfg")), target, &error));
    QVERIFY2(error.contains(QStringLiteral("No such file")), qPrintable(error));
    QCOMPARE(readAll(target), data);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestAtomicFile::backupReplacesLinkAndToleratesNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("quelt.cfg"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    QString error;
    // Nothing to keep yet.
    QVERIFY(BackupFile::make(config, &error));
    QVERIFY(!QFileInfo::exists(BackupFile::pathOf(config)));

    QVERIFY(writeAll(config, "{\"srv\": {}}"));
    QVERIFY(writeAll(elsewhere, "not ours to change"));
    QVERIFY(QFile::link(elsewhere, BackupFile::pathOf(config)));
    QVERIFY2(BackupFile::make(config, &error), qPrintable(error));
    QVERIFY(!QFileInfo(BackupFile::pathOf(config)).isSymLink());
    QCOMPARE(readAll(BackupFile::pathOf(config)), QByteArray("{\"srv\": {}}"));
    QCOMPARE(readAll(elsewhere), QByteArray("not ours to change"));
}

// A save that was killed leaves its temporary file; the next read of the file
// removes it, but nothing else: not a save still under way (its writer holds the
// lock), not another file's, not a name that only looks alike, not a link.
void TestAtomicFile::leftoversOfKilledSavesRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("quelt.cfg"));
    QVERIFY(writeAll(config, "config"));
    const QString killed = QStringLiteral(".quelt.cfg.polvane-save-a1B2c3");
    const QString running = QStringLiteral(".quelt.cfg.polvane-save-Zz9Yy8");
    const QStringList kept{QStringLiteral(".other.cfg.polvane-save-a1B2c3"), QStringLiteral(".quelt.cfg.polvane-save-a1B2c"),
                           QStringLiteral(".quelt.cfg.polvane-save-a1B2c3d"), QStringLiteral("quelt.cfg.polvane-save-a1B2c3"),
                           QStringLiteral(".quelt.cfg.polvane-save-a1B2-3")};
    for (const QString &name : kept + QStringList{killed, running})
        QVERIFY(writeAll(dir.filePath(name), "partial"));
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    QVERIFY(writeAll(target, "a link's target"));
    const QString link = QStringLiteral(".quelt.cfg.polvane-save-LINK00");
    QVERIFY(QFile::link(target, dir.filePath(link)));
    const int lock = ::open(QFile::encodeName(dir.filePath(running)).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(lock >= 0);
    QCOMPARE(::flock(lock, LOCK_EX), 0);

    QCOMPARE(AtomicFile::removeLeftovers(config), 1);
    ::close(lock);
    QVERIFY(!QFileInfo::exists(dir.filePath(killed)));
    for (const QString &name : kept + QStringList{running, link})
        QVERIFY2(QFileInfo(dir.filePath(name)).isFile(), qPrintable(name));
    QCOMPARE(readAll(target), QByteArray("a link's target"));
    // Once its writer is gone, the one that was running is a leftover too.
    QCOMPARE(AtomicFile::removeLeftovers(config), 1);
    QVERIFY(!QFileInfo::exists(dir.filePath(running)));
    QVERIFY(AtomicFile::isTemporaryOf(killed, QStringLiteral("quelt.cfg")));
}

// A folder of templates: the killed saves of any file there, of new files too.
void TestAtomicFile::leftoversInFolderRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList leftovers{QStringLiteral(".meter.tpl.polvane-save-a1B2c3"),
                                QStringLiteral(".new one.tpl.polvane-save-Zz9Yy8")};
    const QStringList kept{QStringLiteral("meter.tpl"), QStringLiteral(".polvane-save-a1B2c3"),
                           QStringLiteral(".meter.tpl.polvane-save-a1B2c"), QStringLiteral("meter.polvane-save-a1B2c3")};
    for (const QString &name : leftovers + kept)
        QVERIFY(writeAll(dir.filePath(name), "partial"));
    QCOMPARE(AtomicFile::removeLeftoversIn(dir.path()), 2);
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QStringList expected = kept;
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
}

// A device is no file to replace: renamed over, /dev/full would become a plain file
// (root may do it). It is written in place, with its own failure.
void TestAtomicFile::devicesWrittenInPlace()
{
    QString error;
    QVERIFY2(AtomicFile::write(QStringLiteral("/dev/null"), QByteArray("log line"), &error), qPrintable(error));
    QVERIFY(!AtomicFile::write(QStringLiteral("/dev/full"), QByteArray("log line"), &error));
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
    for (const char *device : {"/dev/null", "/dev/full"}) {
        struct stat status {};
        QVERIFY(::lstat(device, &status) == 0);
        QVERIFY2(S_ISCHR(status.st_mode), device);
    }
    const QStringList left = QDir(QStringLiteral("/dev")).entryList({QStringLiteral(".*.polvane-save-*")},
                                                                     QDir::AllEntries | QDir::Hidden | QDir::System);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

QTEST_APPLESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
