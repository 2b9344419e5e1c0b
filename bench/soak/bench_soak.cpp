// bench_soak: polvane-server held under faults for a long time, probed from outside.
//
//   bench_soak [--minutes N] [--warmup-minutes W] [--ports P]
//       N minutes in all (60 by default), the first W of them warm-up (5), P ports (100).
//
// The real polvane-server runs as a child process, so that the memory, descriptors and
// threads sampled from its /proc are the program's alone. Around it, all on loopback and
// all ended with the benchmark:
//  - one polvane-sim per port: most on TCP, every tenth on RTU over a socat pty pair,
//    each slave with four fixed registers whose values the benchmark knows and three
//    registers the clients write (TCP ports), and a mix of late, stalled, damaged, missing
//    and dropped replies; every minute a few slaves are killed and started again;
//  - a private D-Bus session bus (dbus-daemon) with OPC and DDE clients that connect,
//    read, subscribe, write and vanish in a loop;
//  - a mosquitto broker with MQTT clients that subscribe, write through "/set" and
//    vanish in a loop.
// polvane-server never writes its configuration, so the benchmark saves the same
// configuration every minute through the program's own save code (AppSettings::saveTo
// with the configuration's tree section) to a scratch file and reads it back.
// There is no OPC UA endpoint yet; it is not exercised.
//
// A write answered OK must have reached the slave: before a slave is killed, and at the
// end, the benchmark stops writing to it, reads its registers directly and compares
// them with the last confirmed write of each (a register whose last write failed may
// hold either value and is not checked).
//
// After the warm-up, the server's VmRSS, open descriptors and threads are sampled each
// minute; their growth per hour is the least-squares slope over the samples. Prints
// "name: value" lines; crashes, wrong_good and lost_writes must be 0; the headline
// soak_rss_growth_per_hour (percent of the warm RSS per hour; the goal is below 1) last.

#include "config/server.h"
#include "config/serverconfig.h"
#include "frame/appsettings.h"
#include "mqttpeers.h"
#include "privatebus.h"
#include "soakclients.h"
#include "soakplant.h"
#include "soakslave.h"
#include "service/signalwatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <modbus.h>
#include <mosquitto.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using namespace soak;

namespace {

constexpr int RtuEvery = 10;          // every tenth port is a serial line
constexpr int RestartsPerMinute = 5;  // slaves killed and started again each minute
constexpr int PauseTimeoutMs = 45000; // longer than a client's write time-out

struct Options
{
    int minutes = 60;
    int warmupMinutes = 5;
    int ports = 100;
};

struct Sample
{
    double minute = 0;
    double rssKb = 0;
    double fds = 0;
    double threads = 0;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool sampleProcess(qint64 pid, double minute, Sample *sample)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    sample->minute = minute;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "VmRSS:")
            sample->rssKb = fields[1].toDouble();
        else if (fields[0] == "Threads:")
            sample->threads = fields[1].toDouble();
    }
    sample->fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                      .size();
    return sample->rssKb > 0;
}

// Least-squares slope of field over the samples, per hour.
double slopePerHour(const std::vector<Sample> &samples, double Sample::*field)
{
    if (samples.size() < 2)
        return 0;
    double mx = 0;
    double my = 0;
    for (const Sample &s : samples) {
        mx += s.minute;
        my += s.*field;
    }
    mx /= double(samples.size());
    my /= double(samples.size());
    double sxy = 0;
    double sxx = 0;
    for (const Sample &s : samples) {
        sxy += (s.minute - mx) * (s.*field - my);
        sxx += (s.minute - mx) * (s.minute - mx);
    }
    return sxx > 0 ? 60.0 * sxy / sxx : 0;
}

QVariantMap tagObject(const QString &name, int address, bool writeable)
{
    return QVariantMap{{QStringLiteral("name"), name},
                       {QStringLiteral("address"), QString::number(address)},
                       {QStringLiteral("access"), writeable ? QStringLiteral("ReadWrite") : QStringLiteral("ReadOnly")},
                       {QStringLiteral("device_type"), QStringLiteral("uint16")},
                       {QStringLiteral("server_type"), QStringLiteral("uint16")},
                       {QStringLiteral("read_func"), 3},
                       {QStringLiteral("write_func"), writeable ? 6 : 0},
                       {QStringLiteral("polling_period"), 1000},
                       {QStringLiteral("request_delay"), 0},
                       {QStringLiteral("enabled"), true}};
}

