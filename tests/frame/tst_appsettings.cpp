/*
 * Exercises the settings record against real files in a throwaway data folder: defaults, reading
 * rules, round trips, refused opens and failed saves. The record is a singleton, so a restart of
 * the program is simulated by destroying the instance and asking for a new one; what survives is
 * only what reached the disk. The start-up file names the current configuration, and that link is
 * checked along with the configuration itself. Failure cases compare both the bytes on disk and
 * the state in memory before and after. Pointers to the record die with each restart.
 */
#include "frame/appsettings.h"
#include "frame/debugqt.h"
#include "frame/jsontext.h"
#include "frame/qjsonsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A file that can't be opened reads as empty, the same as a file with no content. Tests that
// compare two reads therefore need to know that the first one found something.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing, broken and non-object files all give an empty object, so a later lookup yields an empty
// value and the caller's comparison fails there instead of here.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// Creates the folder first, because some callers write into the configuration folder before load()
// has made it. QVERIFY returns from this helper only, so after a failed open the calling test
// still runs on. The file is closed when the helper returns, which puts the whole text on disk
// before the caller reads it.
void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Lowers the file size limit for the life of the object, as a full disk would.
class FileSizeLimit
{
public:
    // The signal is ignored before the limit drops: by default SIGXFSZ ends the process, while
    // with it ignored an oversized write returns an error that the code under test can report. The
    // limit holds for the whole process, log files included, so keep the object's scope as small
    // as possible.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the old limit comes back while the signal is still
    // ignored, and then the old handler.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

// A tree section that keeps the "srv" value as a variant: the record's side of
// the contract, without a tree of items.
class VariantSection : public AppSettings::TreeSection
{
public:
    // Takes the value at the cursor whole. With refuse set it marks the cursor as failed and
    // returns false without touching tree, which leaves the record to read the tree itself.
    bool read(jsontext::Cursor &cursor) override
    {
        ++reads;
        if (refuse) {
            cursor.fail();
            return false;
        }
        return cursor.value(&tree);
    }
    void write(jsontext::StreamWriter &writer) const override { writer.value(tree); }

    // Outlives any one settings record, so a test can restart the record and still hold the tree
    // from an earlier open.
    QVariant tree;
    bool refuse = false;
    int reads = 0;
};

} // namespace

// Qt Test finds the private slots through the meta-object and runs init() and cleanup() around
// each test, and around each row where a slot with the _data suffix supplies rows. Plain private
// members are not run as tests.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCreatesDefaults();
    void roundTripEveryKey();
    void readRules_data();
    void readRules();
    void startupFileNamesDeletedFile();
    void unparseableFileReadsEmpty();
    void relativeConfigNameTakenInConfigFolder();
    void failedSaveIsReportedAndOldFileKept();
    void unwritableTargetIsReported_data();
    void unwritableTargetIsReported();
    void openConfigRefusesWhatIsNoConfiguration_data();
    void openConfigRefusesWhatIsNoConfiguration();
    void saveToFailureKeepsCurrentFile();
    void treeSectionReadsAndWritesTheTree();
    void startupWithUnreadableFileHasNoCurrentFile();

private:
    AppSettings *fresh();
    QString writeConfig(const QJsonObject &app);

    // Owns the data folder of one test or row; resetting it deletes the folder with all its files.
    std::unique_ptr<QTemporaryDir> m_home;
};

// The environment variable must be set before the next instance is created, since the record's
// data folder is expected below it. Destroying any leftover instance makes sure none keeps paths
// from an earlier folder.
void TestAppSettings::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_DATA_HOME", m_home->path().toLocal8Bit());
    AppSettings::destroyInstance();
}

// The record goes first, so it never outlives the folder its paths point into.
void TestAppSettings::cleanup()
{
    AppSettings::destroyInstance();
    m_home.reset();
}

// Stands for a program restart. Every pointer obtained earlier dangles afterwards, so copy any
// values still needed before the call. The new instance has read nothing until the test calls
// load() or another reading method.
AppSettings *TestAppSettings::fresh()
{
    AppSettings::destroyInstance();
    return AppSettings::instance();
}

