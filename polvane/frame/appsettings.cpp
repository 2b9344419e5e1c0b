#include "appsettings.h"
#include "debuglog.h"
#include "qjsonsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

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
    settings.sync();
    if (settings.status() == QSettings::AccessError) {
        PV_ERR(QStringLiteral("failed to write '%1': %2")
                   .arg(settings.fileName(), statusText(settings.status())));
        return false;
    }
    return true;
}

} // namespace

AppSettings *AppSettings::instance()
{
    if (!s_instance)
        s_instance = new AppSettings;
    return s_instance;
}

void AppSettings::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

AppSettings::AppSettings()
{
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

void AppSettings::createDefaults()
{
    for (const QString &dir : {m_cfgDir, m_templatesDir, m_logDir})
        QDir().mkpath(dir);
    // No default configuration is shipped; a first configuration starts empty.
    QFile::copy(QStringLiteral(":cfg/quelt.cfg"), m_defaultConfigFile);
    writeStartupFile(m_defaultConfigFile);
}

void AppSettings::load()
{
    if (!QFileInfo::exists(m_startupFile))
        createDefaults();
    const QString path = QSettings(m_startupFile, QJsonSettings::format()).value(kCfgFilename).toString();
    if (!QFileInfo::exists(path))
        createDefaults();
    readConfig(path);
}

bool AppSettings::readConfig(const QString &path)
{
    const QSettings file(path, QJsonSettings::format());
    srv = file.value(QStringLiteral("srv")).toMap();
    scan_settings = file.value(QStringLiteral("scan_settings")).toMap();
    readApp(file.value(QStringLiteral("app")).toMap());
    setCurrentConfigFile(path);
    return true;
}

void AppSettings::readApp(const QVariantMap &app)
{
    log_flags = app.value(QStringLiteral("log_flags")).toStringList();
    log_file_enabled = app.value(QStringLiteral("log_file_enabled")).toBool();
    clear_queue = app.value(QStringLiteral("clear_queue")).toBool();
    start_collapsed = app.value(QStringLiteral("start_collapsed")).toBool();
    dde_enabled = app.value(QStringLiteral("dde_enabled")).toBool();
    opc_enabled = app.value(QStringLiteral("opc_enabled")).toBool();
    update_stat_by_timer = app.value(QStringLiteral("update_stat_by_timer")).toBool();
    update_stat_timer = QTime::fromString(app.value(QStringLiteral("update_stat_timer")).toString(),
                                          QLatin1String(TimerFormat));
    update_stat_counter = app.value(QStringLiteral("update_stat_counter")).toInt();
    modbus_logging_mode = app.value(QStringLiteral("modbus_logging_mode")).toInt();
    language = app.value(QStringLiteral("language")).toString();
    if (language.isEmpty())
        language = QStringLiteral("en_US");
    geometry = QByteArray::fromBase64(app.value(QStringLiteral("geometry")).toString().toLatin1());
    rt_tag_view_mode =
        app.value(QStringLiteral("rt_tag_view_mode")).toString().toUpper() == QLatin1String("COMPACT");
    bool ok = false;
    const int limit = app.value(QStringLiteral("log_view_lines_limit")).toInt(&ok);
    if (ok && limit >= 1 && limit <= 9999)
        log_view_lines_limit = limit;
}

QVariantMap AppSettings::appMap() const
{
    QVariantMap app;
    app.insert(QStringLiteral("log_file_enabled"), log_file_enabled);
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
    if (name.isEmpty()) {
        m_currentConfigFile.clear();
        return true;
    }
    m_currentConfigFile = QFileInfo(name).isRelative() ? joinPath(m_cfgDir, name) : name;
    return writeStartupFile(m_currentConfigFile);
}

bool AppSettings::save()
{
    if (m_currentConfigFile.isEmpty()) {
        PV_ERR(QStringLiteral("no configuration file to save to"));
        return false;
    }
    QSettings file(m_currentConfigFile, QJsonSettings::format());
    file.setValue(QStringLiteral("srv"), srv);
    file.setValue(QStringLiteral("scan_settings"), scan_settings);
    file.setValue(QStringLiteral("app"), appMap());
    if (!syncSettings(file))
        return false;
    return writeStartupFile(m_currentConfigFile);
}

bool AppSettings::writeStartupFile(const QString &configFile)
{
    QSettings startup(m_startupFile, QJsonSettings::format());
    startup.setValue(kCfgFilename, configFile);
    return syncSettings(startup);
}

quint32 AppSettings::logFlagWord() const
{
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
    if (!update_stat_timer.isValid())
        return -1;
    const QTime t = update_stat_timer;
    return t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000 + t.msec();
}
