#include "frame/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTest>

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void replacesContents();
    void failureKeepsOldFile_data();
    void failureKeepsOldFile();

private:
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

QTEST_APPLESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
