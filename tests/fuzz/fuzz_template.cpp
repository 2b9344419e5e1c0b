// Device template files as the catalogue reads them (a user's file may hold anything),
// applied to a device. A template written from that device reads back to the same
// device.

#include "fuzzcheck.h"

#include "config/device.h"
#include "config/server.h"
#include "frame/qjsonsettings.h"
#include "templates/devicetemplatecatalog.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

Device *newDevice(Server *root)
{
    ServerItem *port = root->addChild(QStringLiteral("P"), -1);
    return static_cast<Device *>(port->addChild(QStringLiteral("D"), -1));
}

// The template file of a device, written and read as saveAsTemplate() and
// readTemplateFile() do.
QVariantMap writtenAndRead(const Device *device)
{
    QSettings::SettingsMap top;
    top.insert(QStringLiteral("id"), QStringLiteral("fuzz"));
    top.insert(QStringLiteral("device"), device->save());
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    FUZZ_CHECK(QJsonSettings::jsonWriteFunc(file, top));
    file.close();
    file.open(QIODevice::ReadOnly);
    QSettings::SettingsMap again;
    FUZZ_CHECK(QJsonSettings::jsonReadFunc(file, again));
    return again;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::ensureApplication();
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("input.tpl"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    const QVariantMap top = DeviceTemplateCatalog::readTemplateFile(path);
    const QString id = top.value(QStringLiteral("id")).toString();
    if (DeviceTemplateCatalog::isValidFileId(id)) {
        FUZZ_CHECK(!id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String(".."));
        FUZZ_CHECK(!id.isEmpty());
    }

    Server root;
    Device *device = newDevice(&root);
    device->applyTemplate(top.value(QStringLiteral("device")).toMap());
    FUZZ_CHECK(device->name() == QLatin1String("D"));

    const QVariantMap again = writtenAndRead(device);
    Server other;
    Device *copy = newDevice(&other);
    copy->applyTemplate(again.value(QStringLiteral("device")).toMap());
    FUZZ_CHECK(copy->save() == device->save());
    return 0;
}
