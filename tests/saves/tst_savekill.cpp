// Saves killed at random moments. A configuration is saved over an older one, by the
// document's save (savetool config) and by the program's tag import
// (polvane --import-tags), and the process is killed (SIGKILL) at a random moment of
// the save, again and again. After every kill the file reads and is exactly the old
// or exactly the new configuration, the backup is absent or exactly the old one, and
// the next read of the file leaves no temporary file behind.
//
// The moments are spread over the measured length of the save. The size and the number
// of kills keep the run short for CI; POLVANE_KILL_TAGS and POLVANE_KILL_ROUNDS choose
// others (POLVANE_KILL_TAGS=100000 for the full figure; that run lasts longer than
// QtTest's five minutes per function, so give it QTEST_FUNCTION_TIMEOUT=7200000 too).
#include "frame/appsettings.h"
#include "frame/atomicfile.h"
#include "frame/jsontext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

int setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Reads the file as the program's start-up does, passing over the tree.
class SkippedTree : public AppSettings::TreeSection
{
public:
    bool read(jsontext::Cursor &cursor) override { return cursor.skipValue(); }
    void write(jsontext::StreamWriter &) const override {}
};

// Tells when a file is created in a folder: the first temporary file of a save.
class FolderWatch
{
public:
    explicit FolderWatch(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE);
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;
    bool isValid() const { return m_fd >= 0; }
    void drain()
    {
        char buffer[4096];
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
    }
    bool waitForCreate(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        pollfd entry{m_fd, POLLIN, 0};
        int ready = 0;
        // A child that ends meanwhile interrupts the wait with its signal.
        do {
            ready = ::poll(&entry, 1, int(qMax<qint64>(0, timeoutMs - clock.elapsed())));
        } while (ready < 0 && errno == EINTR);
        if (ready != 1)
            return false;
        drain();
        return true;
    }

private:
    int m_fd;
};

} // namespace

class TestSaveKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void documentSave();
    void tagImport();

private:
    struct Round
    {
        QString program;
        QStringList arguments;
        // The save has begun: a line on standard output, or a file made in a folder.
        QByteArray announcement;
        FolderWatch *watch = nullptr;
    };
    // Runs the save once to its end: its new file, and its length from the start signal.
    bool runWhole(const Round &round, qint64 *lengthUs);
    // Starts the save and kills it delayUs after its start signal; false when it never began.
    bool runKilled(const Round &round, qint64 delayUs);
    void checkAfterKill(const QByteArray &old, const QByteArray &saved, int *olds, int *news, int *leftovers);
    void restore(const QByteArray &old);
    void report(const char *name, int rounds, int olds, int news, int leftovers, qint64 lengthUs);

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_config;
    QProcessEnvironment m_environment;
    int m_tags = 0;
    int m_rounds = 0;
};

void TestSaveKill::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tags = setting("POLVANE_KILL_TAGS", 5000);
    m_rounds = setting("POLVANE_KILL_ROUNDS", 200);
    m_folder = m_dir.filePath(QStringLiteral("conf"));
    QVERIFY(QDir().mkpath(m_folder));
    m_config = QDir(m_folder).filePath(QStringLiteral("quelt.cfg"));
    const QString data = m_dir.filePath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The start-up file names the configuration for the program's own start.
    QProcess tool;
    tool.setProcessEnvironment(m_environment);
    tool.start(QStringLiteral(POLVANE_SAVETOOL),
               {QStringLiteral("config"), m_config, QString::number(m_tags), QStringLiteral("0")});
    QVERIFY(tool.waitForFinished(120000));
    QCOMPARE(tool.exitCode(), 0);
}

bool TestSaveKill::runWhole(const Round &round, qint64 *lengthUs)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    if (round.watch)
        round.watch->drain();
    process.start(round.program, round.arguments);
    QElapsedTimer clock;
    if (round.watch) {
        if (!round.watch->waitForCreate(120000))
            return false;
        clock.start();
    } else {
        while (!process.canReadLine() && process.waitForReadyRead(120000)) {
        }
        if (process.readLine().trimmed() != round.announcement)
            return false;
        clock.start();
    }
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return false;
    *lengthUs = clock.nsecsElapsed() / 1000;
    return true;
}

bool TestSaveKill::runKilled(const Round &round, qint64 delayUs)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    // Nobody reads a pipe while the test waits for the folder: a program that logs
    // much would stop on a full pipe before its save.
    const QString errors = m_dir.filePath(QStringLiteral("stderr.txt"));
    process.setStandardErrorFile(errors);
    if (round.watch)
        round.watch->drain();
    process.start(round.program, round.arguments);
    bool begun = false;
    if (round.watch) {
        begun = round.watch->waitForCreate(120000);
    } else {
        while (!process.canReadLine() && process.waitForReadyRead(120000)) {
        }
        begun = process.readLine().trimmed() == round.announcement;
    }
    if (!begun) {
        process.waitForFinished(120000);
        QFile log(errors);
        qWarning("the save never began: exit %d, %s", process.exitCode(),
                 log.open(QIODevice::ReadOnly) ? log.readAll().right(2000).constData() : "");
        return false;
    }
    // The delay is the moment of the kill, chosen at random; nothing waits for it.
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    process.kill();
    process.waitForFinished(120000);
    return true;
}

