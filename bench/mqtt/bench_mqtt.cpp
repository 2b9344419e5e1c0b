// What publishing to MQTT costs at scale: 16 ports x 1000 tags at 1-second periods
// against 16 polvane-sim slaves, every poll published (on-change off) to a local
// mosquitto, and mosquitto_sub in a process of its own counting what arrives.
//
//   bench_mqtt [--seconds S] [--qos 0|1]
//
// Prints the messages per second produced and received, the losses (at QoS 1 they must
// be 0), the 99th-percentile delay from a completed read (the payload's time stamp) to
// its arrival at the subscriber, and last "mqtt_cpu_vs_bare: R": the process CPU per
// published message that the publisher adds to polling (CPU with it minus CPU of the
// same polling without it, per message) divided by the CPU per message of a bare
// libmosquitto loop publishing the same topics and payloads at the same rate in this run.

#include "../common/benchutil.h"
#include "../common/simslave.h"
#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "frame/debugqt.h"
#include "modbus/portlink.h"
#include "mqtt/mqttpayload.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/mqtttopics.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// With the 1000 ms period set in tagObject these fix the nominal load: 16 x 1000 tags polled once
// a second make 16000 value messages per second.
constexpr int Ports = 16;
constexpr int TagsPerPort = 1000;

// Monotonic, so setting the system clock cannot disturb an interval or the pacing. The origin is
// arbitrary and only differences mean anything, which is why times compared with payload stamps
// come from QDateTime instead.
double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Waits inside an event loop rather than sleeping, so the main thread's timers and queued signals
// are still served. It needs the QCoreApplication to exist.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed again because the broker has to bind the number itself. Returns 0 on failure, which
// Broker::start rejects.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// A uint32 fills two 16-bit registers, so the step of 2 in the address keeps neighbours apart: tag
// 3 takes registers 6 and 7, tag 4 starts at 8.
QVariantMap tagObject(int index)
{
    return QVariantMap{
        {QStringLiteral("name"), QStringLiteral("t%1").arg(index)},
        {QStringLiteral("address"), QString::number(index * 2)},
        {QStringLiteral("access"), QStringLiteral("ReadOnly")},
        {QStringLiteral("device_type"), QStringLiteral("uint32")},
        {QStringLiteral("server_type"), QStringLiteral("uint32")},
        {QStringLiteral("read_func"), 3},
        {QStringLiteral("polling_period"), 1000},
        {QStringLiteral("request_delay"), 0},
        {QStringLiteral("enabled"), true},
    };
}

QVariantMap portObject(const QString &name, int tcpPort)
{
    QVariantList tags;
    for (int i = 0; i < TagsPerPort; ++i)
        tags.append(tagObject(i));
    return benchTcpPort(name, tcpPort, {benchDevice(QStringLiteral("D"), tags)});
}

