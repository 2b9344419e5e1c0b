// bench_rtu: the engine on serial lines at their physical limit.
//
// Each run polls over a socat pty pair with polvane-sim at the other end, keeping the
// line's timing (every character takes its time at the line's speed and format, a reply
// follows its request's end after a 3 ms turnaround) and ignoring any request that starts
// inside the silence after the last frame. The ptys carry 8N1; the simulator counts the
// bits of the format simulated. Parts:
//
//  (a) 50 uint16 tags, one request each (merged reads off), at 19200 8E1, 9600 8N1 and
//      115200 8N1: requests per second against the line's limit for one register per
//      request (single_vs_limit_*), and the silence violations the simulator counted;
//  (b) the same tags read merged: registers per second against the limit with 50
//      registers per request (rtu_block_vs_limit_*);
//  (c) at 19200 8E1, the 50 merged tags of a live device beside 50 of a device that
//      never answers: the live device's rate against its rate alone;
//  (d) at 19200 8E1, one request per tag, 20 % of the replies 2.2 to 4 response
//      time-outs (100 ms) late: requests per second against what that fault mix leaves,
//      and the values read as good that were another register's (wrong_values).
//
// A line's limit comes from the frame sizes (8 characters of request, 5 plus 2 per
// register of reply), the character time, the turnaround and the silence (3.5
// characters, 1.75 ms above 19,200 baud). Prints "name: value" lines, the headline
// rtu_block_vs_limit last (the worst of the three lines).
//
//   bench_rtu [--seconds S] [--part a|b|c|d]
//       measured seconds per run (5 by default; (c) runs twice, (d) four times as
//       long); one part alone (the headline then comes from (b) when it ran).

#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "frame/debugqt.h"
#include "peerprocess.h"
#include "modbus/portlink.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr int kTags = 50;
constexpr int kFirstValue = 1000;
constexpr int kTurnaroundMs = 3;
constexpr int kResponseTimeoutMs = 100;
constexpr int kLateMinMs = 220;
constexpr int kLateMaxMs = 400;
constexpr int kLatePercent = 20;

struct Line
{
    const char *name;
    int baud;
    char parity;

    double charSeconds() const { return (parity == 'N' ? 10.0 : 11.0) / baud; }
    double silenceSeconds() const { return baud > 19200 ? 0.00175 : 3.5 * charSeconds(); }
    // One exchange of a read of `registers` holding registers, from one request's start
    // to the next's.
    double cycleSeconds(int registers) const
    {
        return (8 + 5 + 2 * registers) * charSeconds() + kTurnaroundMs / 1000.0 + silenceSeconds();
    }
    QString format() const { return QStringLiteral("8%1%2").arg(QLatin1Char(parity)).arg(1); }
};

const Line kLines[] = {{"19200_8E1", 19200, 'E'}, {"9600_8N1", 9600, 'N'}, {"115200_8N1", 115200, 'N'}};

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QVariantMap tagObject(int index)
{
    return QVariantMap{{QStringLiteral("name"), QStringLiteral("t%1").arg(index)},
                       {QStringLiteral("address"), QString::number(index)},
                       {QStringLiteral("access"), QStringLiteral("ReadOnly")},
                       {QStringLiteral("device_type"), QStringLiteral("uint16")},
                       {QStringLiteral("server_type"), QStringLiteral("uint16")},
                       {QStringLiteral("read_func"), 3},
                       {QStringLiteral("polling_period"), 0},
                       // A new tag's delay: it counts from the last frame's end, as the
                       // silence does, and costs nothing beside it.
                       {QStringLiteral("request_delay"), 1},
                       {QStringLiteral("enabled"), true}};
}

// A device of kTags tags at registers 0 to kTags - 1.
QVariantMap deviceObject(const QString &name, int address, bool blockReads, bool demote)
{
    QVariantList tags;
    for (int i = 0; i < kTags; ++i)
        tags.append(tagObject(i));
    QVariantMap device{{QStringLiteral("name"), name},
                       {QStringLiteral("address"), address},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("block_reads"), blockReads},
                       {QStringLiteral("tags"), tags}};
    // A run of time-outs that the faults make by chance must not set the device aside.
    if (!demote)
        device.insert(QStringLiteral("demote_after"), 0);
    return device;
}

QVariantMap portObject(const Line &line, const QString &serialName, const QVariantList &devices)
{
    return QVariantMap{{QStringLiteral("name"), QStringLiteral("L")},
                       {QStringLiteral("port_type"), QStringLiteral("MODBUS_RTU")},
                       {QStringLiteral("serial_name"), serialName},
                       {QStringLiteral("baudrate"), line.baud},
                       {QStringLiteral("parity"), QString(QLatin1Char(line.parity))},
                       {QStringLiteral("databits"), 8},
                       {QStringLiteral("stopbits"), 1},
                       {QStringLiteral("response_timeout"), kResponseTimeoutMs},
                       {QStringLiteral("byte_timeout"), 50},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("devices"), devices}};
}

