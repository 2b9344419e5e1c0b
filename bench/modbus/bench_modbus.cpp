// bench_modbus: what a tag read costs compared with a plain libmodbus loop.
//
// Starts polvane-sim on loopback and, in one run, alternates rounds of
//  - a plain libmodbus loop reading 2 holding registers, and our tag read of a
//    2-register tag (request delay 0, logging mode 1);
//  - a plain libmodbus loop reading 125 registers, and the same read through our
//    Modbus layer on the port's connection.
// The benchmark and the slave run pinned to CPU 0: a wake-up across cores costs more
// than the whole exchange here. Prints "name: value" lines; the last one is
// tag_read_cpu_vs_libmodbus, our CPU time per request over the plain loop's.
//
//   bench_modbus [--requests N] [--rounds R]
#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "modbus/portlink.h"
#include "modbus/tagexchange.h"
#include "modbusext/modbusext.h"
#include "peerprocess.h"

#include <modbus.h>

#include <QCoreApplication>
#include <QStringList>

#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kSlave = 5;

double nowSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Totals
{
    double wall = 0;
    double cpu = 0;
    long requests = 0;
    long failures = 0;

    void print(const char *name) const
    {
        std::printf("%s_rate: %.0f\n", name, requests / wall);
        std::printf("%s_cpu_us: %.2f\n", name, 1e6 * cpu / requests);
        if (failures)
            std::printf("%s_failures: %ld\n", name, failures);
    }
    double cpuPerRequest() const { return cpu / requests; }
};

// Runs count requests; a request returns false when it failed.
void measure(Totals &totals, int count, const std::function<bool()> &request)
{
    const double wall0 = nowSeconds(CLOCK_MONOTONIC);
    const double cpu0 = nowSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < count; ++i) {
        if (!request())
            ++totals.failures;
    }
    totals.cpu += nowSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    totals.wall += nowSeconds(CLOCK_MONOTONIC) - wall0;
    totals.requests += count;
}

bool pinToCpu0()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

int argument(const QStringList &args, const QString &name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int requests = qMax(1, argument(args, QStringLiteral("--requests"), 20000));
    const int rounds = qMax(1, argument(args, QStringLiteral("--rounds"), 10));
    const int perRound = qMax(1, requests / rounds);

    if (!pinToCpu0())
        std::fprintf(stderr, "bench_modbus: cannot pin to CPU 0\n");

    QStringList registers;
    for (int i = 0; i < 125; ++i)
        registers << QString::number(1000 + i);
    PeerProcess slave;
    if (!slave.start(QStringLiteral("taskset"),
                     {QStringLiteral("-c"), QStringLiteral("0"), PeerProcess::simulator(), QStringLiteral("--tcp"),
                      QStringLiteral("0"), QStringLiteral("--slave"), QString::number(kSlave),
                      QStringLiteral("--max-seconds"), QStringLiteral("600"), QStringLiteral("--set"),
                      QStringLiteral("hr 0 = ") + registers.join(QLatin1Char(' '))},
                     QStringLiteral("port="))) {
        std::fprintf(stderr, "bench_modbus: polvane-sim did not start: %s\n", qPrintable(slave.errorOutput()));
        return 1;
    }
    const int tcpPort = slave.tcpPort();

    // The plain loop: libmodbus's own client.
    modbus_t *plain = modbus_new_tcp("127.0.0.1", tcpPort);
    modbus_set_slave(plain, kSlave);
    if (!plain || modbus_connect(plain) != 0) {
        std::fprintf(stderr, "bench_modbus: libmodbus cannot connect\n");
        return 1;
    }

    // Ours: a tag of a device of a TCP port, as the program polls it.
    Server root;
    auto *port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
    auto *device = static_cast<Device *>(port->addChild(QStringLiteral("D"), -1));
    auto *tag = static_cast<Tag *>(device->addChild(QStringLiteral("T"), -1));
    port->setPortType(Port::ModbusTcp);
    port->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(tcpPort));
    port->setResponseTimeout(1000);
    device->setAddress(kSlave);
    tag->setDeviceType(Tag::DeviceInt32);
    tag->setAccess(Tag::ReadOnly);
    tag->setAddressText(QStringLiteral("0"));
    tag->setRequestDelay(0);
    Tag::setLoggingMode(1);
    if (!PortLink::of(port).open()) {
        std::fprintf(stderr, "bench_modbus: port does not open: %s\n", qPrintable(port->stateText()));
        return 1;
    }

    uint16_t buffer[125];
    const auto plainRead2 = [&] { return modbus_read_registers(plain, 0, 2, buffer) == 2; };
    const auto tagRead2 = [&] {
        TagExchange::read(tag);
        return tag->state() == ServerItem::StateOk;
    };
    const auto plainRead125 = [&] { return modbus_read_registers(plain, 0, 125, buffer) == 125; };
    const auto oursRead125 = [&] {
        return modbusext::modbus_read_registers(PortLink::of(port).connection(), 0, 125, buffer) == 125;
    };

    // A short warm-up of each, not counted.
    Totals warmUp;
    for (const auto &request : {std::function<bool()>(plainRead2), std::function<bool()>(tagRead2),
                                std::function<bool()>(plainRead125), std::function<bool()>(oursRead125)})
        measure(warmUp, qMin(200, perRound), request);

    Totals plain2, tag2, plain125, ours125;
    for (int round = 0; round < rounds; ++round) {
        measure(plain2, perRound, plainRead2);
        measure(tag2, perRound, tagRead2);
        measure(plain125, perRound, plainRead125);
        measure(ours125, perRound, oursRead125);
    }

    modbus_close(plain);
    modbus_free(plain);
    PortLink::of(port).close();
    slave.stop();

    plain2.print("libmodbus_read2");
    tag2.print("tag_read2");
    plain125.print("libmodbus_read125");
    ours125.print("modbusext_read125");
    std::printf("read125_cpu_vs_libmodbus: %.3f\n", ours125.cpuPerRequest() / plain125.cpuPerRequest());
    std::printf("tag_read_cpu_vs_libmodbus: %.3f\n", tag2.cpuPerRequest() / plain2.cpuPerRequest());
    return (plain2.failures || tag2.failures || plain125.failures || ours125.failures) ? 1 : 0;
}
