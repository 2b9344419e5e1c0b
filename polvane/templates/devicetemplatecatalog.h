#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class Device;

// The program-wide registry of device templates: the built-in ones compiled in
// under ":/templates" (compact) and ":/templates_full" (full), and the user's
// template files, which count as compact ones. A user file with the file name of
// a built-in one replaces it in both maps.
//
// Used in the user-interface thread only.
class DeviceTemplateCatalog : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceTemplateCatalog)

public:
    static constexpr const char *CompactFolder = ":/templates";
    static constexpr const char *FullFolder = ":/templates_full";
    static constexpr const char *EmptyTemplateFile = ":/templates/modbus_device.tpl";
    static constexpr const char *Extension = "tpl";

    // A compact template file as the last load() took it.
    struct TemplateFile
    {
        QString path;
        QString id;
        bool builtIn = false;
        QVariantMap data; // its top-level members
    };

    // The program's catalogue, created on first use (empty until load()).
    static DeviceTemplateCatalog *instance();

    explicit DeviceTemplateCatalog(QObject *parent = nullptr);
    ~DeviceTemplateCatalog() override;

    // Rebuilds both maps from the built-in folders and userFolder, then emits
    // changed(). Unreadable files, files without "id" and repeated ids are logged
    // and never stop the load.
    bool load(const QString &userFolder);

    // The top-level object of the template; empty when there is none.
    QVariantMap templateData(const QString &id) const;
    QVariantMap fullTemplateData(const QString &id) const;
    // The "device" object of the full or the compact template with that id, as
    // Device::applyTemplate takes it; empty when there is none.
    QVariantMap deviceObject(const QString &id, bool full) const;
    // Compact ids in ascending order.
    QStringList templateIds() const;
    QStringList fullTemplateIds() const;

    // The compact template files in the order a user picks from: the built-in ones by
    // file name (a user file replacing one stands in its place), then the user's own.
    // The empty device's file is not among them.
    QList<TemplateFile> compactFiles() const { return m_compactFiles; }

    bool builtInTemplateExists(const QString &id) const;
    bool userTemplateExists(const QString &id) const;
    // File names and paths of the built-in files seen by the last load().
    QSet<QString> builtInFileNames() const { return m_builtInFileNames; }
    QSet<QString> builtInPaths() const { return m_builtInPaths; }
    QString userFolder() const { return m_userFolder; }

    // Writes the device as the user template <user folder>/<id>.tpl (an existing
    // file is overwritten) and reloads the catalogue. False, with the reason in
    // the log and in lastError(), when the id cannot name a file in the user
    // folder or the file could not be written.
    bool saveAsTemplate(const Device *device, const QString &id, const QString &producer,
                        const QString &comment);
    // Why the last saveAsTemplate() failed (the system's text for a failed write).
    QString lastError() const { return m_lastError; }

    // All top-level members of a template file read through the JSON settings
    // format; empty when the file is missing or not JSON.
    static QVariantMap readTemplateFile(const QString &path);
    // True when id can be used as a file name in the user folder: not empty, no
    // directory separator, not "." or "..".
    static bool isValidFileId(const QString &id);

signals:
    void changed();

private:
    void loadFolder(const QString &folder, QStringList *overridden);
    void loadUserFolder(const QStringList &overridden);
    void appendFile(const QString &path, bool full);

    QMap<QString, QVariantMap> m_compact;
    QMap<QString, QVariantMap> m_full;
    QList<TemplateFile> m_compactFiles;
    QSet<QString> m_builtInPaths;
    QSet<QString> m_builtInFileNames;
    QString m_userFolder;
    QString m_lastError;
};