struct Result
{
    bool ok = false;
    double seconds = 0;
    quint64 reads = 0;   // reads of the first device's tags, good or not
    quint64 good = 0;
    quint64 wrong = 0;   // good reads whose value was not the tag's register's
    int violations = 0;  // requests the simulator saw inside the silence
    int simRequests = 0; // with --verbose: the requests the simulator answered or delayed
    int simDelayed = 0;  // and those it delayed

    double readRate() const { return seconds > 0 ? double(reads) / seconds : 0; }
    double goodRate() const { return seconds > 0 ? double(good) / seconds : 0; }
};

// Counts the reads of the first device's tags in the worker thread as they complete.
struct Counters
{
    std::atomic<quint64> reads{0};
    std::atomic<quint64> good{0};
    std::atomic<quint64> wrong{0};
};

// Polls the devices over a fresh simulated line for a second of warm-up and `seconds`
// measured.
Result runLine(const Line &line, const QVariantList &devices, const QStringList &simExtra, double seconds)
{
    Result result;
    PtyPair pty;
    if (!pty.start()) {
        std::fprintf(stderr, "cannot start socat\n");
        return result;
    }
    qputenv("POLVANE_SERIAL_PORTS", pty.a().toLocal8Bit());
    QStringList values;
    for (int i = 0; i < kTags; ++i)
        values << QString::number(kFirstValue + i);
    PeerProcess sim;
    const QStringList simArgs{QStringLiteral("--rtu"), pty.b(), QStringLiteral("--baud"), QString::number(line.baud),
                              QStringLiteral("--line-format"), line.format(), QStringLiteral("--line-timing"),
                              QStringLiteral("--strict-silence"), QStringLiteral("--slave"), QStringLiteral("1"),
                              QStringLiteral("--set"), QStringLiteral("hr 0 = ") + values.join(QLatin1Char(' ')),
                              QStringLiteral("--max-seconds"), QString::number(int(seconds) + 60)};
    if (!sim.start(PeerProcess::simulator(), simArgs + simExtra, QStringLiteral("ready"))) {
        std::fprintf(stderr, "cannot start polvane-sim: %s\n", qPrintable(sim.errorOutput()));
        return result;
    }

    Server root;
    if (!loadServer(&root, QVariantMap{{QStringLiteral("ports"), QVariantList{portObject(line, pty.a(), devices)}}})) {
        std::fprintf(stderr, "cannot load the configuration\n");
        return result;
    }
    Counters counters;
    QThread *const mainThread = QThread::currentThread();
    const QList<Tag *> tags = root.tags();
    for (int i = 0; i < kTags && i < tags.size(); ++i) {
        Tag *tag = tags[i];
        const QVariant expected(kFirstValue + i);
        QObject::connect(tag, &ServerItem::stateChanged, tag, [tag, expected, &counters, mainThread] {
            if (QThread::currentThread() == mainThread)
                return; // the states reset at the start are no reads
            counters.reads.fetch_add(1, std::memory_order_relaxed);
            if (tag->state() != ServerItem::StateOk)
                return;
            counters.good.fetch_add(1, std::memory_order_relaxed);
            if (tag->value().toInt() != expected.toInt())
                counters.wrong.fetch_add(1, std::memory_order_relaxed);
        }, Qt::DirectConnection);
    }

    auto engine = std::make_unique<Engine>();
    Engine::Options options;
    options.relayProcessed = false;
    engine->start(&root, options);
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    // What the simulator reported in the warm-up: its violations count, its requests not.
    const QString warmUpErrors = sim.errorOutput();
    const quint64 reads0 = counters.reads.load();
    const quint64 good0 = counters.good.load();
    const double t0 = monotonicSeconds();
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    result.seconds = monotonicSeconds() - t0;
    result.reads = counters.reads.load() - reads0;
    result.good = counters.good.load() - good0;
    engine->stop();
    engine.reset();
    for (Port *port : root.ports())
        PortLink::of(port).close();
    result.wrong = counters.wrong.load();
    sim.stop(); // and its report is in, all of it
    const QString simErrors = sim.errorOutput();
    result.violations = int(warmUpErrors.count(QLatin1String("silence violation"))
                            + simErrors.count(QLatin1String("silence violation")));
    for (const QString &simLine : simErrors.split(QLatin1Char('\n'))) {
        if (!simLine.startsWith(QLatin1String("request ")))
            continue;
        ++result.simRequests;
        if (simLine.endsWith(QLatin1String(" fault delay")))
            ++result.simDelayed;
    }
    if (result.violations > 0)
        std::fprintf(stderr, "%s%s", qPrintable(warmUpErrors), qPrintable(simErrors));
    result.ok = true;
    return result;
}