// Wraps the given members as the "app" object of a new file and returns its path without reading
// it. It restarts the record on the way, so callers must fetch the instance again afterwards.
QString TestAppSettings::writeConfig(const QJsonObject &app)
{
    AppSettings *settings = fresh();
    const QString path = settings->cfgDir() + QStringLiteral("/case.cfg");
    QJsonObject top;
    top.insert(QStringLiteral("app"), app);
    writeText(path, QJsonDocument(top).toJson());
    return path;
}

void TestAppSettings::firstStartCreatesDefaults()
{
    AppSettings *settings = fresh();
    const QString data = m_home->path() + QStringLiteral("/Velmora/polvane");
    QCOMPARE(settings->dataDir(), data);
    QCOMPARE(settings->startupFile(), data + QStringLiteral("/cfg/queltstartup.cfg"));
    QCOMPARE(settings->logFile(), data + QStringLiteral("/log/quelt.log"));

    // On an empty data folder load() has to create the folders and write a start-up file that
    // already names the default configuration.
    settings->load();
    QVERIFY(QFileInfo(settings->cfgDir()).isDir());
    QVERIFY(QFileInfo(settings->logDir()).isDir());
    QVERIFY(QFileInfo(settings->templatesDir()).isDir());
    QCOMPARE(readJson(settings->startupFile()).value(QStringLiteral("cfg_filename")).toString(),
             settings->defaultConfigFile());
    QCOMPARE(settings->currentConfigFile(), settings->defaultConfigFile());
    QVERIFY(settings->srv.isEmpty());
    QVERIFY(!settings->opc_enabled);
    QCOMPARE(settings->language, QStringLiteral("en_US"));
    QCOMPARE(settings->log_view_lines_limit, 1000);
    // With no timer configured the interval is -1, not 0.
    QCOMPARE(settings->statisticsInterval(), -1);
}

void TestAppSettings::roundTripEveryKey()
{
    AppSettings *settings = fresh();
    settings->load();
    settings->log_flags = QStringList{QStringLiteral("ERR"), QStringLiteral("WARN")};
    settings->log_file_enabled = true;
    settings->clear_queue = true;
    settings->start_collapsed = true;
    settings->dde_enabled = true;
    settings->opc_enabled = true;
    settings->update_stat_by_timer = true;
    settings->update_stat_timer = QTime(1, 2, 3, 4);
    settings->update_stat_counter = 17;
    settings->modbus_logging_mode = 1;
    settings->language = QStringLiteral("ru_RU");
    // The length is given because the fifth byte is zero; without it the array would stop after
    // four bytes. The six bytes become AdnQywAD in Base64, as checked below.
    settings->geometry = QByteArray("\x01\xd9\xd0\xcb\x00\x03", 6);
    settings->rt_tag_view_mode = true;
    settings->log_view_lines_limit = 55;
    settings->srv.insert(QStringLiteral("ports"), QVariantList{});
    // Inserted in descending order, so that ascending order in the file can't be a by-product of
    // the order of insertion.
    settings->scan_settings.insert(QStringLiteral("zeta"), 1);
    settings->scan_settings.insert(QStringLiteral("alpha"), 2);
    QVERIFY(settings->save());

    const QByteArray text = readAll(settings->currentConfigFile());
    const QJsonObject app = readJson(settings->currentConfigFile()).value(QStringLiteral("app")).toObject();
    // Thirteen of the fourteen app settings assigned above are written. The odd one out is
    // log_view_lines_limit, which is read from a file but not saved, so a new saved key must raise
    // this count.
    QCOMPARE(app.keys().size(), 13);
    QVERIFY(!app.contains(QStringLiteral("log_view_lines_limit")));
    QCOMPARE(app.value(QStringLiteral("update_stat_timer")).toString(), QStringLiteral("01:02:03.004"));
    QCOMPARE(app.value(QStringLiteral("rt_tag_view_mode")).toString(), QStringLiteral("COMPACT"));
    QCOMPARE(app.value(QStringLiteral("geometry")).toString(), QStringLiteral("AdnQywAD"));
    // Members appear in ascending key order at every depth.
    QVERIFY(text.indexOf("\"alpha\"") < text.indexOf("\"zeta\""));
    QVERIFY(text.indexOf("\"app\"") < text.indexOf("\"scan_settings\""));
    QVERIFY(text.indexOf("\"scan_settings\"") < text.indexOf("\"srv\""));
    QVERIFY(text.indexOf("\"clear_queue\"") < text.indexOf("\"dde_enabled\""));

    // Copied out now, because fresh() destroys the record that holds them.
    const QStringList flags = settings->log_flags;
    const QByteArray geometry = settings->geometry;
    AppSettings *again = fresh(); // settings is gone from here on
    again->load();
    QCOMPARE(again->log_flags, flags);
    QVERIFY(again->log_file_enabled && again->clear_queue && again->start_collapsed);
    QVERIFY(again->dde_enabled && again->opc_enabled && again->update_stat_by_timer);
    QCOMPARE(again->update_stat_timer, QTime(1, 2, 3, 4));
    // 01:02:03.004 in milliseconds: 3600000 + 120000 + 3000 + 4 = 3723004.
    QCOMPARE(again->statisticsInterval(), 3600000 + 2 * 60000 + 3 * 1000 + 4);
    QCOMPARE(again->update_stat_counter, 17);
    QCOMPARE(again->modbus_logging_mode, 1);
    QCOMPARE(again->language, QStringLiteral("ru_RU"));
    QCOMPARE(again->geometry, geometry);
    QVERIFY(again->rt_tag_view_mode);
    QCOMPARE(again->log_view_lines_limit, 1000); // never written back
    QCOMPARE(again->scan_settings.value(QStringLiteral("alpha")).toInt(), 2);
    QVERIFY(again->srv.contains(QStringLiteral("ports")));
    // ERR sets bit 1 and WARN bit 2, giving 3 in the low digits; the upper half is the same in
    // every flag word expected here.
    QCOMPARE(again->logFlagWord(), quint32(0x08ED0003));
}

