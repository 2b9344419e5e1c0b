/*
 * Finds, reads, checks and writes the application's JSON configuration, and keeps the path of the
 * configuration in use in a small start-up file. A load takes the path from the start-up file and
 * passes it to openConfig(), which streams the file through a tree section when given one and
 * otherwise parses it whole. Both ways end in readTop(), which replaces the record only after the
 * checks have passed. Saving runs the other way: the record and the foreign members of the last
 * read are merged, written atomically, and only then does the target become the current file. The
 * flag m_treeInSection links the two directions.
 */
#include "appsettings.h"
#include "atomicfile.h"
#include "backupfile.h"
#include "debuglog.h"
#include "jsontext.h"
#include "qjsonsettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>

namespace {

// Owned here: created by the first instance() call and freed by destroyInstance(). No lock guards
// it, so both belong to one thread.
AppSettings *s_instance = nullptr;

const QString kCfgFilename = QStringLiteral("cfg_filename");

QString joinPath(const QString &dir, const QString &name)
{
    return dir + QDir::separator() + name;
}

QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return QStringLiteral("no error");
    case QSettings::AccessError:
        return QStringLiteral("the file could not be written");
    case QSettings::FormatError:
        return QStringLiteral("the file could not be read");
    }
    return QString();
}

// Flushes a settings store and reports whether its file now holds what was set.
bool syncSettings(QSettings &settings)
{
    // setValue() only changes the store in memory. The explicit sync() forces the write now, so
    // that status() can tell how it went.
    settings.sync();
    if (settings.status() == QSettings::AccessError) {
        PV_ERR(QStringLiteral("failed to write '%1': %2")
                   .arg(settings.fileName(), statusText(settings.status())));
        return false;
    }
    return true;
}

// The top-level members of a configuration text; false with the parser's line and
// message, or with line 0 when the text is JSON but not an object.
bool parseConfigText(const QByteArray &text, QVariantMap *top, int *line, QString *message)
{
    // The program's own reader goes first. The toolkit's parser runs only on a text that one did
    // not take, either to read it after all or to give the position and message of the error.
    if (jsontext::read(text, top))
        return true;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        *line = QJsonSettings::lineOfOffset(text, error.offset);
        *message = error.errorString();
        return false;
    }
    if (!document.isObject()) {
        *line = 0;
        return false;
    }
    *top = document.object().toVariantMap();
    return true;
}

// A tree section that passes over the tree; it stands for no tree and is never
// asked to write one.
class SkippedTree : public AppSettings::TreeSection
{
public:
    // Skipping still moves the cursor past the whole value, so the members after the tree can be
    // read and a failure in the tree is still noticed.
    bool read(jsontext::Cursor &cursor) override { return cursor.skipValue(); }
    // Reaching this is undefined behaviour in a release build, so a SkippedTree must not be passed
    // to save() or saveTo().
    void write(jsontext::StreamWriter &) const override { Q_UNREACHABLE(); }
};

// These three names also identify a configuration: a JSON object with none of them is refused by
// streamConfig() and openConfig(). Renaming one would make the program overlook that member in
// existing files and carry it along as a foreign one.
const QString kSrv = QStringLiteral("srv");
const QString kScanSettings = QStringLiteral("scan_settings");
const QString kApp = QStringLiteral("app");

} // namespace

AppSettings *AppSettings::instance()
{
    if (!s_instance)
        s_instance = new AppSettings;
    return s_instance;
}

void AppSettings::destroyInstance()
{
    // Pointers obtained from instance() dangle after this. Resetting the pointer lets the next
    // instance() call build a fresh record with default values.
    delete s_instance;
    s_instance = nullptr;
}

AppSettings::AppSettings()
{
    // Only paths are computed here; nothing on disk is touched until createDefaults() or a read or
    // save runs.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!base.isEmpty())
        m_dataDir = joinPath(joinPath(base, QStringLiteral("Velmora")), QStringLiteral("polvane"));
    m_cfgDir = joinPath(m_dataDir, QStringLiteral("cfg"));
    m_logDir = joinPath(m_dataDir, QStringLiteral("log"));
    m_logFile = joinPath(m_logDir, QStringLiteral("quelt.log"));
    m_templatesDir = joinPath(m_dataDir, QStringLiteral("templates"));
    m_startupFile = joinPath(m_cfgDir, QStringLiteral("queltstartup.cfg"));
    m_defaultConfigFile = joinPath(m_cfgDir, QStringLiteral("quelt.cfg"));
}