// Debian's broker on loopback, queues unbounded so that a slow subscriber loses nothing.
class Broker
{
public:
    // Asks the broker to end and kills it only after 3 seconds without an exit. The last wait
    // returns at once if it has already ended. m_dir is declared before m_process, so the
    // configuration's directory is removed after the process object is gone.
    ~Broker()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // Returns true only once the broker has reported itself running, so clients may connect
    // straight afterwards.
    bool start()
    {
        m_port = freePort();
        QFile conf(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (m_port <= 0 || !conf.open(QIODevice::WriteOnly))
            return false;
        // A limit of 0 means no limit for both queue settings. The information log level matters
        // too: the line that the loop below waits for is logged at that level.
        conf.write(QStringLiteral("persistence false\nlog_dest stderr\nlog_type error\nlog_type information\n"
                                  "max_queued_messages 0\nmax_inflight_messages 0\n"
                                  "listener %1 127.0.0.1\nallow_anonymous true\n").arg(m_port).toUtf8());
        // Flushes the text to disk before the broker reads it.
        conf.close();
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        const QDeadlineTimer deadline(10000);
        QByteArray seen;
        while (!deadline.hasExpired()) {
            m_process.waitForReadyRead(200);
            // Output is gathered over all reads, because the awaited word may arrive split between
            // two of them.
            seen += m_process.readAllStandardError();
            if (seen.contains(" running"))
                return true;
            // Checked after the output is read, so a broker that exits early fails at once instead
            // of using up the 10 seconds.
            if (m_process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// The values field covers the whole run and is set against everything published to find losses.
// The other two cover only the measured window, with one delay for each message counted in
// inWindow.
struct Received
{
    quint64 values = 0;
    quint64 inWindow = 0;
    std::vector<double> delaysMs;
};

// mosquitto_sub's lines "<arrival, s.ns> <topic> <payload>": the value messages and,
// for those whose read completed inside [from, to] (wall clock, ms), their delays.
Received readSubscriberFile(const QString &path, qint64 fromMs, qint64 toMs)
{
    Received r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return r;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const qsizetype space = line.indexOf(' ');
        // The subscriber's debug lines share the file. They carry no time stamp field and are
        // skipped by this test.
        const qsizetype tsAt = line.indexOf("\"ts\":\"");
        if (space <= 0 || tsAt < 0)
            continue;
        ++r.values;
        const double arrival = line.left(space).toDouble();
        // The 6 skips the searched text itself, and 24 is the length of an ISO stamp with
        // milliseconds and a closing Z: 10 for the day, 1 for the T, 12 for the time, 1 for the Z.
        const QByteArray ts = line.mid(tsAt + 6, 24);
        const QDateTime read = QDateTime::fromString(QString::fromLatin1(ts), Qt::ISODateWithMs);
        const qint64 readMs = read.toMSecsSinceEpoch();
        // The read time decides, not the arrival, so a message read just before the end still
        // counts when it arrives after it.
        if (readMs >= fromMs && readMs <= toMs) {
            ++r.inWindow;
            // Arrival is in seconds and the stamp in milliseconds: 100.0125 s against 100010 ms
            // gives a delay of 2.5 ms.
            r.delaysMs.push_back(arrival * 1000.0 - double(readMs));
        }
    }
    return r;
}

// A bare libmosquitto publisher: the library's own network thread, messages published
// from this thread, paced as the engine paces its polls.
struct BareResult
{
    // Processor seconds per message the library accepted. It stays 0 when the client cannot be set
    // up or nothing was sent, and main then prints a ratio of 0.
    double cpuPerMessage = 0;
    quint64 messages = 0;
};

BareResult bareLoop(int port, int qos, const std::vector<std::pair<QByteArray, QByteArray>> &messages, double seconds)
{
    BareResult result;
    mosquitto *m = mosquitto_new("bench-bare", true, nullptr);
    if (!m)
        return result;
    // The C callback cannot capture, so the counter is static, and it runs on the library's
    // network thread, so the counter is atomic. Being static, it must be reset on each call.
    static std::atomic<quint64> acked{0};
    acked = 0;
    mosquitto_publish_callback_set(m, [](mosquitto *, void *, int) { acked.fetch_add(1); });
    // Turns off the delaying of small packets.
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        return result;
    }
    const int slicesPerSecond = 100;
    // 16000 messages give 160 per 10 ms slice. The division rounds down, so under 100 messages
    // nothing is sent, and an empty list never reaches the modulo below.
    const size_t perSlice = messages.size() / slicesPerSecond;
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double t0 = wallSeconds();
    size_t next = 0;
    quint64 sent = 0;
    for (int slice = 0; slice < int(seconds * slicesPerSecond); ++slice) {
        for (size_t i = 0; i < perSlice; ++i, ++next) {
            const auto &msg = messages[next % messages.size()];
            if (mosquitto_publish(m, nullptr, msg.first.constData(), int(msg.second.size()), msg.second.constData(), qos,
                                  false) == MOSQ_ERR_SUCCESS)
                ++sent;
        }
        // Due times count from t0, not from the previous slice, so lateness does not add up: slice
        // 49 is due at t0 + 0.5 s. A late slice is followed by the next without a sleep until the
        // loop has caught up.
        const double due = t0 + double(slice + 1) / slicesPerSecond;
        const double now = wallSeconds();
        if (due > now)
            QThread::usleep(static_cast<unsigned long>((due - now) * 1e6));
    }
    // The network thread may still be sending or awaiting acknowledgements. Its work belongs to
    // the messages counted, so the processor time is read only after this wait, which ends after
    // 10 seconds at most.
    const QDeadlineTimer drain(10000);
    while (acked.load() < sent && !drain.hasExpired())
        QThread::msleep(1);
    result.cpuPerMessage = sent ? (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / double(sent) : 0;
    result.messages = sent;
    // The order matters: disconnecting lets the network thread finish, the unforced stop joins it,
    // and only then may the client be freed.
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    return result;
}

} // namespace

// The phases must keep their order. Polling is measured before a publisher exists, because that
// figure is later subtracted from the run with one. The engine is stopped before the bare loop,
// because the processor clock covers the whole process and would charge polling to it.
int main(int argc, char **argv)
{
    int seconds = 10;
    int qos = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--seconds" && i + 1 < argc)
            seconds = qMax(2, QByteArray(argv[++i]).toInt());
        else if (arg == "--qos" && i + 1 < argc)
            qos = QByteArray(argv[++i]).toInt() == 0 ? 0 : 1;
        else {
            std::fprintf(stderr, "usage: bench_mqtt [--seconds S] [--qos 0|1]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    DebugQt sink(DebugQt::LevelErr | DebugQt::FormatFlags);
    mosquitto_lib_init();

    Broker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "cannot start mosquitto\n");
        return 1;
    }
    std::vector<std::unique_ptr<SimSlave>> slaves;
    QVariantList ports;
    for (int i = 0; i < Ports; ++i) {
        slaves.push_back(std::make_unique<SimSlave>());
        if (!slaves.back()->start(false)) {
            std::fprintf(stderr, "cannot start polvane-sim %d\n", i);
            return 1;
        }
        ports.append(portObject(QStringLiteral("P%1").arg(i), slaves.back()->port()));
    }
    Server root;
    loadServer(&root, QVariantMap{{QStringLiteral("ports"), ports}});
    // The publisher and the bare loop both work from this list, which gives them the same set of
    // tags.
    const QList<Tag *> tags = root.activeTags();

    auto engine = std::make_unique<Engine>();
    engine->start(&root, Engine::Options());
    // Keeps start-up work out of the baseline.
    runFor(1500);

    // Polling alone.
    double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double t0 = wallSeconds();
    runFor(seconds * 1000);
    // Processor seconds per wall second, that is, cores: 3 s used in 10 s is 0.3.
    const double pollingCpuPerSecond = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / (wallSeconds() - t0);

    // The subscriber, in a process of its own, writing what arrives to a file.
    QTemporaryDir dir;
    const QString subFile = dir.filePath(QStringLiteral("sub.txt"));
    QProcess sub;
    sub.setStandardOutputFile(subFile);
    // Line-buffered, so that its debug lines show the subscription as it happens.
    sub.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("mosquitto_sub"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                QString::number(broker.port()), QStringLiteral("-q"), QString::number(qos),
                                                QStringLiteral("-t"), QStringLiteral("bench/#"), QStringLiteral("-d"),
                                                QStringLiteral("-F"), QStringLiteral("%U %t %p")});
    // Nothing may be published before the subscription is confirmed. Messages are not retained, so
    // earlier ones would never reach the subscriber and would count as losses.
    const QDeadlineTimer subscribed(10000);
    bool ready = false;
    while (!ready && !subscribed.hasExpired()) {
        QFile f(subFile);
        ready = f.open(QIODevice::ReadOnly) && f.readAll().contains("SUBACK");
        if (!ready)
            QThread::msleep(20);
    }
    if (!ready) {
        std::fprintf(stderr, "mosquitto_sub did not subscribe\n");
        return 1;
    }

    MqttSettings settings;
    settings.enabled = true;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.prefix = QStringLiteral("bench");
    settings.qos = qos;
    settings.retain = false;
    settings.onChange = false;
    settings.clientId = QStringLiteral("bench-polvane");
    MqttPublisher publisher;
    if (!publisher.start(settings, tags)) {
        std::fprintf(stderr, "publisher: %s\n", qPrintable(publisher.lastError()));
        return 1;
    }
    const QDeadlineTimer connectDeadline(10000);
    while (!publisher.isConnected() && !connectDeadline.hasExpired())
        runFor(20);
    runFor(1500);

    // Polling and publishing.
    const quint64 published0 = publisher.publishedCount();
    // Wall clock, to match the stamps in the payloads; processor use is set against the monotonic
    // time instead.
    const qint64 fromMs = QDateTime::currentMSecsSinceEpoch();
    cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    t0 = wallSeconds();
    runFor(seconds * 1000);
    const double wall = wallSeconds() - t0;
    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const qint64 toMs = QDateTime::currentMSecsSinceEpoch();
    const quint64 published = publisher.publishedCount() - published0;
    // The window's count is taken before the stop, the total after it, so that the total includes
    // the closing status message. A count of 160002 then means 160000 values.
    publisher.stop();
    // Every message but the status's "online" and "offline" is a value.
    const quint64 valuesPublished = publisher.publishedCount() - 2;
    engine->stop();
    engine.reset();

    // Everything sent has arrived once the file stops growing.
    qint64 lastSize = -1;
    // Ten equal sizes in a row, 100 ms apart, make a second of silence, and any growth starts the
    // count again. The initial -1 matches no real size.
    for (int stable = 0; stable < 10;) {
        QThread::msleep(100);
        const qint64 size = QFileInfo(subFile).size();
        stable = size == lastSize ? stable + 1 : 0;
        lastSize = size;
    }

    // The bare loop: the same topics and payloads.
    std::vector<std::pair<QByteArray, QByteArray>> messages;
    messages.reserve(size_t(tags.size()));
    // The engine has stopped, so the values no longer change under this loop. The "bare" prefix
    // lies outside the subscriber's "bench/#", so these messages are neither received nor counted
    // there.
    for (Tag *tag : tags)
        messages.emplace_back(MqttTopics::tagTopic(QStringLiteral("bare"), tag),
                              MqttPayload::valueMessage(tag->value(), tag->serverType(), Tag::QualityGood,
                                                        QDateTime::currentMSecsSinceEpoch()));
    const BareResult bare = bareLoop(broker.port(), qos, messages, seconds);

    // The subscriber ends before its file is read, so that no line is still being written.
    sub.terminate();
    sub.waitForFinished(3000);
    Received received = readSubscriberFile(subFile, fromMs, toMs);
    std::sort(received.delaysMs.begin(), received.delaysMs.end());
    // With 200 sorted samples the index is 198, the 199th smallest. No samples give 0.
    const double p99 = received.delaysMs.empty()
                           ? 0
                           : received.delaysMs[std::min(received.delaysMs.size() - 1, received.delaysMs.size() * 99 / 100)];

    FILE *out = stdout;
    // For example, 5 s of processor time over 10 s, with polling at 0.3 cores, leaves 2 s; over
    // 160000 messages that is 12.5 us each.
    const double publisherCpuPerMessage = published ? (cpu - pollingCpuPerSecond * wall) / double(published) : 0;
    std::fprintf(out, "mqtt: %d ports x %d tags at 1000 ms, every poll published, QoS %d, %.1f s\n", Ports, TagsPerPort,
                 qos, wall);
    std::fprintf(out, "produced_per_s: %.0f\n", double(published) / wall);
    std::fprintf(out, "received_per_s: %.0f\n", double(received.inWindow) / double(toMs - fromMs) * 1000.0);
    // Signed, because QoS 1 may deliver a message twice and the difference can then fall below
    // zero.
    std::fprintf(out, "losses: %lld of %llu value messages\n",
                 static_cast<long long>(valuesPublished) - static_cast<long long>(received.values),
                 static_cast<unsigned long long>(valuesPublished));
    std::fprintf(out, "p99_read_to_subscriber_ms: %.1f (%zu samples)\n", p99, received.delaysMs.size());
    std::fprintf(out, "cpu_per_message_us: publisher %.2f, bare %.2f (polling alone %.3f cores)\n",
                 publisherCpuPerMessage * 1e6, bare.cpuPerMessage * 1e6, pollingCpuPerSecond);
    std::fprintf(out, "mqtt_cpu_vs_bare: %.2f\n", bare.cpuPerMessage > 0 ? publisherCpuPerMessage / bare.cpuPerMessage : 0.0);
    for (Port *port : root.ports())
        PortLink::of(port).close();
    return 0;
}