// Each row gives the members of "app", the setting to look at and its expected value. The line
// limit is tried on both sides of its bounds: 1 and 9999 are taken, while 0 and 10000 leave the
// default of 1000.
void TestAppSettings::readRules_data()
{
    QTest::addColumn<QByteArray>("app");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("limit 0 ignored") << QByteArray(R"({"log_view_lines_limit":0})")
                                     << "limit" << QVariant(1000);
    QTest::newRow("limit 10000 ignored") << QByteArray(R"({"log_view_lines_limit":10000})")
                                         << "limit" << QVariant(1000);
    QTest::newRow("limit 1") << QByteArray(R"({"log_view_lines_limit":1})") << "limit" << QVariant(1);
    QTest::newRow("limit 9999") << QByteArray(R"({"log_view_lines_limit":9999})") << "limit" << QVariant(9999);
    QTest::newRow("compact lower case") << QByteArray(R"({"rt_tag_view_mode":"compact"})")
                                        << "compact" << QVariant(true);
    QTest::newRow("full") << QByteArray(R"({"rt_tag_view_mode":"FULL"})") << "compact" << QVariant(false);
    QTest::newRow("empty language") << QByteArray(R"({"language":""})") << "language" << QVariant("en_US");
    // ERR is 1 and INFO is 4, so the low digits are 5.
    QTest::newRow("ERR and INFO") << QByteArray(R"({"log_flags":["ERR","INFO"]})") << "flags"
                                  << QVariant(0x08ED0005u);
    QTest::newRow("unknown and lower-case flags ignored") << QByteArray(R"({"log_flags":["err","DEBUG","WARN"]})")
                                                          << "flags" << QVariant(0x08ED0002u);
    // One second and 500 milliseconds make 1500. The row doesn't set update_stat_by_timer, and the
    // interval is expected all the same.
    QTest::newRow("timer") << QByteArray(R"({"update_stat_timer":"00:00:01.500"})") << "interval"
                           << QVariant(1500);
    QTest::newRow("bad timer") << QByteArray(R"({"update_stat_timer":"1 second"})") << "interval"
                               << QVariant(-1);
    QTest::newRow("number as bool") << QByteArray(R"({"opc_enabled":1})") << "opc" << QVariant(true);
    QTest::newRow("string as number") << QByteArray(R"({"update_stat_counter":"12"})") << "counter"
                                      << QVariant(12);
}