// Can run again over existing data: mkpath() accepts folders that exist and QFile::copy() does not
// overwrite a file. Only the start-up file's entry is replaced. The folders come first because the
// files are put into them.
void AppSettings::createDefaults()
{
    for (const QString &dir : {m_cfgDir, m_templatesDir, m_logDir})
        QDir().mkpath(dir);
    // No default configuration is shipped; a first configuration starts empty.
    QFile::copy(QStringLiteral(":cfg/quelt.cfg"), m_defaultConfigFile);
    writeStartupFile(m_defaultConfigFile);
}

bool AppSettings::load(TreeSection *tree)
{
    setError(NoError);
    if (!QFileInfo::exists(m_startupFile))
        createDefaults();
    const QString path = QSettings(m_startupFile, QJsonSettings::format()).value(kCfgFilename).toString();
    if (!QFileInfo::exists(path))
        createDefaults();
    if (openConfig(path, tree))
        return true;
    // A file that is there but cannot be read is not made current: the next save
    // would replace it, unread, with an empty configuration. The start-up file
    // keeps naming it for the next start.
    const ErrorKind kind = m_lastErrorKind;
    const QString detail = m_lastErrorDetail;
    const int line = m_lastErrorLine;
    // An empty map resets the record to its defaults, for instance language "en_US" and all
    // switches off, so that nothing of an earlier configuration remains beside the error.
    readTop(QVariantMap());
    // openConfig() leaves the current file alone when it refuses one. Clearing it here makes a
    // later save() stop with NoFileName.
    m_currentConfigFile.clear();
    setError(kind, detail, line);
    return false;
}

bool AppSettings::loadSettings()
{
    // The section is needed only during the call. If the file cannot be streamed, load() falls
    // back to the whole-file read, and the tree then does end up in `srv`.
    SkippedTree skipped;
    return load(&skipped);
}

bool AppSettings::readConfig(const QString &path)
{
    // Read past the settings store, as saveTo() writes past it: its cache of the
    // file must never stand between a write and the next read.
    QSettings::SettingsMap top;
    QFile file(path);
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
        QBuffer text;
        text.setData(file.readAll());
        text.open(QIODevice::ReadOnly);
        // A failed parse may have left some members behind; clearing them gives an empty
        // configuration instead of half of one.
        if (!QJsonSettings::jsonReadFunc(text, top))
            top.clear();
    }
    readTop(top);
    setCurrentConfigFile(path);
    return true;
}

void AppSettings::setError(ErrorKind kind, const QString &detail, int line)
{
    m_lastErrorKind = kind;
    m_lastErrorDetail = detail;
    m_lastErrorLine = line;
    switch (kind) {
    case NoError:
        m_lastError.clear();
        break;
    case SystemError:
        m_lastError = detail;
        break;
    case ParseError:
        m_lastError = QStringLiteral("line %1: %2").arg(line).arg(detail);
        break;
    case NotAnObject:
        m_lastError = QStringLiteral("the text is not a JSON object");
        break;
    case NoConfiguration:
        m_lastError = QStringLiteral("the file holds no configuration");
        break;
    case NoFileName:
        m_lastError = QStringLiteral("no configuration file name");
        break;
    case StartupFileError:
        m_lastError = QStringLiteral("the start-up file '%1' could not be written").arg(detail);
        break;
    }
}

QString AppSettings::configPath(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QFileInfo(name).isRelative() ? joinPath(m_cfgDir, name) : name;
}

