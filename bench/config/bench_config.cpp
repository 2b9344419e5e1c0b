// Builds a configuration of 10 ports x 100 devices x 100 tags, writes it to a
// configuration file and reads it back the way the program does (the settings
// record with the tree section: the tree goes straight between items and file),
// and reports the rates and the memory of the loaded tree per tag. The last
// three lines are the figures:
//   save_tags_per_s: N
//   load_tags_per_s: N
//   bytes_per_tag: N   (resident memory of the loaded tree / tags)

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "frame/appsettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int Ports = 10;
constexpr int DevicesPerPort = 100;
constexpr int TagsPerDevice = 100;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

qint64 heapInUse()
{
    return static_cast<qint64>(mallinfo2().uordblks);
}

void fillTag(Tag *tag, int index)
{
    static const char *types[] = {"int16", "uint16", "int32", "float32", "float64", "bit"};
    const QString type = QString::fromLatin1(types[index % 6]);
    tag->setEnabled(index % 7 != 0, false);
    tag->setAddressText(index % 2 ? QStringLiteral("0x%1").arg(index * 2, 4, 16, QLatin1Char('0'))
                                  : QString::number(index * 2));
    tag->setDeviceType(Tag::deviceTypeFromName(type));
    tag->setServerType(type == QLatin1String("bit") ? Tag::ServerBool
                                                    : Tag::serverTypeFromName(type));
    tag->setAccess(index % 5 == 0 ? Tag::ReadWrite : Tag::ReadOnly);
    tag->setReadFunction(index % 3 ? 3 : 4);
    tag->setWriteFunction(16);
    tag->setByteOrderEnabled(index % 4 == 0);
    tag->setComment(index % 3 == 0 ? QStringLiteral("measured value %1").arg(index) : QString());
    tag->setRequestDelay(1);
    if (index % 10 == 0) {
        tag->setUseBitExtraction(true);
        tag->setFirstBit(2);
        tag->setLastBit(5);
    }
}

std::unique_ptr<Server> buildTree()
{
    auto root = std::make_unique<Server>();
    for (int p = 0; p < Ports; ++p) {
        auto *port = static_cast<Port *>(root->addChild(QStringLiteral("Line%1").arg(p), -1));
        port->setEnabled(true, false);
        port->setPortType(p % 2 ? Port::ModbusTcp : Port::ModbusRtu);
        port->setSerialName(QStringLiteral("ttyUSB%1").arg(p));
        port->setIpAddress(QStringLiteral("10.0.%1.1:502").arg(p));
        for (int d = 0; d < DevicesPerPort; ++d) {
            auto *device = static_cast<Device *>(port->addChild(QStringLiteral("Meter%1").arg(d), -1));
            device->setEnabled(true, false);
            device->setAddress(d + 1);
            device->setProducer(QStringLiteral("Velmora"));
            device->setTemplateId(QStringLiteral("meter-v1"));
            for (int t = 0; t < TagsPerDevice; ++t) {
                auto *tag = static_cast<Tag *>(device->addChild(QStringLiteral("Value%1").arg(t), -1));
                fillTag(tag, t);
            }
        }
    }
    return root;
}

// Processor time of this process (user and system, page faults included): on a
// machine busy with other work it varies much less than the elapsed time.
qint64 cpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void print(const char *key, qint64 value)
{
    std::printf("%s: %lld\n", key, static_cast<long long>(value));
    std::fflush(stdout);
}

// The settings record keeps its own files (the start-up file) below the data
// folder: the bench gives it one of its own.
bool useScratchDataFolder(const QTemporaryDir &dir)
{
    return dir.isValid() && qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
}

// Child mode: loads a file in a fresh process, so that the resident memory
// measured is the loaded tree's and not memory left over from building.
int loadInFreshProcess(const QString &path)
{
    const QTemporaryDir data;
    if (!useScratchDataFolder(data))
        return 2;
    AppSettings *settings = AppSettings::instance();
    ::malloc_trim(0);
    const qint64 rssBefore = residentBytes();
    const qint64 heapBefore = heapInUse();
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = cpuNs();
    ServerSection section(nullptr);
    if (!settings->openConfig(path, &section) || !settings->treeInSection())
        return 3;
    const std::unique_ptr<Server> loaded = section.takeRead();
    const qint64 loadNs = timer.nsecsElapsed();
    const qint64 loadCpuNs = cpuNs() - cpuStart;
    const qint64 rssAfter = residentBytes();
    const qint64 heapAfter = heapInUse();
    print("loaded_tags", loaded ? loaded->tagCount() : 0);
    print("load_ns", loadNs);
    print("load_cpu_ns", loadCpuNs);
    print("rss_delta", rssAfter - rssBefore);
    print("heap_delta", heapAfter - heapBefore);
    return 0;
}

// Writes the tree as the program saves its configuration.
bool saveAsProgram(const Server *root, const QString &path)
{
    const ServerSection section(root);
    return AppSettings::instance()->saveTo(path, &section);
}

// Profiling mode: builds the tree and writes it to a file that stays, so that
// saving and loading ("--load") can be profiled one at a time.
int saveToFile(const QString &path)
{
    const QTemporaryDir data;
    if (!useScratchDataFolder(data))
        return 2;
    std::unique_ptr<Server> built = buildTree();
    const qint64 cpuStart = cpuNs();
    if (!saveAsProgram(built.get(), path))
        return 1;
    print("save_cpu_ns", cpuNs() - cpuStart);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--load"))
        return loadInFreshProcess(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--save"))
        return saveToFile(args.at(2));

    const qint64 tags = qint64(Ports) * DevicesPerPort * TagsPerDevice;
    const QTemporaryDir data;
    if (!useScratchDataFolder(data))
        return 1;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Server> built = buildTree();
    const qint64 buildMs = timer.elapsed();

    const QString cfg = data.filePath(QStringLiteral("bench.cfg"));
    timer.restart();
    const qint64 cpuStart = cpuNs();
    if (!saveAsProgram(built.get(), cfg))
        return 1;
    const qint64 saveNs = timer.nsecsElapsed();
    const qint64 saveCpuNs = cpuNs() - cpuStart;
    const qint64 fileBytes = QFileInfo(cfg).size();
    built.reset();

    QProcess child;
    child.start(app.applicationFilePath(), {QStringLiteral("--load"), cfg});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return 1;
    QMap<QString, qint64> figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            figures.insert(QString::fromLatin1(line.left(colon)), line.mid(colon + 1).trimmed().toLongLong());
    }
    if (figures.value(QStringLiteral("loaded_tags")) != tags) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    const qint64 loadNs = figures.value(QStringLiteral("load_ns"));

    print("tags", tags);
    print("file_bytes", fileBytes);
    print("build_ms", buildMs);
    print("save_ms (tree to file)", saveNs / 1000000);
    print("load_ms (file to tree)", loadNs / 1000000);
    print("save_cpu_ms", saveCpuNs / 1000000);
    print("load_cpu_ms", figures.value(QStringLiteral("load_cpu_ns")) / 1000000);
    print("heap_bytes_per_tag", figures.value(QStringLiteral("heap_delta")) / tags);
    print("save_tags_per_s", tags * 1000000000LL / qMax<qint64>(saveNs, 1));
    print("load_tags_per_s", tags * 1000000000LL / qMax<qint64>(loadNs, 1));
    print("bytes_per_tag", figures.value(QStringLiteral("rss_delta")) / tags);
    return 0;
}
