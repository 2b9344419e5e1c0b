#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantMap>

// The one record of application-wide settings. The settings are the "app" object
// of the configuration file in use, next to "srv" (the item tree) and
// "scan_settings", which the record holds between reading and saving. A small
// start-up file remembers the configuration file used last.
namespace jsontext {
class Cursor;
class StreamWriter;
} // namespace jsontext

class AppSettings
{
public:
    // The item tree ("srv") read and written by its owner straight from and into
    // the file, in place of the `srv` record: the tree of a large configuration
    // then never exists as variants and the file never whole in memory.
    class TreeSection
    {
    public:
        virtual ~TreeSection() = default;
        // Reads the member's value at the cursor. False when the cursor failed:
        // the file is then read as without a section, the member into `srv`.
        virtual bool read(jsontext::Cursor &cursor) = 0;
        virtual void write(jsontext::StreamWriter &writer) const = 0;
    };

    // The single instance; the first call creates it and computes the file locations.
    static AppSettings *instance();
    // Destroys the instance (at the end of the entry function, and between tests).
    static void destroyInstance();

    // Reads the start-up file, then the configuration file it names; creates the
    // folders, the start-up file and the default configuration where missing. A
    // configuration file that exists but cannot be read (see openConfig()) gives an
    // empty record and no current file: false, with the reason in lastError().
    bool load(TreeSection *tree = nullptr);
    // load() that only checks the item tree and keeps none of it (treeInSection()
    // is then true): for start-up, before the window's document reads the file
    // again with a tree section.
    bool loadSettings();
    // Reads "srv", "scan_settings" and "app" of a configuration file into the
    // record and makes it the current file. A missing or unreadable file reads as
    // an empty configuration.
    bool readConfig(const QString &path);
    // Reads a configuration file the user chose, strictly: a file that exists and is
    // not a configuration (not JSON, not an object, or none of "srv", "scan_settings"
    // and "app") is refused with the reason in lastError() ("line N: message" for a
    // parse error), and the record and the current file stay as they were. A missing
    // or empty file reads as an empty configuration.
    //
    // With a tree section, "srv" goes to the section, `srv` stays empty and
    // treeInSection() is true, unless the file is not one the section reads
    // (then everything is as without one).
    bool openConfig(const QString &path, TreeSection *tree = nullptr);
    // Whether the last read gave "srv" to a tree section: a save must then have
    // one too, and is refused without.
    bool treeInSection() const { return m_treeInSection; }
    // The absolute path a configuration name stands for: relative names are taken
    // in the configuration folder.
    QString configPath(const QString &name) const;
    // Makes `name` the current configuration file (relative names are taken in the
    // configuration folder) and records it in the start-up file; an empty name only
    // clears the current file. False when the start-up file could not be written.
    bool setCurrentConfigFile(const QString &name);
    // Whether a file made current is recorded in the start-up file (on by default). The
    // headless server serves a file without changing what the window opens next.
    void setRecordStartupFile(bool on) { m_recordStartupFile = on; }
    // Writes the record into the current configuration file and records that file
    // in the start-up file. False, with the reason in the diagnostic log, when a file
    // could not be written; the old file is then left as it was.
    bool save(const TreeSection *tree = nullptr);
    // Writes the record into the file `name` (relative names in the configuration
    // folder) and, only when that succeeded, makes it the current file. On failure
    // the reason (the system's text) is in lastError(), the file is left as it was
    // and the current file does not change. With a tree section, the section
    // writes "srv" in place of the `srv` record.
    bool saveTo(const QString &name, const TreeSection *tree = nullptr);
    // The reason of the last failed load(), openConfig(), save() or saveTo(), in
    // English for the log; its kind, line and detail (the system's or the parser's
    // text) let the window say it in the user's language.
    enum ErrorKind { NoError, SystemError, ParseError, NotAnObject, NoConfiguration, NoFileName,
                     StartupFileError };
    QString lastError() const { return m_lastError; }
    ErrorKind lastErrorKind() const { return m_lastErrorKind; }
    int lastErrorLine() const { return m_lastErrorLine; }
    QString lastErrorDetail() const { return m_lastErrorDetail; }
    void createDefaults();

    // Diagnostic flag word for the sink: the line format and the levels of log_flags.
    quint32 logFlagWord() const;
    // Statistics refresh interval in milliseconds; negative for an invalid time.
    int statisticsInterval() const;

    QString dataDir() const { return m_dataDir; }
    QString cfgDir() const { return m_cfgDir; }
    QString logDir() const { return m_logDir; }
    QString logFile() const { return m_logFile; }
    QString templatesDir() const { return m_templatesDir; }
    QString startupFile() const { return m_startupFile; }
    QString defaultConfigFile() const { return m_defaultConfigFile; }
    QString currentConfigFile() const { return m_currentConfigFile; }

    // The record. Every load overwrites every field but log_view_lines_limit.
    QStringList log_flags;
    bool log_file_enabled = false;
    bool clear_queue = false;
    bool start_collapsed = false;
    bool dde_enabled = false;
    bool opc_enabled = false;
    bool update_stat_by_timer = false;
    QTime update_stat_timer;
    int update_stat_counter = 0;
    int modbus_logging_mode = 0;
    QString language = QStringLiteral("en_US");
    QByteArray geometry;
    bool rt_tag_view_mode = false; // true: "COMPACT", false: "FULL"
    int log_view_lines_limit = 1000;

    // The MQTT publisher's settings, the "mqtt" object of "app" as it stands (empty: off);
    // the publisher reads and checks them itself.
    QVariantMap mqtt;

    // Set at start-up when launched by the bus for a client ("-Embedding"); never saved.
    bool opc_forced = false;

    QVariantMap srv;
    QVariantMap scan_settings;

    static constexpr const char *TimerFormat = "HH:mm:ss.zzz";

private:
    AppSettings();
    void readApp(const QVariantMap &app);
    void readTop(const QVariantMap &top);
    // Writes "srv", "scan_settings" and "app" into path, keeping other top-level
    // members of a readable file there; atomic (a temporary file renamed over it).
    bool writeConfig(const QString &path, const TreeSection *tree);
    // openConfig() through a tree section: false, with nothing changed, when the
    // file is not read so (the usual way then reads it and reports its errors).
    bool streamConfig(const QString &path, TreeSection *tree);
    QVariantMap appMap() const;
    bool writeStartupFile(const QString &configFile);
    void setError(ErrorKind kind, const QString &detail = QString(), int line = 0);

    QString m_dataDir;
    QString m_cfgDir;
    QString m_logDir;
    QString m_logFile;
    QString m_templatesDir;
    QString m_startupFile;
    QString m_defaultConfigFile;
    QString m_currentConfigFile;
    QString m_lastError;
    ErrorKind m_lastErrorKind = NoError;
    QString m_lastErrorDetail;
    int m_lastErrorLine = 0;
    // Top-level members of the configuration file read last that are not ours.
    QVariantMap m_otherMembers;
    bool m_treeInSection = false;
    bool m_recordStartupFile = true;
};