// Collects everything except the tree in a local map and touches the record only after the last
// check. Each false sends openConfig() on to the whole-file read, which decides whether the file
// is really bad and sets the error.
bool AppSettings::streamConfig(const QString &path, TreeSection *tree)
{
    QFile file(path);
    // Unbuffered: the cursor reads large pieces itself.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    jsontext::Cursor cursor(&file);
    if (!cursor.beginObject())
        return false;
    QVariantMap top;
    bool treeRead = false;
    QString key;
    while (cursor.nextMember(&key)) {
        if (key == kSrv) {
            // A second "srv" ends the streaming, since the section has already taken the first
            // one.
            if (treeRead || !tree->read(cursor))
                return false;
            treeRead = true;
            continue;
        }
        // Inserting a key that is already there leaves the size unchanged, which is how a
        // duplicate member is noticed; such a file is left to the whole-file read. The hint at the
        // end makes insertion cheap for keys in ascending order, the order writeConfig() produces.
        const qsizetype before = top.size();
        const auto slot = top.insert(top.cend(), key, QVariant());
        if (top.size() == before || !cursor.value(&slot.value()))
            return false;
    }
    // The loop also ends when the cursor fails, so a complete object has to be confirmed
    // afterwards: no cursor error, nothing after the closing brace and no read error from the
    // device.
    if (cursor.failed() || !cursor.atEnd() || file.error() != QFileDevice::NoError)
        return false;
    // The same test as in openConfig(), but "srv" never enters `top` here, so treeRead stands for
    // it.
    if (!treeRead && !top.contains(kScanSettings) && !top.contains(kApp))
        return false;
    readTop(top);
    // Must follow readTop(), which sets the flag to false.
    m_treeInSection = treeRead;
    setCurrentConfigFile(path);
    return true;
}

bool AppSettings::openConfig(const QString &path, TreeSection *tree)
{
    setError(NoError);
    const QString absolute = configPath(path);
    if (absolute.isEmpty()) {
        setError(NoFileName);
        return false;
    }
    // Every reader of configurations comes here: a save of the file or of its backup
    // that was killed is cleared up at the next read.
    AtomicFile::removeLeftovers(absolute);
    // The backup has leftovers of its own, beside its own path, so it is cleared separately.
    AtomicFile::removeLeftovers(BackupFile::pathOf(absolute));
    if (tree && streamConfig(absolute, tree))
        return true;
    // Stays empty when the file is missing or blank, and readTop() then produces an empty
    // configuration.
    QVariantMap top;
    QFile file(absolute);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            setError(SystemError, file.errorString());
            PV_ERR(QStringLiteral("can't read '%1': %2").arg(absolute, m_lastError));
            return false;
        }
        const QByteArray text = file.readAll();
        // readAll() returns what it got before an error. Without this check a partly read file
        // could pass for a blank one or be reported as a parse error.
        if (file.error() != QFileDevice::NoError) {
            setError(SystemError, file.errorString());
            PV_ERR(QStringLiteral("can't read '%1': %2").arg(absolute, m_lastError));
            return false;
        }
        // An empty file holds nothing that could be lost: an empty configuration.
        const bool blank = std::all_of(text.cbegin(), text.cend(), [](char c) { return std::isspace(uchar(c)); });
        // A blank text would fail in the parser and hold none of the known members, so it skips
        // both checks.
        if (!blank) {
            int line = 0;
            QString message;
            if (!parseConfigText(text, &top, &line, &message)) {
                setError(line > 0 ? ParseError : NotAnObject, message, line);
                PV_ERR(QStringLiteral("parse error in '%1', %2").arg(absolute, m_lastError));
                return false;
            }
            // Another JSON file (a device template, say) must not become the
            // current file: the next save would replace it with a configuration.
            if (!top.contains(kSrv) && !top.contains(kScanSettings) && !top.contains(kApp)) {
                setError(NoConfiguration);
                PV_ERR(QStringLiteral("'%1': %2").arg(absolute, m_lastError));
                return false;
            }
        }
    }
    // Every refusal has returned by now, so a rejected file leaves the record and the current file
    // unchanged.
    readTop(top);
    setCurrentConfigFile(absolute);
    return true;
}

