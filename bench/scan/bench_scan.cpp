// bench_scan: how long a device search of one line takes against what the line cannot
// go below.
//
// A virtual multi-drop line (tests/scan/serialbus.py) with three polvane-sim slaves among
// the addresses 1 to 247; one search with Report Slave ID at 19200 baud, 8N1. A silent
// address cannot cost less than the response time-out the search chose for the line, an
// answering one less than its exchange. Prints "name: value" lines; the last one is
// scan_time_vs_floor, the search's time over the sum of those.
//
//   bench_scan [--turnaround MS]
#include "scanbus.h"

#include "scan/scanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr int kSpeed = 19200;
const int kAnswering[] = {17, 101, 200};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int turnaround = ScanParameters::DefaultTurnaroundMs;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--turnaround"));
    if (at > 0 && at + 1 < args.size())
        turnaround = args.at(at + 1).toInt();

    ScanBus bus;
    QStringList lines;
    for (const int address : kAnswering)
        lines << QStringLiteral("s%1=%1").arg(address);
    if (!bus.start(lines)) {
        std::fprintf(stderr, "bench_scan: the virtual line did not start\n");
        return 1;
    }
    for (const int address : kAnswering) {
        if (!bus.startSim(QStringLiteral("s%1").arg(address), address, {QStringLiteral("--device"),
                                                                         QStringLiteral("vpm-310")})) {
            std::fprintf(stderr, "bench_scan: polvane-sim did not start\n");
            return 1;
        }
    }

    ScanParameters parameters;
    parameters.ports = {bus.master()};
    parameters.speeds = {kSpeed};
    parameters.protocols = {SerialPortProtocol{8, 'N', 1}};
    parameters.useFunction17 = true;
    parameters.addressFrom = 1;
    parameters.addressTo = 247;
    parameters.turnaroundMs = turnaround;
    const int timeoutMs = parameters.responseTimeoutMs(kSpeed, parameters.protocols.first());

    // Runs here, so the signals come at once: each answered exchange is timed from the
    // progress of its address to its find.
    Scanner scanner;
    scanner.setParameters(parameters);
    QElapsedTimer exchange;
    qint64 answeredNs = 0;
    int answered = 0;
    QObject::connect(&scanner, &Scanner::progress, &scanner, [&exchange](const ScanProgress &) { exchange.start(); },
                     Qt::DirectConnection);
    QObject::connect(
        &scanner, &Scanner::deviceFounded, &scanner,
        [&](const SerialPortSettings &, const FoundedDevice &) {
            answeredNs += exchange.nsecsElapsed();
            ++answered;
        },
        Qt::DirectConnection);
    QElapsedTimer total;
    total.start();
    scanner.start();
    const double scanMs = total.nsecsElapsed() / 1e6;

    const int silent = parameters.addressCount() - answered;
    const double answeredMs = answeredNs / 1e6;
    const double floorMs = double(silent) * timeoutMs + answeredMs;
    std::printf("addresses: %d\n", parameters.addressCount());
    std::printf("answered: %d\n", answered);
    std::printf("timeout_ms: %d\n", timeoutMs);
    std::printf("scan_time_s: %.3f\n", scanMs / 1000);
    std::printf("answered_exchange_ms: %.3f\n", answered ? answeredMs / answered : 0.0);
    std::printf("time_per_silent_address_ms: %.3f\n", silent ? (scanMs - answeredMs) / silent : 0.0);
    std::printf("scan_time_vs_floor: %.3f\n", scanMs / floorMs);
    return answered == int(std::size(kAnswering)) ? 0 : 1;
}