QVariantMap portObject(const PortInfo &port, const SoakSlave &slave)
{
    QVariantList tags;
    for (int i = 0; i < FixedTags; ++i)
        tags << tagObject(QStringLiteral("f%1").arg(i), i, false);
    if (!port.rtu) {
        for (int i = 0; i < WriteTags; ++i)
            tags << tagObject(QStringLiteral("w%1").arg(i), FirstWriteRegister + i, true);
    }
    QVariantMap object{{QStringLiteral("name"), port.name},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("response_timeout"), 1000},
                       {QStringLiteral("byte_timeout"), 200},
                       {QStringLiteral("devices"),
                        QVariantList{QVariantMap{{QStringLiteral("name"), QLatin1String(Device)},
                                                 {QStringLiteral("address"), 1},
                                                 {QStringLiteral("enabled"), true},
                                                 {QStringLiteral("tags"), tags}}}}};
    if (port.rtu) {
        object.insert(QStringLiteral("port_type"), QStringLiteral("MODBUS_RTU"));
        object.insert(QStringLiteral("serial_name"), slave.serialName());
        object.insert(QStringLiteral("baudrate"), 115200);
        object.insert(QStringLiteral("parity"), QStringLiteral("N"));
        object.insert(QStringLiteral("databits"), 8);
        object.insert(QStringLiteral("stopbits"), 1);
    } else {
        object.insert(QStringLiteral("port_type"), QStringLiteral("MODBUS_TCP"));
        object.insert(QStringLiteral("ip_address"), QStringLiteral("127.0.0.1:%1").arg(slave.tcpPort()));
    }
    return object;
}

QByteArray configuration(const QVariantList &ports, int brokerPort)
{
    const QVariantMap mqtt{{QStringLiteral("enabled"), true},
                           {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("port"), brokerPort},
                           {QStringLiteral("prefix"), QLatin1String(Prefix)},
                           {QStringLiteral("client_id"), QStringLiteral("polvane-soak")},
                           {QStringLiteral("qos"), 1}};
    const QVariantMap app{{QStringLiteral("log_flags"), QStringList{QStringLiteral("ERR")}},
                          {QStringLiteral("opc_enabled"), true},
                          {QStringLiteral("dde_enabled"), true},
                          {QStringLiteral("mqtt"), mqtt}};
    return QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("srv"), QVariantMap{{QStringLiteral("ports"), ports}}},
                                                  {QStringLiteral("app"), app}})
        .toJson();
}

// The faults each slave puts into its replies. Late replies come past the port's
// 1000 ms time-out; a serial line also gets damaged frames.
QStringList faultsFor(bool rtu)
{
    QStringList faults{QStringLiteral("late:1200-2500%2"), QStringLiteral("stall:300%2"), QStringLiteral("silence%1"),
                       QStringLiteral("garbage%1"), QStringLiteral("truncate%1")};
    if (rtu)
        faults << QStringLiteral("bad-crc%1");
    else
        faults << QStringLiteral("drop%1") << QStringLiteral("wrong-tid%1") << QStringLiteral("wrong-echo%2");
    return faults;
}

// The configuration saved as the program saves it, each time to the same scratch file,
// and read back: it must give the same tree.
class ConfigSaver
{
public:
    bool open(const QString &path)
    {
        AppSettings *settings = AppSettings::instance();
        settings->setRecordStartupFile(false);
        ServerSection section(nullptr);
        if (!settings->openConfig(path, &section))
            return false;
        m_tree = section.takeRead();
        if (!m_tree)
            return false;
        m_saved = saveServer(m_tree.get());
        return true;
    }