void AppSettings::readTop(const QVariantMap &top)
{
    // This path puts the tree, if there is one, into `srv`; streamConfig() sets the flag
    // afterwards when a section took it.
    m_treeInSection = false;
    // What remains after the removals is written back by writeConfig(). From a file with "app",
    // "srv" and "notes", only "notes" is kept here.
    m_otherMembers = top;
    m_otherMembers.remove(kSrv);
    m_otherMembers.remove(kScanSettings);
    m_otherMembers.remove(kApp);
    srv = top.value(kSrv).toMap();
    scan_settings = top.value(kScanSettings).toMap();
    readApp(top.value(kApp).toMap());
}

// A missing key reads as false, 0 or empty and so overwrites the earlier value. The keys and text
// forms must match those in appMap(), or a setting is lost between saving and loading.
void AppSettings::readApp(const QVariantMap &app)
{
    log_flags = app.value(QStringLiteral("log_flags")).toStringList();
    mqtt = app.value(QStringLiteral("mqtt")).toMap();
    log_file_enabled = app.value(QStringLiteral("log_file_enabled")).toBool();
    clear_queue = app.value(QStringLiteral("clear_queue")).toBool();
    start_collapsed = app.value(QStringLiteral("start_collapsed")).toBool();
    dde_enabled = app.value(QStringLiteral("dde_enabled")).toBool();
    opc_enabled = app.value(QStringLiteral("opc_enabled")).toBool();
    update_stat_by_timer = app.value(QStringLiteral("update_stat_by_timer")).toBool();
    // A missing or malformed time becomes an invalid QTime, for which statisticsInterval() returns
    // -1.
    update_stat_timer = QTime::fromString(app.value(QStringLiteral("update_stat_timer")).toString(),
                                          QLatin1String(TimerFormat));
    update_stat_counter = app.value(QStringLiteral("update_stat_counter")).toInt();
    modbus_logging_mode = app.value(QStringLiteral("modbus_logging_mode")).toInt();
    language = app.value(QStringLiteral("language")).toString();
    if (language.isEmpty())
        language = QStringLiteral("en_US");
    // Geometry is binary and JSON holds only text, hence Base64 in both directions.
    geometry = QByteArray::fromBase64(app.value(QStringLiteral("geometry")).toString().toLatin1());
    rt_tag_view_mode =
        app.value(QStringLiteral("rt_tag_view_mode")).toString().toUpper() == QLatin1String("COMPACT");
    bool ok = false;
    const int limit = app.value(QStringLiteral("log_view_lines_limit")).toInt(&ok);
    // A missing, non-numeric or out-of-range value, such as 0 or 10000, leaves the present limit
    // in place.
    if (ok && limit >= 1 && limit <= 9999)
        log_view_lines_limit = limit;
}

QVariantMap AppSettings::appMap() const
{
    QVariantMap app;
    app.insert(QStringLiteral("log_file_enabled"), log_file_enabled);
    // Files written before the publisher existed stay as they were until it is set up.
    if (!mqtt.isEmpty())
        app.insert(QStringLiteral("mqtt"), mqtt);
    app.insert(QStringLiteral("log_flags"), log_flags);
    app.insert(QStringLiteral("clear_queue"), clear_queue);
    app.insert(QStringLiteral("start_collapsed"), start_collapsed);
    app.insert(QStringLiteral("dde_enabled"), dde_enabled);
    app.insert(QStringLiteral("opc_enabled"), opc_enabled);
    app.insert(QStringLiteral("update_stat_by_timer"), update_stat_by_timer);
    app.insert(QStringLiteral("update_stat_timer"), update_stat_timer.toString(QLatin1String(TimerFormat)));
    app.insert(QStringLiteral("update_stat_counter"), update_stat_counter);
    app.insert(QStringLiteral("modbus_logging_mode"), modbus_logging_mode);
    app.insert(QStringLiteral("language"), language);
    app.insert(QStringLiteral("geometry"), QString::fromLatin1(geometry.toBase64()));
    app.insert(QStringLiteral("rt_tag_view_mode"),
               rt_tag_view_mode ? QStringLiteral("COMPACT") : QStringLiteral("FULL"));
    return app;
}

bool AppSettings::setCurrentConfigFile(const QString &name)
{
    // The start-up file is not touched, so it goes on naming the last configuration for the next
    // start.
    if (name.isEmpty()) {
        m_currentConfigFile.clear();
        return true;
    }
    m_currentConfigFile = configPath(name);
    return writeStartupFile(m_currentConfigFile);
}