void TestAppSettings::readRules()
{
    QFETCH(QByteArray, app);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    // writeConfig() replaces the instance, so the record is fetched only after it.
    const QString path = writeConfig(QJsonDocument::fromJson(app).object());
    AppSettings *settings = AppSettings::instance();
    QVERIFY(settings->readConfig(path));
    // Stays invalid when a row names a field without a branch below, so the comparison fails
    // instead of passing unnoticed. A new field name in the rows needs its own branch.
    QVariant actual;
    if (field == QLatin1String("limit"))
        actual = settings->log_view_lines_limit;
    else if (field == QLatin1String("compact"))
        actual = settings->rt_tag_view_mode;
    else if (field == QLatin1String("language"))
        actual = settings->language;
    else if (field == QLatin1String("flags"))
        actual = settings->logFlagWord();
    else if (field == QLatin1String("interval"))
        actual = settings->statisticsInterval();
    else if (field == QLatin1String("opc"))
        actual = settings->opc_enabled;
    else if (field == QLatin1String("counter"))
        actual = settings->update_stat_counter;
    QCOMPARE(actual, expected);
}

void TestAppSettings::startupFileNamesDeletedFile()
{
    AppSettings *settings = fresh();
    settings->load();
    const QString gone = settings->cfgDir() + QStringLiteral("/gone.cfg");
    // Naming a file stores the name in the start-up file but doesn't create the file itself; only
    // the save at the end does.
    QVERIFY(settings->setCurrentConfigFile(gone));
    QVERIFY(!QFileInfo::exists(gone));

    AppSettings *again = fresh();
    again->load();
    // A missing file is no reason to fall back to the default: the name is kept, and the record is
    // simply empty.
    QCOMPARE(again->currentConfigFile(), gone);
    QCOMPARE(readJson(again->startupFile()).value(QStringLiteral("cfg_filename")).toString(), gone);
    QVERIFY(again->srv.isEmpty());
    QVERIFY(again->save());
    QVERIFY(QFileInfo::exists(gone));
}

void TestAppSettings::unparseableFileReadsEmpty()
{
    // The sink has to exist before the read, since the spy records only what is emitted while it
    // is connected.
    DebugQt sink(DebugQt::FormatFlags | DebugQt::LevelErr);
    sink.setEmitting(true);
    QSignalSpy spy(&sink, &DebugQt::msg);

    AppSettings *settings = fresh();
    const QString path = settings->cfgDir() + QStringLiteral("/broken.cfg");
    // The bare ru_RU stands on the third line, which is the line number the message must give.
    writeText(path, "{\n  \"app\": {\"opc_enabled\": true,\n  \"language\": ru_RU }\n}\n");
    // Set beforehand to show that the read resets the record. The file also holds true for this
    // key ahead of the error, and that must not stick either. Unlike openConfig(), readConfig()
    // returns true for a broken file and leaves defaults behind.
    settings->opc_enabled = true;
    QVERIFY(settings->readConfig(path));
    QVERIFY(!settings->opc_enabled);
    QCOMPARE(settings->language, QStringLiteral("en_US"));
    QVERIFY(settings->srv.isEmpty());

    bool found = false;
    for (const QList<QVariant> &args : spy) {
        const QString line = args.at(0).toString();
        if (line.contains(QStringLiteral("parse error at line: 3 ["))) {
            found = true;
            QVERIFY(line.startsWith(QStringLiteral("err: ")));
            QVERIFY(line.endsWith(QLatin1Char(']')));
        }
    }
    QVERIFY2(found, "no parse error line");
}

void TestAppSettings::relativeConfigNameTakenInConfigFolder()
{
    AppSettings *settings = fresh();
    settings->load();
    // A name without a folder resolves against the configuration folder, not the working
    // directory.
    QVERIFY(settings->setCurrentConfigFile(QStringLiteral("plant.cfg")));
    QCOMPARE(settings->currentConfigFile(), settings->cfgDir() + QStringLiteral("/plant.cfg"));
    QVERIFY(settings->setCurrentConfigFile(QString()));
    QVERIFY(settings->currentConfigFile().isEmpty());
    // An empty name leaves the start-up file alone.
    QCOMPARE(readJson(settings->startupFile()).value(QStringLiteral("cfg_filename")).toString(),
             settings->cfgDir() + QStringLiteral("/plant.cfg"));
}

