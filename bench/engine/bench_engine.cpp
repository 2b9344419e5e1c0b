// What the polling engine costs per request, against one polvane-sim slave on
// loopback, everything on one core:
//
//   bench_engine [--requests N]
//       a plain libmodbus loop reading 2 holding registers, then the engine polling
//       100 tags of one port (period 0, request delay 0) with every tag's valueChanged
//       connected to a receiver in the main thread. Prints both rates, the CPU time
//       per request of each (all threads of this process), the delay from a
//       completed read to valueChanged reaching the main thread, and last
//       "engine_cpu_vs_libmodbus: R".
//
//   bench_engine --scale [--seconds S]
//       16 ports x 1000 tags at 1-second periods against 16 slaves, unpinned:
//       requests per second achieved against requested, drops, peak memory and the
//       main thread's share of a core.

#include "../common/benchutil.h"
#include "../common/simslave.h"
#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "engine/portthread.h"
#include "frame/debugqt.h"
#include "modbus/portlink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <modbus/modbus.h>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A slave in its own process, ended when this object goes.

struct LoopResult
{
    double rate = 0;       // requests per second
    double cpuPerRequest = 0; // seconds
};

LoopResult plainLoop(int port, int requests)
{
    LoopResult result;
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "plain loop: cannot connect\n");
        if (ctx)
            modbus_free(ctx);
        return result;
    }
    modbus_set_slave(ctx, 1);
    uint16_t registers[2];
    for (int i = 0; i < 1000; ++i)
        modbus_read_registers(ctx, 0, 2, registers);
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 t0 = monotonicNs();
    int failed = 0;
    for (int i = 0; i < requests; ++i) {
        if (modbus_read_registers(ctx, i % 100 * 2, 2, registers) != 2)
            ++failed;
    }
    const double wall = double(monotonicNs() - t0) * 1e-9;
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    modbus_close(ctx);
    modbus_free(ctx);
    if (failed)
        std::fprintf(stderr, "plain loop: %d failed reads\n", failed);
    result.rate = requests / wall;
    result.cpuPerRequest = cpu / requests;
    return result;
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

QVariantMap portObject(const QString &name, int tcpPort, int tags, int period)
{
    QVariantList tagList;
    for (int i = 0; i < tags; ++i)
        tagList.append(tagObject(i, period));
    return benchTcpPort(name, tcpPort, {benchDevice(QStringLiteral("D"), tagList)});
}

// Time stamps of completed reads, written by the worker thread (one producer) and
// taken in the same order by the main thread as the reads' values arrive there.
class StampRing
{
public:
    explicit StampRing(size_t capacity) : m_stamps(capacity) {}
    void push(qint64 stamp)
    {
        const size_t head = m_head.load(std::memory_order_relaxed);
        m_stamps[head % m_stamps.size()] = stamp;
        m_head.store(head + 1, std::memory_order_release);
    }
    qint64 pop()
    {
        const size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire))
            return -1;
        const qint64 stamp = m_stamps[tail % m_stamps.size()];
        m_tail.store(tail + 1, std::memory_order_relaxed);
        return stamp;
    }

private:
    std::vector<qint64> m_stamps;
    std::atomic<size_t> m_head{0};
    std::atomic<size_t> m_tail{0};
};

// Receives every tag's valueChanged in the main thread.
class Receiver : public QObject
{
public:
    void received(const QVariant &value)
    {
        if (m_stamps) {
            // A value announced at once can arrive before the stamp of its read (taken
            // when the state follows): that stamp is owed and skipped when it comes,
            // so that the next value finds its own.
            while (m_owed > 0 && m_stamps->pop() >= 0)
                --m_owed;
            const qint64 emitted = m_owed == 0 ? m_stamps->pop() : -1;
            if (emitted < 0)
                ++m_owed;
            if (value.isValid() && emitted >= 0 && m_delays.size() < m_delays.capacity())
                m_delays.push_back(monotonicNs() - emitted);
        }
        if (value.isValid() && ++m_values == m_target && m_loop)
            m_loop->quit();
    }

    StampRing *m_stamps = nullptr;
    quint64 m_owed = 0;
    std::vector<qint64> m_delays;
    quint64 m_values = 0;
    quint64 m_target = 0;
    QEventLoop *m_loop = nullptr;
};