bool AppSettings::save(const TreeSection *tree)
{
    if (m_currentConfigFile.isEmpty()) {
        setError(NoFileName);
        PV_ERR(m_lastError);
        return false;
    }
    return saveTo(m_currentConfigFile, tree);
}

bool AppSettings::saveTo(const QString &name, const TreeSection *tree)
{
    setError(NoError);
    const QString path = configPath(name);
    if (path.isEmpty()) {
        setError(NoFileName);
        PV_ERR(m_lastError);
        return false;
    }
    // The state below changes only after a successful write, so a failed save leaves the record
    // and the current file as they were.
    if (!writeConfig(path, tree))
        return false;
    // The section's tree is in the file now; the record's copy would only be stale.
    if (tree) {
        srv.clear();
        m_treeInSection = true;
    }
    m_currentConfigFile = path;
    // By now the configuration is written and current. StartupFileError therefore concerns only
    // which file the next start opens, not the saved settings.
    if (!writeStartupFile(path)) {
        setError(StartupFileError, m_startupFile);
        return false;
    }
    return true;
}

bool AppSettings::writeConfig(const QString &path, const TreeSection *tree)
{
    // The tree was read into a section: without it there is no tree to write, and
    // an empty one must never replace the file's.
    if (!tree && m_treeInSection) {
        setError(SystemError, QStringLiteral("the item tree is not in the settings record"));
        PV_ERR(QStringLiteral("failed to write '%1': %2").arg(path, m_lastError));
        return false;
    }
    // Members other programs or later versions put into the file read last stay
    // in the configuration.
    QVariantMap top = m_otherMembers;
    // With a section the empty value only holds the key's place: the map is written in key order
    // ("app", "scan_settings", "srv"), and the section writes its tree when the loop reaches
    // "srv".
    top.insert(kSrv, tree ? QVariant() : QVariant(srv));
    top.insert(kScanSettings, scan_settings);
    top.insert(kApp, appMap());

    QString reason;
    const bool ok = AtomicFile::write(
        path,
        [&](QIODevice *file) {
            jsontext::StreamWriter writer(file);
            writer.beginObject();
            for (auto it = top.cbegin(); it != top.cend(); ++it) {
                writer.key(it.key());
                if (tree && it.key() == kSrv)
                    tree->write(writer);
                else if (!writer.value(it.value()))
                    writer.value(QJsonValue::fromVariant(it.value()).toVariant()); // as the toolkit writes it
            }
            writer.endObject();
            // The outcome of the whole stream is reported here, so the individual writes in the
            // loop need no checks of their own.
            return writer.finish();
        },
        &reason);
    if (!ok) {
        setError(SystemError, reason);
        PV_ERR(QStringLiteral("failed to write '%1': %2").arg(path, m_lastError));
        return false;
    }
    return true;
}

bool AppSettings::writeStartupFile(const QString &configFile)
{
    // Reports success although nothing is written, so that callers do not take switched-off
    // recording for a failure.
    if (!m_recordStartupFile)
        return true;
    QSettings startup(m_startupFile, QJsonSettings::format());
    startup.setValue(kCfgFilename, configFile);
    return syncSettings(startup);
}

quint32 AppSettings::logFlagWord() const
{
    // The levels occupy the three lowest bits, which are clear in this base: "ERR" and "INFO"
    // together give 0x08ED0005. Other names in log_flags have no effect.
    quint32 flags = 0x08ED0000;
    if (log_flags.contains(QLatin1String("ERR")))
        flags |= 1;
    if (log_flags.contains(QLatin1String("WARN")))
        flags |= 2;
    if (log_flags.contains(QLatin1String("INFO")))
        flags |= 4;
    return flags;
}

int AppSettings::statisticsInterval() const
{
    // Midnight is a valid time and gives 0, so callers must tell 0 from the negative result.
    if (!update_stat_timer.isValid())
        return -1;
    const QTime t = update_stat_timer;
    // 00:01:30.250 gives 60000 + 30000 + 250 = 90250. The largest time of day gives 86399999, well
    // within an int.
    return t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000 + t.msec();
}