    void save(const QString &scratch)
    {
        AppSettings *settings = AppSettings::instance();
        const ServerSection writer(m_tree.get());
        ++m_saves;
        if (!settings->saveTo(scratch, &writer)) {
            ++m_failures;
            std::fprintf(stderr, "save failed: %s\n", qPrintable(settings->lastError()));
            return;
        }
        ServerSection reader(m_tree.get());
        std::unique_ptr<Server> back;
        if (settings->openConfig(scratch, &reader))
            back = reader.takeRead();
        if (!back || saveServer(back.get()) != m_saved)
            ++m_failures;
    }

    int saves() const { return m_saves; }
    int failures() const { return m_failures; }

private:
    std::unique_ptr<Server> m_tree;
    QVariantMap m_saved;
    int m_saves = 0;
    int m_failures = 0;
};

// The write registers of a TCP slave, read on a connection of their own; the slave's
// faults hit these reads too, so a few tries each on a fresh connection.
bool readWriteRegisters(int tcpPort, uint16_t *registers)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", tcpPort);
        if (!ctx)
            return false;
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 3, 0);
        const bool ok = modbus_connect(ctx) == 0
                        && modbus_read_registers(ctx, FirstWriteRegister, WriteTags, registers) == WriteTags;
        modbus_close(ctx);
        modbus_free(ctx);
        if (ok)
            return true;
    }
    return false;
}

void verifyWrites(Ledger &ledger, int index, int tcpPort)
{
    int expected[WriteTags];
    bool any = false;
    for (int reg = 0; reg < WriteTags; ++reg) {
        expected[reg] = ledger.expected(index, reg);
        any = any || expected[reg] >= 0;
    }
    if (!any)
        return;
    uint16_t registers[WriteTags] = {};
    const bool read = readWriteRegisters(tcpPort, registers);
    for (int reg = 0; reg < WriteTags; ++reg) {
        if (expected[reg] < 0)
            continue;
        if (!read) {
            ledger.unverifiable();
            continue;
        }
        ledger.verified(registers[reg] == expected[reg]);
        if (registers[reg] != expected[reg])
            std::fprintf(stderr, "lost write: P%d w%d holds %d, the last confirmed write was %d\n", index, reg,
                         registers[reg], expected[reg]);
    }
}

class Soak
{
public:
    explicit Soak(const Options &options)
        : m_options(options), m_ledger(options.ports), m_random(20261218)
    {
    }

