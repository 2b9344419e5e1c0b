// The program's writers, one per command, for the save tests to run under injected
// faults and to kill in the middle of a save:
//
//   savetool config FILE TAGS VARIANT   builds a tree of TAGS tags (VARIANT changes
//                                       every tag) and saves it as the window's
//                                       document does; prints "saving" first
//   savetool backup FILE                makes FILE's ".bak" as the document does
//   savetool template FOLDER            saves a device as a user template in FOLDER
//   savetool export FILE                writes a tag export as the CSV commands do
//
// Exit 0 with "saved" on standard output, or 1 with the reason on standard error.
#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "config/tagcsv.h"
#include "frame/appsettings.h"
#include "frame/atomicfile.h"
#include "frame/backupfile.h"
#include "templates/devicetemplatecatalog.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

constexpr int TagsPerDevice = 100;
constexpr int Ports = 10;

void fillTag(Tag *tag, int index, int variant)
{
    tag->setEnabled(index % 7 != 0, false);
    tag->setAddressText(QString::number(index * 2 + variant));
    tag->setDeviceType(Tag::deviceTypeFromName(index % 2 ? QStringLiteral("uint16") : QStringLiteral("float32")));
    tag->setServerType(Tag::serverTypeFromName(index % 2 ? QStringLiteral("uint16") : QStringLiteral("float32")));
    tag->setAccess(index % 5 == 0 ? Tag::ReadWrite : Tag::ReadOnly);
    tag->setComment(QStringLiteral("variant %1 of value %2").arg(variant).arg(index));
}

std::unique_ptr<Server> buildTree(int tags, int variant)
{
    auto root = std::make_unique<Server>();
    const int devices = qMax(1, tags / TagsPerDevice);
    int made = 0;
    for (int d = 0; d < devices; ++d) {
        if (d % qMax(1, devices / Ports) == 0 && root->childCount() < Ports)
            root->addChild(QStringLiteral("Line%1").arg(root->childCount()), -1);
        auto *port = static_cast<Port *>(root->child(root->childCount() - 1));
        auto *device = static_cast<Device *>(port->addChild(QStringLiteral("Meter%1").arg(d), -1));
        device->setAddress(d % 247 + 1);
        for (int t = 0; t < TagsPerDevice && made < tags; ++t, ++made)
            fillTag(static_cast<Tag *>(device->addChild(QStringLiteral("Value%1").arg(t), -1)), made, variant);
    }
    return root;
}

int finish(bool ok, const QString &reason)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 1;
    }
    std::printf("saved\n");
    return 0;
}

int saveConfig(const QString &path, int tags, int variant)
{
    const std::unique_ptr<Server> root = buildTree(tags, variant);
    const ServerSection section(root.get());
    AppSettings *settings = AppSettings::instance();
    std::printf("saving\n");
    std::fflush(stdout);
    const bool ok = settings->saveTo(path, &section);
    return finish(ok, settings->lastError());
}

int saveTemplate(const QString &folder)
{
    DeviceTemplateCatalog catalog;
    catalog.load(folder);
    const std::unique_ptr<Server> root = buildTree(10, 0);
    const auto *device = static_cast<const Device *>(root->child(0)->child(0));
    const bool ok = catalog.saveAsTemplate(device, QStringLiteral("meter"), QStringLiteral("Velmora"), QString());
    return finish(ok, catalog.lastError());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    const QString path = args.value(2);
    QString reason;
    if (command == QLatin1String("config") && args.size() == 5)
        return saveConfig(path, args.at(3).toInt(), args.at(4).toInt());
    if (command == QLatin1String("backup") && args.size() == 3)
        return finish(BackupFile::make(path, &reason), reason);
    if (command == QLatin1String("template") && args.size() == 3)
        return saveTemplate(path);
    if (command == QLatin1String("export") && args.size() == 3) {
        const std::unique_ptr<Server> root = buildTree(200, 1);
        return finish(AtomicFile::write(path, tagcsv::exportTags(root.get()), &reason), reason);
    }
    std::fprintf(stderr, "usage: savetool config FILE TAGS VARIANT | backup FILE | template FOLDER | export FILE\n");
    return 2;
}
