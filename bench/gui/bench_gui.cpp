// What the configuration tree and the live tag table cost, on the offscreen platform:
//
//   bench_gui [--seconds S]
//       1. A configuration of 100,000 tags (10 ports x 100 devices x 100 tags) as a
//          configuration text: the core's load alone (parse and build the tree, as
//          bench_config does), then the same text opened into the tree model and a
//          tree view with every port expanded, up to its first painted frame. Prints
//          both times, the peak memory per tag and "tree_open_vs_config_load: R".
//       2. 16 ports x 1000 tags at 1-second periods against 16 polvane-sim slaves,
//          root activated, for S seconds (default 10) with the tag table showing
//          every tag in run mode, then S seconds without the table. Prints for each
//          the requests completed, the main thread's share of a core and the longest
//          lateness of a 10 ms timer, and last "gui_vs_headless_cpu: R", the process
//          CPU per completed request with the table divided by without.
//
//   bench_gui --traffic [--seconds S]
//       The 16 ports of 2. polling with the traffic log on and the "Traffic" window
//       showing, fed as the main window feeds it, for S seconds, then S seconds with
//       nobody listening to the traffic (no lines are built then). Prints the traffic
//       lines per second that reach the window, the main thread's share of a core,
//       the longest lateness of a 10 ms timer, the window's lines and text size at the
//       end (bounded by its line limit), and last "traffic_vs_headless_cpu: R", the
//       process CPU per completed request with the traffic window divided by without.

#include "../common/benchutil.h"
#include "../common/simslave.h"
#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "engine/engine.h"
#include "engine/portthread.h"
#include "frame/debugqt.h"
#include "frame/jsontext.h"
#include "modbus/portlink.h"
#include "models/servermodel.h"
#include "models/tagtablefiltermodel.h"
#include "models/tagtablemodel.h"
#include "modbus/modbuslogger.h"
#include "views/treeview.h"
#include "windows/debugwindow.h"
#include "windows/linerelay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Heap in use now, in bytes.
long heapInUse()
{
    return long(mallinfo2().uordblks);
}

QVariantMap tagObject(int index, int period)
{
    return QVariantMap{
        {QStringLiteral("name"), QStringLiteral("t%1").arg(index)},
        {QStringLiteral("address"), QString::number(index * 2)},
        {QStringLiteral("access"), QStringLiteral("ReadOnly")},
        {QStringLiteral("device_type"), QStringLiteral("uint32")},
        {QStringLiteral("server_type"), QStringLiteral("uint32")},
        {QStringLiteral("read_func"), 3},
        {QStringLiteral("polling_period"), period},
        {QStringLiteral("request_delay"), 0},
        {QStringLiteral("enabled"), true},
    };
}

QVariantMap portObject(const QString &name, int tcpPort, int devices, int tags, int period)
{
    QVariantList tagList;
    for (int i = 0; i < tags; ++i)
        tagList.append(tagObject(i, period));
    QVariantList deviceList;
    for (int d = 0; d < devices; ++d)
        deviceList.append(benchDevice(QStringLiteral("D%1").arg(d), tagList));
    return benchTcpPort(name, tcpPort, deviceList);
}

// The tree of a configuration text ({"srv": ...}), read as the program reads its
// files: straight into items.
std::unique_ptr<Server> readTree(const QByteArray &text)
{
    jsontext::Cursor cursor(text);
    QString key;
    ServerSection section(nullptr);
    if (!cursor.beginObject() || !cursor.nextMember(&key) || !section.read(cursor))
        return nullptr;
    return section.takeRead();
}

// Notes the first paint of a widget.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

double coreLoadSeconds(const QByteArray &text)
{
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<Server> root = readTree(text);
    return double(timer.nsecsElapsed()) * 1e-9;
}

// The time to open the text into the model and a view up to its first painted frame;
// the heap the open tree and view hold goes to *heapGrowth.
double treeOpenSeconds(const QByteArray &text, long *heapGrowth)
{
    const long heapBefore = heapInUse();
    QElapsedTimer timer;
    timer.start();
    ServerModel model;
    model.load(readTree(text));
    TreeView view;
    PaintWatch watch;
    view.viewport()->installEventFilter(&watch);
    view.setHeaderHidden(true);
    view.setModel(&model);
    for (const QModelIndex &index : model.auto_expanded_indexes())
        view.expand(index);
    view.resize(400, 800);
    view.show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    *heapGrowth = heapInUse() - heapBefore;
    view.setModel(nullptr);
    return seconds;
}