    int run()
    {
        if (!startPeers() || !startServer())
            return 1;
        startClients();
        const int rc = soak();
        stopClients();
        finalChecks();
        stopServer();
        report();
        return rc;
    }

private:
    bool startPeers()
    {
        // POLVANE_SOAK_KEEP=1 keeps the run's folder (the server's log, the configuration).
        if (qEnvironmentVariableIsSet("POLVANE_SOAK_KEEP")) {
            m_dir.setAutoRemove(false);
            std::fprintf(stderr, "run folder kept: %s\n", qPrintable(m_dir.path()));
        }
        if (!m_dir.isValid() || !m_bus.start()) {
            std::fprintf(stderr, "cannot start dbus-daemon\n");
            return false;
        }
        if (!m_broker.start()) {
            std::fprintf(stderr, "cannot start mosquitto\n");
            return false;
        }
        const int maxSeconds = m_options.minutes * 60 + 600;
        QVariantList ports;
        for (int i = 0; i < m_options.ports; ++i) {
            PortInfo port;
            port.name = QStringLiteral("P%1").arg(i);
            port.rtu = i % RtuEvery == RtuEvery - 1;
            auto slave = std::make_unique<SoakSlave>(port, faultsFor(port.rtu), maxSeconds);
            if (!slave->start()) {
                std::fprintf(stderr, "cannot start the slave of %s: %s\n", qPrintable(port.name),
                             qPrintable(slave->errorText()));
                return false;
            }
            port.tcpPort = slave->tcpPort();
            if (port.rtu)
                m_serialNames << slave->serialName();
            ports << portObject(port, *slave);
            m_plant.ports << port;
            m_slaves.push_back(std::move(slave));
        }
        m_plant.busAddress = m_bus.address();
        m_plant.brokerPort = m_broker.port();
        m_plant.ledger = &m_ledger;
        m_plant.tally = &m_tally;
        m_configPath = m_dir.filePath(QStringLiteral("soak.cfg"));
        QFile file(m_configPath);
        const QByteArray bytes = configuration(ports, m_broker.port());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(m_configPath));
            return false;
        }
        file.close();
        if (!m_saver.open(m_configPath)) {
            std::fprintf(stderr, "cannot read the configuration back: %s\n",
                         qPrintable(AppSettings::instance()->lastError()));
            return false;
        }
        return true;
    }

    bool startServer()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_dir.filePath(QStringLiteral("server-home"));
        QDir().mkpath(home);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home);
        env.insert(QStringLiteral("POLVANE_SERIAL_PORTS"), m_serialNames.join(QLatin1Char(':')));
        for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"})
            env.remove(QLatin1String(name));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
        QObject::connect(&m_server, &QProcess::finished, &m_server, [this](int code, QProcess::ExitStatus status) {
            if (!m_stopping) {
                ++m_crashes;
                std::fprintf(stderr, "polvane-server ended during the run: %s %d\n",
                             status == QProcess::CrashExit ? "signal" : "exit code", code);
            }
        });
        m_server.start(QStringLiteral(POLVANE_BIN_DIR "/polvane-server" POLVANE_EXE_SUFFIX),
                       {QStringLiteral("--config"), m_configPath, QStringLiteral("--log"), QStringLiteral("stderr")});
        if (!m_server.waitForStarted(10000)) {
            std::fprintf(stderr, "cannot start polvane-server\n");
            return false;
        }
        // Serving once both bus names are there.
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("soak-main"));
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
            if (bus.interface()->isServiceRegistered(QStringLiteral("Velmora.OPC.Modbus._1"))
                && bus.interface()->isServiceRegistered(QStringLiteral("org.polvane.DDE.ZIVOV")))
                return true;
            runFor(200);
        }
        std::fprintf(stderr, "polvane-server did not come up on the bus\n");
        return false;
    }

    void startClients()
    {
        m_busThread.reset(QThread::create([this] { runBusClients(m_plant, 1); }));
        m_mqttThread.reset(QThread::create([this] { runMqttClients(m_plant, 2); }));
        m_busThread->setObjectName(QStringLiteral("soak-bus-clients"));
        m_mqttThread->setObjectName(QStringLiteral("soak-mqtt-clients"));
        m_busThread->start();
        m_mqttThread->start();
    }

    void stopClients()
    {
        m_tally.stop = true;
        m_busThread->wait();
        m_mqttThread->wait();
    }

    // The timed part: samples, restarts and saves on a one-second tick until the end or
    // the server's death.
    int soak()
    {
        QElapsedTimer clock;
        clock.start();
        const double end = m_options.minutes * 60.0;
        double nextSample = m_options.warmupMinutes * 60.0;
        double nextRestart = 30;
        double nextSave = 15;
        const QString scratch = m_dir.filePath(QStringLiteral("saved.cfg"));
        QEventLoop loop;
        QTimer tick;
        // Asked to end early (Ctrl+C, kill), the run ends as at its end: the clients, the
        // server and every slave are stopped and what was seen is reported.
        SignalWatcher signalWatcher;
        QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, &loop, [this](int signalNumber) {
            std::fprintf(stderr, "signal %d: the run ends now\n", signalNumber);
            m_interrupted = true;
        });
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const double now = double(clock.elapsed()) / 1000.0;
            if (m_crashes > 0 || m_interrupted || now >= end) {
                takeSample(now);
                loop.quit();
                return;
            }
            if (now >= nextSample) {
                takeSample(now);
                nextSample += 60;
            }
            if (now >= nextSave) {
                m_saver.save(scratch);
                nextSave += 60;
            }
            if (now >= nextRestart) {
                restartSome();
                nextRestart += 60;
            }
        });
        tick.start(1000);
        loop.exec();
        return m_crashes > 0 ? 1 : 0;
    }

    void takeSample(double seconds)
    {
        if (m_server.state() != QProcess::Running || seconds < m_options.warmupMinutes * 60.0)
            return;
        Sample sample;
        if (sampleProcess(m_server.processId(), seconds / 60.0, &sample))
            m_samples.push_back(sample);
    }

    void restartSome()
    {
        std::vector<int> tcp;
        std::vector<int> rtu;
        for (int i = 0; i < m_plant.ports.size(); ++i)
            (m_plant.ports[i].rtu ? rtu : tcp).push_back(i);
        std::shuffle(tcp.begin(), tcp.end(), m_random);
        std::shuffle(rtu.begin(), rtu.end(), m_random);
        std::vector<int> chosen(tcp.begin(), tcp.begin() + std::min<size_t>(tcp.size(), RestartsPerMinute - 1));
        if (!rtu.empty())
            chosen.push_back(rtu.front());
        for (const int index : chosen) {
            const bool isTcp = !m_plant.ports[index].rtu;
            if (isTcp) {
                if (!m_ledger.pause(index, PauseTimeoutMs))
                    ++m_pauseTimeouts;
                verifyWrites(m_ledger, index, m_plant.ports[index].tcpPort);
            }
            if (m_slaves[size_t(index)]->restart())
                ++m_restarts;
            else
                ++m_restartFailures;
            if (isTcp) {
                m_ledger.restarted(index);
                m_ledger.resume(index);
            }
        }
    }

    void finalChecks()
    {
        for (int i = 0; i < m_plant.ports.size(); ++i) {
            if (m_plant.ports[i].rtu)
                continue;
            if (!m_ledger.pause(i, PauseTimeoutMs))
                ++m_pauseTimeouts;
            verifyWrites(m_ledger, i, m_plant.ports[i].tcpPort);
        }
    }

    void stopServer()
    {
        m_stopping = true;
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_server.processId()), SIGTERM);
        if (!m_server.waitForFinished(30000)) {
            std::fprintf(stderr, "polvane-server did not stop within 30 s\n");
            m_server.kill();
            m_server.waitForFinished(5000);
            ++m_crashes;
            return;
        }
        // A server that ends by a signal or with an error on SIGTERM died rather than stopped.
        if (m_server.exitStatus() != QProcess::NormalExit || m_server.exitCode() != 0) {
            std::fprintf(stderr, "polvane-server stopped badly: status %d, code %d\n", int(m_server.exitStatus()),
                         m_server.exitCode());
            ++m_crashes;
        }
    }

    void report()
    {
        const auto u = [](const std::atomic<quint64> &n) { return static_cast<unsigned long long>(n.load()); };
        const auto ull = [](quint64 n) { return static_cast<unsigned long long>(n); };
        int rtu = 0;
        for (const PortInfo &port : m_plant.ports)
            rtu += port.rtu ? 1 : 0;
        std::printf("program: build/bin/polvane-server as a child process\n");
        std::printf("opc_ua: not exercised (no endpoint yet)\n");
        std::printf("minutes: %d (warm-up %d)\n", m_options.minutes, m_options.warmupMinutes);
        if (m_interrupted)
            std::printf("interrupted: yes (ended early by a signal)\n");
        std::printf("ports: %d (%d TCP, %d RTU)\n", int(m_plant.ports.size()), int(m_plant.ports.size()) - rtu, rtu);
        std::printf("slave_restarts: %d (failed %d)\n", m_restarts, m_restartFailures);
        std::printf("config_saves: %d (failed or read back different %d)\n", m_saver.saves(), m_saver.failures());
        std::printf("bus_sessions: %llu\n", u(m_tally.busSessions));
        std::printf("bus_errors: %llu\n", u(m_tally.busErrors));
        std::printf("opc_reads: %llu (good %llu)\n", u(m_tally.opcReads), u(m_tally.opcGood));
        std::printf("dde_requests: %llu (with a value %llu)\n", u(m_tally.ddeRequests), u(m_tally.ddeValues));
        std::printf("mqtt_sessions: %llu (failed %llu)\n", u(m_tally.mqttSessions), u(m_tally.mqttErrors));
        std::printf("mqtt_values: %llu (good %llu)\n", u(m_tally.mqttValues), u(m_tally.mqttGood));
        std::printf("reads_checked: %llu\n", u(m_tally.opcGood) + u(m_tally.ddeValues) + u(m_tally.mqttGood));
        std::printf("wrong_good: %llu\n", u(m_tally.wrongGood));
        std::printf("writes_confirmed: %llu\n", ull(m_ledger.confirmed()));
        std::printf("writes_refused: %llu\n", ull(m_ledger.refused()));
        std::printf("writes_unanswered: %llu\n", ull(m_ledger.unanswered()));
        std::printf("writes_verified: %llu (unreadable %llu, pause time-outs %d)\n", ull(m_ledger.verifiedCount()),
                    ull(m_ledger.unverified()), m_pauseTimeouts);
        std::printf("lost_writes: %llu\n", ull(m_ledger.lost()));
        std::printf("crashes: %d\n", m_crashes);
        std::printf("samples: %d\n", int(m_samples.size()));
        if (m_samples.empty()) {
            std::printf("soak_rss_growth_per_hour: n/a (no samples)\n");
            return;
        }
        const Sample &first = m_samples.front();
        const Sample &last = m_samples.back();
        std::printf("rss_kb: %.0f warm, %.0f last\n", first.rssKb, last.rssKb);
        std::printf("fds: %.0f warm, %.0f last\n", first.fds, last.fds);
        std::printf("threads: %.0f warm, %.0f last\n", first.threads, last.threads);
        // The curve, so that settling can be told from steady growth.
        QStringList curve;
        for (const Sample &s : m_samples)
            curve << QString::number(qRound(s.rssKb));
        std::printf("rss_samples_kb: %s\n", qPrintable(curve.join(QLatin1Char(' '))));
        const double rssSlope = slopePerHour(m_samples, &Sample::rssKb);
        std::printf("rss_growth_kb_per_hour: %.0f\n", rssSlope);
        std::printf("fd_growth_per_hour: %.1f\n", slopePerHour(m_samples, &Sample::fds));
        std::printf("thread_growth_per_hour: %.1f\n", slopePerHour(m_samples, &Sample::threads));
        std::printf("soak_rss_growth_per_hour: %.2f %%\n", 100.0 * rssSlope / first.rssKb);
    }

    const Options m_options;
    QTemporaryDir m_dir;
    PrivateBus m_bus;
    MosquittoBroker m_broker;
    std::vector<std::unique_ptr<SoakSlave>> m_slaves;
    QStringList m_serialNames;
    QString m_configPath;
    ConfigSaver m_saver;
    QProcess m_server;
    Ledger m_ledger;
    Tally m_tally;
    Plant m_plant;
    std::unique_ptr<QThread> m_busThread;
    std::unique_ptr<QThread> m_mqttThread;
    std::vector<Sample> m_samples;
    std::mt19937 m_random;
    bool m_stopping = false;
    bool m_interrupted = false;
    int m_crashes = 0;
    int m_restarts = 0;
    int m_restartFailures = 0;
    int m_pauseTimeouts = 0;
};

bool parseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        int *target = arg == "--minutes"          ? &options->minutes
                      : arg == "--warmup-minutes" ? &options->warmupMinutes
                      : arg == "--ports"          ? &options->ports
                                                  : nullptr;
        bool ok = false;
        if (!target || i + 1 >= argc)
            return false;
        *target = QByteArray(argv[++i]).toInt(&ok);
        if (!ok || *target < 0)
            return false;
    }
    // A port of each kind at least, and a sample after the warm-up.
    return options->ports >= RtuEvery && options->minutes > options->warmupMinutes;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: bench_soak [--minutes N] [--warmup-minutes W] [--ports P]\n"
                             "       (N > W; P >= %d)\n",
                     RtuEvery);
        return 2;
    }
    // The benchmark's own saves go to a scratch home, never to the user's files.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    mosquitto_lib_init();
    int rc = 0;
    {
        Soak soak(options);
        rc = soak.run();
    }
    AppSettings::destroyInstance();
    mosquitto_lib_cleanup();
    return rc;
}