void TestSaveKill::checkAfterKill(const QByteArray &old, const QByteArray &saved, int *olds, int *news,
                                  int *leftovers)
{
    const QStringList before = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : before) {
        if (AtomicFile::isTemporaryOf(name, QStringLiteral("quelt.cfg"))
            || AtomicFile::isTemporaryOf(name, QStringLiteral("quelt.cfg.bak")))
            ++*leftovers;
    }
    QFile file(m_config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray now = file.readAll();
    QVERIFY2(now == old || now == saved, "the file is neither the old nor the new configuration");
    ++*(now == old ? olds : news);
    const QString backup = m_config + QStringLiteral(".bak");
    if (QFile::exists(backup)) {
        QFile copy(backup);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY2(copy.readAll() == old, "the backup is not the old configuration");
    }

    // The next start reads the file: it reads, and nothing of the killed save is left.
    SkippedTree tree;
    QVERIFY2(AppSettings::instance()->openConfig(m_config, &tree), qPrintable(AppSettings::instance()->lastError()));
    const QStringList after = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : after)
        QVERIFY2(name == QLatin1String("quelt.cfg") || name == QLatin1String("quelt.cfg.bak"), qPrintable(name));
}

void TestSaveKill::restore(const QByteArray &old)
{
    QFile::remove(m_config + QStringLiteral(".bak"));
    QFile file(m_config);
    if (file.open(QIODevice::ReadOnly) && file.readAll() == old)
        return;
    file.close();
    QVERIFY(AtomicFile::write(m_config, old));
}

void TestSaveKill::report(const char *name, int rounds, int olds, int news, int leftovers, qint64 lengthUs)
{
    qInfo("%s: %d tags, save %lld ms, %d kills: %d left the old file, %d the new one, %d left a temporary file",
          name, m_tags, lengthUs / 1000, rounds, olds, news, leftovers);
    // The kills fell before and after the rename, and inside the writing.
    QVERIFY(olds > 0);
    QVERIFY(news > 0);
    QVERIFY(leftovers > 0);
}

void TestSaveKill::documentSave()
{
    QFile file(m_config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray old = file.readAll();
    file.close();
    const Round round{QStringLiteral(POLVANE_SAVETOOL),
                      {QStringLiteral("config"), m_config, QString::number(m_tags), QStringLiteral("1")},
                      "saving",
                      nullptr};
    qint64 lengthUs = 0;
    QVERIFY(runWhole(round, &lengthUs));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    QVERIFY(saved != old);

    int olds = 0, news = 0, leftovers = 0;
    for (int i = 0; i < m_rounds; ++i) {
        restore(old);
        QVERIFY(runKilled(round, QRandomGenerator::global()->bounded(lengthUs + 1)));
        checkAfterKill(old, saved, &olds, &news, &leftovers);
        if (QTest::currentTestFailed())
            return;
    }
    restore(old);
    report("document save", m_rounds, olds, news, leftovers, lengthUs);
}

void TestSaveKill::tagImport()
{
    if (QByteArray(POLVANE_PROGRAM).isEmpty())
        QSKIP("the program is not built in this tree");
    // Every tag of the configuration, changed, as the import's CSV.
    QProcess exporter;
    exporter.setProcessEnvironment(m_environment);
    exporter.start(QStringLiteral(POLVANE_PROGRAM), {QStringLiteral("--export-tags"), QStringLiteral("-")});
    QVERIFY(exporter.waitForFinished(120000));
    QCOMPARE(exporter.exitCode(), 0);
    QByteArray csv = exporter.readAllStandardOutput();
    QVERIFY(csv.contains("variant 0 of value"));
    csv.replace("variant 0 of value", "imported value");
    const QString csvPath = m_dir.filePath(QStringLiteral("tags.csv"));
    QVERIFY(AtomicFile::write(csvPath, csv));

    QFile file(m_config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray old = file.readAll();
    file.close();
    FolderWatch watch(m_folder);
    QVERIFY(watch.isValid());
    const Round round{QStringLiteral(POLVANE_PROGRAM), {QStringLiteral("--import-tags"), csvPath}, QByteArray(),
                      &watch};
    restore(old);
    qint64 lengthUs = 0;
    QVERIFY(runWhole(round, &lengthUs));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    QVERIFY(saved.contains("imported value"));

    int olds = 0, news = 0, leftovers = 0;
    for (int i = 0; i < m_rounds; ++i) {
        restore(old);
        QVERIFY(runKilled(round, QRandomGenerator::global()->bounded(lengthUs + 1)));
        checkAfterKill(old, saved, &olds, &news, &leftovers);
        if (QTest::currentTestFailed())
            return;
    }
    restore(old);
    report("tag import", m_rounds, olds, news, leftovers, lengthUs);
}

QTEST_GUILESS_MAIN(TestSaveKill)
#include "tst_savekill.moc"