int runTreeOpen()
{
    constexpr int Ports = 10;
    constexpr int Devices = 100;
    constexpr int Tags = 100;
    QVariantList ports;
    for (int p = 0; p < Ports; ++p)
        ports.append(portObject(QStringLiteral("Line%1").arg(p), 1502, Devices, Tags, 1000));
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(
        QVariantMap{{QStringLiteral("srv"), QVariantMap{{QStringLiteral("ports"), ports}}}})).toJson();
    ports.clear();

    // Best of five each after a round that warms the heap, in turns, so that neither
    // profits from a fresh or a warm heap alone.
    double core = 1e9;
    double open = 1e9;
    long growth = 0;
    for (int round = 0; round <= 5; ++round) {
        long roundGrowth = 0;
        double roundCore = 0;
        double roundOpen = 0;
        if (round % 2) {
            roundOpen = treeOpenSeconds(text, &roundGrowth);
            roundCore = coreLoadSeconds(text);
        } else {
            roundCore = coreLoadSeconds(text);
            roundOpen = treeOpenSeconds(text, &roundGrowth);
        }
        growth = std::max(growth, roundGrowth);
        if (round == 0)
            continue;
        core = std::min(core, roundCore);
        open = std::min(open, roundOpen);
    }
    const int tagCount = Ports * Devices * Tags;
    std::printf("config_load: %.3f s for %d tags\n", core, tagCount);
    std::printf("tree_open: %.3f s to the first painted frame\n", open);
    std::printf("peak_memory_per_tag: %.0f bytes (heap of the open tree and view; peak resident %.1f MiB)\n",
                double(growth) / tagCount, double(peakResidentKiB()) / 1024.0);
    std::printf("tree_open_vs_config_load: %.2f\n", open / core);
    return 0;
}


// Times every event the main thread delivers from its event loop, so that a stall can
// be told by what was running: the longest delivery, its receiver and event type, and
// the processor time it took (far less than its duration when the thread waited for a
// core).
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;

    void resetLongest()
    {
        m_longestNs = 0;
        m_longestWhat.clear();
    }
    double longestMs() const { return double(m_longestNs) * 1e-6; }
    const QByteArray &longestWhat() const { return m_longestWhat; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        const double cpuMs = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) * 1e3;
        --m_depth;
        if (ns > m_longestNs) {
            m_longestNs = ns;
            m_longestWhat = QByteArray(receiver->metaObject()->className()) + " \"" +
                            receiver->objectName().toUtf8() + "\" event " + QByteArray::number(type) +
                            ", " + QByteArray::number(cpuMs, 'f', 1) + " ms of processor";
        }
        return result;
    }

private:
    int m_depth = 0;
    qint64 m_longestNs = 0;
    QByteArray m_longestWhat;
};

BenchApplication *benchApp()
{
    return static_cast<BenchApplication *>(QCoreApplication::instance());
}

struct RunResult
{
    quint64 requests = 0;
    double processCpu = 0;
    double mainShare = 0;
    qint64 longestStallMs = 0;
    double longestEventMs = 0;
    QByteArray longestEvent;
};

RunResult measure(Engine &engine, int seconds)
{
    QEventLoop loop;
    qint64 longestLate = 0;
    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        longestLate = std::max(longestLate, tick.restart() - 10);
    });
    auto processed = [&engine] {
        quint64 total = 0;
        for (PortThread *thread : engine.portThreads())
            total += thread->processedCount();
        return total;
    };
    const quint64 processed0 = processed();
    const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    tick.start();
    probe.start();
    benchApp()->resetLongest();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    RunResult result;
    result.requests = processed() - processed0;
    result.processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    result.mainShare = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0) / (double(wall.elapsed()) / 1000.0);
    result.longestStallMs = longestLate;
    result.longestEventMs = benchApp()->longestMs();
    result.longestEvent = benchApp()->longestWhat();
    return result;
}

void printRun(const char *name, const RunResult &r)
{
    std::printf("%s: %llu requests, main_thread_core_share %.3f, longest_stall %lld ms, cpu %.2f us/request\n", name,
                static_cast<unsigned long long>(r.requests), r.mainShare, static_cast<long long>(r.longestStallMs),
                r.requests ? r.processCpu / double(r.requests) * 1e6 : 0.0);
    std::printf("%s_longest_event: %.1f ms (%s)\n", name, r.longestEventMs, r.longestEvent.constData());
}

// The load the polling runs measure: Ports simulator slaves and a port of TagsPerPort
// tags at 1-second periods on each.
constexpr int Ports = 16;
constexpr int TagsPerPort = 1000;

// Starts the slaves and gives their port objects; false when a slave does not start.
bool startPollingSlaves(std::vector<std::unique_ptr<SimSlave>> *slaves, QVariantList *ports)
{
    for (int i = 0; i < Ports; ++i) {
        slaves->push_back(std::make_unique<SimSlave>());
        if (!slaves->back()->start()) {
            std::fprintf(stderr, "cannot start polvane-sim %d\n", i);
            return false;
        }
        ports->append(portObject(QStringLiteral("P%1").arg(i), slaves->back()->port(), 1, TagsPerPort, 1000));
    }
    return true;
}

