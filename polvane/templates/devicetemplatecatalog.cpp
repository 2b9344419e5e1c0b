/*
 * Reads template files into two maps keyed by the id inside each file, one compact and one full,
 * plus an ordered list of the compact files. A load runs through the built-in folders first and
 * the user folder last, and each accepted file ends in appendFile(). Lookups by id answer from the
 * maps, whereas the two exists methods look for a file on disk or in the resources. Saving writes
 * a file into the user folder and then repeats the whole load, so the maps are never patched one
 * by one.
 */
#include "devicetemplatecatalog.h"

#include "config/device.h"
#include "frame/atomicfile.h"
#include "frame/debuglog.h"
#include "frame/qjsonsettings.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

Q_GLOBAL_STATIC(DeviceTemplateCatalog, s_catalog)

const QString idKey = QStringLiteral("id");

QFileInfoList templateFiles(const QString &folder)
{
    const QString pattern = QStringLiteral("*.") + QLatin1String(DeviceTemplateCatalog::Extension);
    // Sorting by name fixes the order of compactFiles(), and also which of two files with the same
    // id is read last and so wins.
    return QDir(folder).entryInfoList({pattern}, QDir::Files, QDir::Name);
}

QString fileNameOf(const QString &id)
{
    return id + QLatin1Char('.') + QLatin1String(DeviceTemplateCatalog::Extension);
}

} // namespace

DeviceTemplateCatalog *DeviceTemplateCatalog::instance()
{
    // Q_GLOBAL_STATIC gives null once the object has been destroyed at program exit.
    return s_catalog();
}

DeviceTemplateCatalog::DeviceTemplateCatalog(QObject *parent)
    : QObject(parent)
{
}

DeviceTemplateCatalog::~DeviceTemplateCatalog() = default;

bool DeviceTemplateCatalog::load(const QString &userFolder)
{
    m_builtInPaths.clear();
    m_builtInFileNames.clear();
    m_compact.clear();
    m_full.clear();
    m_compactFiles.clear();
    // Set before the folders are read, because loadFolder() looks here for replacements.
    m_userFolder = userFolder;

    QStringList overridden;
    // Built-in folders come before the user's: they fill the list of replaced names that
    // loadUserFolder() skips.
    for (const char *folder : {CompactFolder, FullFolder}) {
        const QString path = QLatin1String(folder);
        if (QFileInfo(path).isDir())
            loadFolder(path, &overridden);
    }
    loadUserFolder(overridden);
    emit changed();
    return true;
}

void DeviceTemplateCatalog::loadFolder(const QString &folder, QStringList *overridden)
{
    PV_INFO(QStringLiteral("Search templates in ") + folder);
    // Decides which map the files go to; ":/templates" does not contain this text.
    const bool full = folder.contains(QLatin1String("templates_full"));
    for (const QFileInfo &info : templateFiles(folder)) {
        QString path = info.absoluteFilePath();
        const QString fileName = info.fileName();
        // Recorded before path may be switched to the user's file. appendFile() looks the final
        // path up in this set, so a replacement is listed as not built in.
        m_builtInPaths.insert(path);
        m_builtInFileNames.insert(fileName);
        // The empty device's file is known as built in but gets no catalogue entry. The skip comes
        // before the replacement check, so a user file of that name is read later as one of the
        // user's own.
        if (path == QLatin1String(EmptyTemplateFile))
            continue;
        if (!m_userFolder.isEmpty()) {
            const QString userPath = QDir(m_userFolder).filePath(fileName);
            if (QFileInfo(userPath).isFile()) {
                path = userPath;
                overridden->append(fileName);
            }
        }
        appendFile(path, full);
    }
}

void DeviceTemplateCatalog::loadUserFolder(const QStringList &overridden)
{
    if (m_userFolder.isEmpty() || !QFileInfo(m_userFolder).isDir())
        return;
    // Templates are saved into this folder: a save that was killed is cleared up here.
    AtomicFile::removeLeftoversIn(m_userFolder);
    for (const QFileInfo &info : templateFiles(m_userFolder)) {
        PV_INFO(info.absoluteFilePath());
        // Already taken in place of the built-in file; reading it again would list it twice.
        if (overridden.contains(info.fileName()))
            continue;
        appendFile(info.absoluteFilePath(), false);
    }
}