void TestAppSettings::failedSaveIsReportedAndOldFileKept()
{
    AppSettings *settings = fresh();
    settings->load();
    settings->language = QStringLiteral("ru_RU");
    QVERIFY(settings->save());
    const QByteArray before = readAll(settings->currentConfigFile());
    // Without this the later comparison could pass on two empty reads.
    QVERIFY(!before.isEmpty());

    // Two hundred entries take the text far beyond the 64 bytes allowed below, so the write is cut
    // off part way.
    settings->srv.insert(QStringLiteral("ports"), QVariantList(200, QVariantMap{{"name", "Port"}}));
    {
        FileSizeLimit limit(64);
        QVERIFY(!settings->save());
    }
    QCOMPARE(readAll(settings->currentConfigFile()), before);
    // The same save goes through once the limit is lifted, so the failure left nothing behind that
    // blocks a retry.
    QVERIFY(settings->save());
    QVERIFY(readAll(settings->currentConfigFile()).size() > before.size());
}

void TestAppSettings::unwritableTargetIsReported_data()
{
    QTest::addColumn<bool>("directoryInPlace");
    // A directory where the file should be stops the superuser too, as CI runs.
    QTest::newRow("directory in place of the file") << true;
    QTest::newRow("read-only folder") << false;
}

void TestAppSettings::unwritableTargetIsReported()
{
    QFETCH(bool, directoryInPlace);
    if (!directoryInPlace && ::geteuid() == 0)
        QSKIP("permissions do not bind the superuser; the directory row covers a failed write");
    AppSettings *settings = fresh();
    settings->load();
    QVERIFY(settings->save());
    const QString file = settings->currentConfigFile();
    QByteArray before;
    if (directoryInPlace) {
        QVERIFY(QFile::remove(file));
        // The file had to be removed first, as no folder can be made under its name. The entry
        // inside keeps the folder from being empty, so it can't be removed by a plain rmdir, and
        // it shows afterwards that nothing was cleared away.
        QVERIFY(QDir().mkpath(file + QStringLiteral("/inside")));
    } else {
        before = readAll(file);
        // Reading and entering the folder still work, but no entry can be created or renamed in
        // it. The file's own permissions stay as they are, and the save must fail nonetheless.
        QFile::setPermissions(settings->cfgDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    DebugQt sink(DebugQt::FormatFlags | DebugQt::LevelErr);
    sink.setEmitting(true);
    QSignalSpy lines(&sink, &DebugQt::msg);
    settings->language = QStringLiteral("ru_RU");
    const bool saved = settings->save();
    // Write access comes back before any check, because a failing QVERIFY leaves the function at
    // once and the temporary folder could then not be deleted.
    QFile::setPermissions(settings->cfgDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!saved);
    if (directoryInPlace) {
        QVERIFY(QFileInfo(file).isDir());
        QVERIFY(QFileInfo::exists(file + QStringLiteral("/inside")));
    } else {
        QCOMPARE(readAll(file), before);
    }
    bool reported = false;
    for (const QList<QVariant> &args : lines)
        reported = reported || args.at(0).toString().contains(QStringLiteral("failed to write"));
    QVERIFY2(reported, "no error line names the failed write");
}

void TestAppSettings::openConfigRefusesWhatIsNoConfiguration_data()
{
    QTest::addColumn<QByteArray>("text"); // "<dir>" makes a directory, "<none>" no file
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");

    // The stray word is on the third line, and the reason column expects exactly that number.
    QTest::newRow("not JSON") << QByteArray("{\n \"srv\": {\n  \"ports\": [ oops ]\n}\n}\n") << false
                              << "line 3: ";
    QTest::newRow("array") << QByteArray("[1, 2]") << false << "not a JSON object";
    // Valid JSON isn't enough: an object with none of the known configuration members is refused.
    QTest::newRow("a template, not a configuration")
        << QByteArray(R"({"id": "pump", "device": {"name": "Pump"}})") << false << "no configuration";
    QTest::newRow("directory") << QByteArray("<dir>") << false << "";
    QTest::newRow("configuration") << QByteArray(R"({"srv": {"ports": [{"name": "P"}]}})") << true << "";
    QTest::newRow("empty ports") << QByteArray(R"({"srv": {"ports": []}, "app": {}})") << true << "";
    QTest::newRow("empty file") << QByteArray("") << true << "";
    // A path without a file opens successfully and becomes the current one.
    QTest::newRow("missing file") << QByteArray("<none>") << true << "";
}

void TestAppSettings::openConfigRefusesWhatIsNoConfiguration()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, opens);
    QFETCH(QString, reason);

    AppSettings *settings = fresh();
    settings->load();
    // Marks the record with values that differ from the defaults, so that a refused open can be
    // seen to change nothing and a successful one to replace them.
    settings->srv.insert(QStringLiteral("ports"), QVariantList{QVariantMap{{"name", "Kept"}}});
    settings->language = QStringLiteral("ru_RU");
    const QString before = settings->currentConfigFile();
    const QString path = settings->cfgDir() + QStringLiteral("/chosen.cfg");
    if (text == "<dir>")
        QVERIFY(QDir().mkpath(path));
    else if (text != "<none>")
        writeText(path, text);

    QCOMPARE(settings->openConfig(path), opens);
    // With a tree section alike: what the section does not read is read as without.
    VariantSection section;
    if (opens) {
        QCOMPARE(settings->currentConfigFile(), path);
        QCOMPARE(settings->language, QStringLiteral("en_US"));
        QVERIFY(settings->openConfig(path, &section));
        return;
    }
    QVERIFY(!settings->openConfig(path, &section));
    QVERIFY(!settings->lastError().isEmpty());
    QVERIFY2(settings->lastError().contains(reason), qPrintable(settings->lastError()));
    QVERIFY(settings->lastErrorKind() != AppSettings::NoError);
    if (settings->lastErrorKind() == AppSettings::ParseError) {
        QCOMPARE(settings->lastErrorLine(), 3);
        QVERIFY(!settings->lastErrorDetail().isEmpty());
    }
    QCOMPARE(settings->currentConfigFile(), before);
    QCOMPARE(settings->language, QStringLiteral("ru_RU"));
    QCOMPARE(settings->srv.value(QStringLiteral("ports")).toList().size(), 1);
}