int runPolling(int seconds)
{
    std::vector<std::unique_ptr<SimSlave>> slaves;
    QVariantList ports;
    if (!startPollingSlaves(&slaves, &ports))
        return 1;
    auto model = std::make_unique<ServerModel>();
    model->load(QVariantMap{{QStringLiteral("ports"), ports}});

    QSplitter window;
    auto *tree = new TreeView(&window);
    tree->setModel(model.get());
    for (const QModelIndex &index : model->auto_expanded_indexes())
        tree->expand(index);
    TagTableFilterModel filter;
    filter.setSourceModel(model->tagModel());
    filter.setVisibleColumns(TagTableModel::visibleColumns(true, TagTableModel::FullView));
    auto *table = new QTableView(&window);
    table->setModel(&filter);
    window.resize(1400, 900);
    window.show();

    auto engine = std::make_unique<Engine>();
    engine->start(model->root(), Engine::Options());
    model->onItemActivated(model->server_index());
    // The first second fills the timers' phase.
    QEventLoop loop;
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();

    const RunResult withTable = measure(*engine, seconds);
    model->tagModel()->clear_tag_list();
    table->hide();
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    const RunResult without = measure(*engine, seconds);
    engine->stop();
    engine.reset();
    for (Port *port : model->root()->ports())
        PortLink::of(port).close();
    tree->setModel(nullptr);
    table->setModel(nullptr);

    std::printf("polling: %d ports x %d tags at 1000 ms, %d s each\n", Ports, TagsPerPort, seconds);
    printRun("with_table", withTable);
    printRun("without_table", without);
    const double perWith = withTable.requests ? withTable.processCpu / double(withTable.requests) : 0;
    const double perWithout = without.requests ? without.processCpu / double(without.requests) : 0;
    std::printf("gui_vs_headless_cpu: %.2f\n", perWithout > 0 ? perWith / perWithout : 0.0);
    return 0;
}

int runTraffic(int seconds)
{
    std::vector<std::unique_ptr<SimSlave>> slaves;
    QVariantList ports;
    if (!startPollingSlaves(&slaves, &ports))
        return 1;
    auto model = std::make_unique<ServerModel>();
    model->load(QVariantMap{{QStringLiteral("ports"), ports}});

    // The main window's tabs with "Traffic" showing, fed as the window feeds it.
    QTabWidget tabs;
    auto *objects = new TreeView;
    objects->setModel(model.get());
    tabs.addTab(objects, QStringLiteral("Objects"));
    auto *traffic = new DebugWindow;
    tabs.addTab(traffic, QStringLiteral("Traffic"));
    tabs.setCurrentWidget(traffic);
    tabs.resize(1200, 800);
    tabs.show();
    LineRelay relay;
    QObject::connect(&relay, &LineRelay::lines, traffic, &DebugWindow::appendLines);
    ModbusLogger *logger = ModbusLogger::instance();
    QObject::connect(logger, &ModbusLogger::rxData, &relay, &LineRelay::push, Qt::DirectConnection);
    QObject::connect(logger, &ModbusLogger::txData, &relay, &LineRelay::push, Qt::DirectConnection);

    auto engine = std::make_unique<Engine>();
    engine->start(model->root(), Engine::Options());
    QEventLoop loop;
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();

    const quint64 lines0 = relay.pushedCount();
    const RunResult withTraffic = measure(*engine, seconds);
    const quint64 lines = relay.pushedCount() - lines0;
    const QStringList shown = traffic->lines();
    const int shownLines = int(shown.size());
    qsizetype shownChars = 0;
    for (const QString &line : shown)
        shownChars += line.size() + 1;

    // Nobody listens: the ports build no traffic lines at all.
    QObject::disconnect(logger, nullptr, &relay, nullptr);
    tabs.hide();
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    const RunResult headless = measure(*engine, seconds);
    engine->stop();
    engine.reset();
    for (Port *port : model->root()->ports())
        PortLink::of(port).close();
    objects->setModel(nullptr);

    std::printf("traffic: %d ports x %d tags at 1000 ms, %d s each\n", Ports, TagsPerPort, seconds);
    printRun("with_traffic_window", withTraffic);
    printRun("headless", headless);
    std::printf("traffic_lines_per_second: %.0f\n", double(lines) / seconds);
    std::printf("traffic_window_lines: %d (limit %d), %lld characters\n", shownLines, traffic->lineLimit(),
                static_cast<long long>(shownChars));
    std::printf("peak_resident: %.1f MiB\n", double(peakResidentKiB()) / 1024.0);
    const double perWith = withTraffic.requests ? withTraffic.processCpu / double(withTraffic.requests) : 0;
    const double perWithout = headless.requests ? headless.processCpu / double(headless.requests) : 0;
    std::printf("traffic_vs_headless_cpu: %.2f\n", perWithout > 0 ? perWith / perWithout : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    // Error lines only: the trace lines of the models would measure the log.
    DebugQt sink(DebugQt::FormatFlags | DebugQt::LevelErr);
    int seconds = 10;
    bool traffic = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = qMax(1, QByteArray(argv[++i]).toInt());
        } else if (arg == "--traffic") {
            traffic = true;
        } else {
            std::fprintf(stderr, "usage: bench_gui [--traffic] [--seconds S]\n");
            return 2;
        }
    }
    if (traffic)
        return runTraffic(seconds);
    if (const int rc = runTreeOpen())
        return rc;
    return runPolling(seconds);
}