void DeviceTemplateCatalog::appendFile(const QString &path, bool full)
{
    const QVariantMap data = readTemplateFile(path);
    const QString id = data.value(idKey).toString();
    // Also the way a file that could not be opened or parsed ends up here, since
    // readTemplateFile() returns an empty map for it.
    if (id.isEmpty()) {
        PV_ERR(QStringLiteral("invalid template '%1'").arg(path));
        return;
    }
    QMap<QString, QVariantMap> &map = full ? m_full : m_compact;
    // Only logged: the insert below replaces the earlier data. If a.tpl and then b.tpl both carry
    // the id "X", templateData("X") gives the data of b.tpl, while m_compactFiles keeps an entry
    // for each.
    if (map.contains(id)) {
        PV_INFO((full ? QStringLiteral("FULL catalog already contains template '%1'")
                      : QStringLiteral("catalog already contains template '%1'"))
                    .arg(id));
    }
    map.insert(id, data);
    if (!full)
        m_compactFiles.append({path, id, m_builtInPaths.contains(path), data});
}

QVariantMap DeviceTemplateCatalog::templateData(const QString &id) const
{
    return m_compact.value(id);
}

QVariantMap DeviceTemplateCatalog::fullTemplateData(const QString &id) const
{
    return m_full.value(id);
}

QVariantMap DeviceTemplateCatalog::deviceObject(const QString &id, bool full) const
{
    const QVariantMap data = full ? fullTemplateData(id) : templateData(id);
    // A missing template or a missing member both turn into an empty map here.
    return data.value(QStringLiteral("device")).toMap();
}

QStringList DeviceTemplateCatalog::templateIds() const
{
    return m_compact.keys();
}

QStringList DeviceTemplateCatalog::fullTemplateIds() const
{
    return m_full.keys();
}

bool DeviceTemplateCatalog::builtInTemplateExists(const QString &id) const
{
    // Goes by the file name, not by the id stored in the file, so the answer can differ from
    // templateIds().
    return QFileInfo::exists(QLatin1String(CompactFolder) + QLatin1Char('/') + fileNameOf(id));
}

bool DeviceTemplateCatalog::userTemplateExists(const QString &id) const
{
    return !m_userFolder.isEmpty() && QFileInfo::exists(QDir(m_userFolder).filePath(fileNameOf(id)));
}

bool DeviceTemplateCatalog::isValidFileId(const QString &id)
{
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..")
        && !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\'));
}

bool DeviceTemplateCatalog::saveAsTemplate(const Device *device, const QString &id,
                                           const QString &producer, const QString &comment)
{
    m_lastError.clear();
    if (!device) {
        m_lastError = QStringLiteral("no device");
        return false;
    }
    // The id becomes a file name: it must not reach outside the user folder.
    if (!isValidFileId(id)) {
        m_lastError = QStringLiteral("invalid template id '%1'").arg(id);
        PV_ERR(m_lastError);
        return false;
    }
    if (m_userFolder.isEmpty() || !QDir().mkpath(m_userFolder)) {
        m_lastError = QStringLiteral("no user template folder '%1'").arg(m_userFolder);
        PV_ERR(m_lastError);
        return false;
    }

    QVariantMap deviceObject = device->save();
    // The template's name replaces the device's own in the saved map.
    deviceObject.insert(QStringLiteral("name"), id);

    // Overwriting: members of an older file of that name must not survive.
    QSettings::SettingsMap top;
    top.insert(idKey, id);
    top.insert(QStringLiteral("name"), id);
    top.insert(QStringLiteral("producer"), producer);
    top.insert(QStringLiteral("comment"), comment);
    // Local time with a 24-hour clock: 14 March 2021, 09:05:07 gives "20210314090507".
    top.insert(QStringLiteral("version"), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    top.insert(QStringLiteral("device"), deviceObject);

    // Written past the settings store, atomically, so that a failure comes with
    // the system's reason.
    const QString path = QDir(m_userFolder).filePath(fileNameOf(id));
    const bool ok = AtomicFile::write(
        path, [&top](QIODevice *file) { return QJsonSettings::jsonWriteFunc(*file, top); }, &m_lastError);
    if (!ok) {
        PV_ERR(QStringLiteral("failed to write template '%1': %2").arg(path, m_lastError));
        return false;
    }
    // The reload makes the new template visible to lookups and emits changed() before this
    // returns. References or positions taken from the old list no longer fit.
    return load(m_userFolder);
}

QVariantMap DeviceTemplateCatalog::readTemplateFile(const QString &path)
{
    QVariantMap data;
    if (!QFileInfo(path).isFile())
        return data;
    // Read past the settings store, as saveAsTemplate() writes past it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return data;
    QBuffer text;
    text.setData(file.readAll());
    text.open(QIODevice::ReadOnly);
    QSettings::SettingsMap top;
    // data is filled only after a successful parse, so a broken file gives an empty map and not a
    // partial one.
    if (QJsonSettings::jsonReadFunc(text, top))
        data = top;
    return data;
}