void TestAppSettings::saveToFailureKeepsCurrentFile()
{
    AppSettings *settings = fresh();
    settings->load();
    QVERIFY(settings->save());
    const QString current = settings->currentConfigFile();
    // A path below a regular file stops the superuser too.
    const QString blocked = current + QStringLiteral("/below.cfg");
    // A failed save under a new name must move neither the current file nor the name in the
    // start-up file; otherwise the next start would look for a file that was never written.
    QVERIFY(!settings->saveTo(blocked));
    QVERIFY(!settings->lastError().isEmpty());
    QCOMPARE(settings->currentConfigFile(), current);
    QCOMPARE(readJson(settings->startupFile()).value(QStringLiteral("cfg_filename")).toString(), current);

    // Foreign top-level members survive a save; a relative name lands in the folder.
    writeText(current, R"({"app": {}, "zz_note": "kept"})");
    QVERIFY(settings->openConfig(current));
    QVERIFY(settings->saveTo(QFileInfo(current).fileName()));
    QCOMPARE(settings->currentConfigFile(), current);
    QCOMPARE(readJson(current).value(QStringLiteral("zz_note")).toString(), QStringLiteral("kept"));
    // The file just opened had no "srv" member, yet the save writes one.
    QVERIFY(readJson(current).contains(QStringLiteral("srv")));
}