int runEngineBench(int requests)
{
    SimSlave slave;
    if (!slave.start(true)) {
        std::fprintf(stderr, "cannot start polvane-sim\n");
        return 1;
    }
    const LoopResult plain = plainLoop(slave.port(), requests);

    Server root;
    loadServer(&root, QVariantMap{{QStringLiteral("ports"), QVariantList{portObject(QStringLiteral("P"), slave.port(), 100, 0)}}});
    StampRing ring(1 << 22);
    Receiver receiver;
    receiver.m_stamps = &ring;
    receiver.m_delays.reserve(size_t(requests) + 1000);
    QThread *const mainThread = QThread::currentThread();
    for (Tag *tag : root.tags()) {
        // The stamp is taken in the worker thread right after the read completed: its
        // state is announced at once, while its value may wait for a batch. (The reset
        // of the states at the start, in this thread, is no read.)
        QObject::connect(tag, &ServerItem::stateChanged, tag, [&ring, mainThread] {
            if (QThread::currentThread() != mainThread)
                ring.push(monotonicNs());
        }, Qt::DirectConnection);
        QObject::connect(tag, &Tag::valueChanged, &receiver, [&receiver](const QVariant &value) {
            receiver.received(value);
        });
    }

    auto enginePtr = std::make_unique<Engine>();
    Engine &engine = *enginePtr;
    Engine::Options options;
    options.relayProcessed = false;
    QEventLoop loop;
    receiver.m_loop = &loop;
    // Warm-up, then the measured part.
    receiver.m_target = 1000;
    engine.start(&root, options);
    if (engine.portThreads().size() != 1) {
        std::fprintf(stderr, "engine did not start its port\n");
        return 1;
    }
    PortThread *thread = engine.portThreads().first();
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    receiver.m_delays.clear();
    const quint64 processed0 = thread->processedCount();
    const quint64 dropped0 = thread->droppedCount();
    const quint64 values0 = receiver.m_values;
    receiver.m_target = values0 + quint64(requests);
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 t0 = monotonicNs();
    loop.exec();
    const double wall = double(monotonicNs() - t0) * 1e-9;
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const quint64 processed = thread->processedCount() - processed0;
    const quint64 dropped = thread->droppedCount() - dropped0;
    const quint64 values = receiver.m_values - values0;
    engine.stop();
    // The stopped run's workers finish before the ports are closed below.
    enginePtr.reset();

    std::vector<qint64> delays = receiver.m_delays;
    std::sort(delays.begin(), delays.end());
    double mean = 0;
    for (qint64 d : delays)
        mean += double(d);
    mean = delays.empty() ? 0 : mean / double(delays.size());
    const double p99 = delays.empty() ? 0 : double(delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]);

    const double engineCpu = processed ? cpu / double(processed) : 0;
    std::printf("libmodbus_loop: %d requests, %.0f requests/s, cpu %.2f us/request\n", requests, plain.rate,
                plain.cpuPerRequest * 1e6);
    std::printf("engine: %llu requests, %llu values, %llu dropped, %.0f requests/s, cpu %.2f us/request\n",
                static_cast<unsigned long long>(processed), static_cast<unsigned long long>(values),
                static_cast<unsigned long long>(dropped), double(processed) / wall, engineCpu * 1e6);
    std::printf("read_to_main_thread_delay: mean %.1f us, p99 %.1f us (%zu samples)\n", mean / 1000.0, p99 / 1000.0,
                delays.size());
    std::printf("engine_cpu_vs_libmodbus: %.2f\n", plain.cpuPerRequest > 0 ? engineCpu / plain.cpuPerRequest : 0.0);
    for (Port *port : root.ports())
        PortLink::of(port).close();
    return 0;
}

int runScaleBench(int seconds)
{
    constexpr int Ports = 16;
    constexpr int TagsPerPort = 1000;
    std::vector<std::unique_ptr<SimSlave>> slaves;
    QVariantList ports;
    for (int i = 0; i < Ports; ++i) {
        slaves.push_back(std::make_unique<SimSlave>());
        if (!slaves.back()->start(false)) {
            std::fprintf(stderr, "cannot start polvane-sim %d\n", i);
            return 1;
        }
        ports.append(portObject(QStringLiteral("P%1").arg(i), slaves.back()->port(), TagsPerPort, 1000));
    }
    Server root;
    loadServer(&root, QVariantMap{{QStringLiteral("ports"), ports}});
    Receiver receiver;
    for (Tag *tag : root.tags())
        QObject::connect(tag, &Tag::valueChanged, &receiver, [&receiver](const QVariant &value) {
            receiver.received(value);
        });

    auto enginePtr = std::make_unique<Engine>();
    Engine &engine = *enginePtr;
    QEventLoop loop;
    engine.start(&root, Engine::Options());
    // The first second fills the timers' phase; measure after it.
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();
    const QList<PortThread *> threads = engine.portThreads();
    auto sum = [&threads](quint64 (PortThread::*count)() const) {
        quint64 total = 0;
        for (PortThread *thread : threads)
            total += (thread->*count)();
        return total;
    };
    const quint64 processed0 = sum(&PortThread::processedCount);
    const quint64 dropped0 = sum(&PortThread::droppedCount);
    const double mainCpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const qint64 t0 = monotonicNs();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = double(monotonicNs() - t0) * 1e-9;
    const double mainCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainCpu0;
    const quint64 processed = sum(&PortThread::processedCount) - processed0;
    const quint64 dropped = sum(&PortThread::droppedCount) - dropped0;
    engine.stop();
    // The stopped run's workers finish before the ports are closed below.
    enginePtr.reset();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("scale: %d ports x %d tags at 1000 ms for %.1f s\n", Ports, TagsPerPort, wall);
    std::printf("requests/s: %.0f achieved of %d requested\n", double(processed) / wall, Ports * TagsPerPort);
    std::printf("dropped: %llu\n", static_cast<unsigned long long>(dropped));
    std::printf("peak_memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    std::printf("main_thread_core_share: %.3f\n", mainCpu / wall);
    for (Port *port : root.ports())
        PortLink::of(port).close();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool scale = false;
    int requests = 50000;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--scale")
            scale = true;
        else if (arg == "--requests" && i + 1 < argc)
            requests = qMax(1000, QByteArray(argv[++i]).toInt());
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = qMax(1, QByteArray(argv[++i]).toInt());
        else {
            std::fprintf(stderr, "usage: bench_engine [--requests N] | --scale [--seconds S]\n");
            return 2;
        }
    }
    if (!scale) {
        // Before any thread exists, so that every thread of the process inherits it.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            std::perror("sched_setaffinity");
    }
    QCoreApplication app(argc, argv);
    // Errors only: the info lines of every request are not what is measured.
    DebugQt sink(DebugQt::LevelErr | DebugQt::FormatFlags);
    return scale ? runScaleBench(seconds) : runEngineBench(requests);
}