// (a) one request per tag.
bool singleReads(double seconds)
{
    for (const Line &line : kLines) {
        const Result r = runLine(line, {deviceObject(QStringLiteral("D"), 1, false, false)}, {}, seconds);
        if (!r.ok)
            return false;
        const double limit = 1.0 / line.cycleSeconds(1);
        std::printf("single_requests_per_s_%s: %.1f (limit %.1f)\n", line.name, r.readRate(), limit);
        std::printf("single_vs_limit_%s: %.3f\n", line.name, r.readRate() / limit);
        std::printf("silence_violations_%s: %d\n", line.name, r.violations);
        if (r.good != r.reads || r.wrong)
            std::printf("single_failed_or_wrong_%s: %llu failed, %llu wrong\n", line.name,
                        static_cast<unsigned long long>(r.reads - r.good), static_cast<unsigned long long>(r.wrong));
    }
    return true;
}

// (b) merged reads; returns the worst ratio of the three lines, and the 19200 8E1 rate.
bool mergedReads(double seconds, double *worst, double *rate19200)
{
    *worst = 1e9;
    for (const Line &line : kLines) {
        const Result r = runLine(line, {deviceObject(QStringLiteral("D"), 1, true, false)}, {}, seconds);
        if (!r.ok)
            return false;
        const double limit = kTags / line.cycleSeconds(kTags);
        const double ratio = r.goodRate() / limit;
        std::printf("block_registers_per_s_%s: %.0f (limit %.0f)\n", line.name, r.goodRate(), limit);
        std::printf("rtu_block_vs_limit_%s: %.3f\n", line.name, ratio);
        std::printf("block_silence_violations_%s: %d\n", line.name, r.violations);
        if (r.wrong)
            std::printf("block_wrong_values_%s: %llu\n", line.name, static_cast<unsigned long long>(r.wrong));
        *worst = std::min(*worst, ratio);
        if (line.baud == 19200)
            *rate19200 = r.goodRate();
    }
    return true;
}

// (c) a live device beside a dead one, against the live device's rate alone.
bool liveBesideDead(double seconds, double aloneRate)
{
    const Line &line = kLines[0];
    const Result r = runLine(line, {deviceObject(QStringLiteral("Live"), 1, true, false),
                                    deviceObject(QStringLiteral("Dead"), 2, true, true)},
                             {}, seconds);
    if (!r.ok)
        return false;
    std::printf("live_beside_dead_registers_per_s_%s: %.0f (alone %.0f)\n", line.name, r.goodRate(), aloneRate);
    std::printf("live_beside_dead_vs_alone: %.3f\n", aloneRate > 0 ? r.goodRate() / aloneRate : 0.0);
    return true;
}

// (d) late replies, one request per tag.
bool lateReplies(double seconds)
{
    const Line &line = kLines[0];
    const QStringList fault{QStringLiteral("--verbose"), QStringLiteral("--fault"),
                            QStringLiteral("late:%1-%2%%3").arg(kLateMinMs).arg(kLateMaxMs).arg(kLatePercent)};
    const Result r = runLine(line, {deviceObject(QStringLiteral("D"), 1, false, false)}, fault, seconds);
    if (!r.ok)
        return false;
    // A late reply holds the line from its request until its last character and the
    // silence after it; the others take a normal exchange. The share is the one the
    // simulator drew while the run was measured (20 % in the long run).
    const double late = r.simRequests > 0 ? double(r.simDelayed) / r.simRequests : kLatePercent / 100.0;
    const double lateCost = (kLateMinMs + kLateMaxMs) / 2000.0 + 7 * line.charSeconds() + line.silenceSeconds();
    const double leaves = 1.0 / ((1 - late) * line.cycleSeconds(1) + late * lateCost);
    std::printf("late_requests_per_s_%s: %.1f (the fault mix leaves %.1f with %.1f %% late)\n", line.name, r.readRate(),
                leaves, 100 * late);
    std::printf("late_vs_fault_limit: %.3f\n", r.readRate() / leaves);
    std::printf("late_good_share: %.3f\n", r.reads ? double(r.good) / double(r.reads) : 0.0);
    std::printf("wrong_values: %llu\n", static_cast<unsigned long long>(r.wrong));
    std::printf("late_silence_violations: %d\n", r.violations);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 5;
    QByteArray parts = "abcd";
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1.0, QByteArray(argv[++i]).toDouble());
        } else if (arg == "--part" && i + 1 < argc) {
            parts = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_rtu [--seconds S] [--part a|b|c|d]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    // Errors only: a line of every request is not what is measured.
    DebugQt sink(DebugQt::LevelErr | DebugQt::FormatFlags);
    double worst = 0;
    double rate19200 = 0;
    if (parts.contains('a') && !singleReads(seconds))
        return 1;
    // (c) compares with the merged rate of (b) at 19200 8E1.
    if ((parts.contains('b') || parts.contains('c')) && !mergedReads(seconds, &worst, &rate19200))
        return 1;
    if (parts.contains('c') && !liveBesideDead(2 * seconds, rate19200))
        return 1;
    if (parts.contains('d') && !lateReplies(4 * seconds))
        return 1;
    if (parts.contains('b') || parts.contains('c'))
        std::printf("rtu_block_vs_limit: %.3f\n", worst);
    return 0;
}