// The tree goes to the section and back, the rest of the file to the record; the
// text is the same as through the record alone. A file the section does not
// take is read as without it, and a tree only the section has is never lost by
// a save without it.
void TestAppSettings::treeSectionReadsAndWritesTheTree()
{
    AppSettings *settings = fresh();
    settings->load();
    const QString path = settings->cfgDir() + QStringLiteral("/tree.cfg");
    const QByteArray text = R"({"app": {"language": "ru_RU"}, "scan_settings": {"timeout": 100},
        "srv": {"ports": [{"name": "P", "devices": [{"name": "D", "tags": [{"name": "T", "comment": "°C"}]}]}]},
        "zz_note": [1, null]})";
    writeText(path, text);

    VariantSection section;
    QVERIFY(settings->openConfig(path, &section));
    QVERIFY(settings->treeInSection());
    // While the section holds the tree, the record's own copy stays empty and treeInSection()
    // tells the two states apart.
    QVERIFY(settings->srv.isEmpty());
    QCOMPARE(section.tree.toMap(), QJsonDocument::fromJson(text).object().toVariantMap().value("srv").toMap());
    QCOMPARE(settings->language, QStringLiteral("ru_RU"));
    QCOMPARE(settings->scan_settings.value(QStringLiteral("timeout")).toInt(), 100);

    const QString streamed = settings->cfgDir() + QStringLiteral("/streamed.cfg");
    QVERIFY(settings->saveTo(streamed, &section));
    AppSettings *plain = fresh(); // settings is gone from here on
    QVERIFY(plain->openConfig(path));
    QVERIFY(!plain->treeInSection());
    const QString throughRecord = plain->cfgDir() + QStringLiteral("/record.cfg");
    QVERIFY(plain->saveTo(throughRecord));
    // Compared byte for byte, so both ways of writing must agree on key order, indentation and the
    // non-ASCII unit text.
    QCOMPARE(readAll(streamed), readAll(throughRecord));
    QVERIFY(readAll(streamed).contains("\"zz_note\": [\n        1,\n        null\n    ]"));

    // The tree is only in the section: a save without it is refused, file kept.
    settings = fresh();
    QVERIFY(settings->openConfig(streamed, &section));
    const QByteArray before = readAll(streamed);
    // The record's srv is empty here, so writing it would wipe the ports from the file.
    QVERIFY(!settings->save());
    QVERIFY(!settings->lastError().isEmpty());
    QCOMPARE(readAll(streamed), before);

    // The start-up read passes over the tree and keeps none of it.
    settings = fresh();
    // Stores the name for the next instance, which finds the file through the start-up file.
    QVERIFY(settings->setCurrentConfigFile(streamed));
    settings = fresh();
    QVERIFY(settings->loadSettings());
    QVERIFY(settings->treeInSection());
    QVERIFY(settings->srv.isEmpty());
    QCOMPARE(settings->language, QStringLiteral("ru_RU"));
    // The start-up read leaves the record marked as not holding the tree, so saving is refused
    // until a full open has supplied it.
    QVERIFY(!settings->save());

    // A section that does not take the tree: the record reads it.
    section.refuse = true;
    settings = fresh();
    QVERIFY(settings->openConfig(streamed, &section));
    QVERIFY(!settings->treeInSection());
    QCOMPARE(settings->srv.value(QStringLiteral("ports")).toList().size(), 1);
    QVERIFY(settings->save());
    QCOMPARE(readAll(streamed), before);
}

// The start-up load must not make an unreadable file current either: the first
// save would replace it with an empty configuration.
void TestAppSettings::startupWithUnreadableFileHasNoCurrentFile()
{
    AppSettings *settings = fresh();
    QVERIFY(settings->load());
    const QString file = settings->currentConfigFile();
    writeText(file, "{ \"srv\": { \"ports\": [ ");
    settings = fresh();
    QVERIFY(!settings->load());
    QVERIFY(settings->currentConfigFile().isEmpty());
    QVERIFY(settings->lastError().startsWith(QStringLiteral("line 1: ")));
    QVERIFY(settings->srv.isEmpty());
    // The start-up file goes on naming the unreadable file, so the user's choice isn't lost, while
    // the empty current name makes save() fail and leaves the file's bytes alone.
    QCOMPARE(readJson(settings->startupFile()).value(QStringLiteral("cfg_filename")).toString(), file);
    QVERIFY(!settings->save());
    QCOMPARE(readAll(file), QByteArray("{ \"srv\": { \"ports\": [ "));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
