// polvane-sim: a Modbus slave for trying polvane and for its tests.
//
//   polvane-sim --tcp 0 --set "hr 0 = 1 2 3" --fault silence@3 --max-seconds 60
//   polvane-sim --rtu /tmp/line-b --slave 7 --file meter.sim
//   polvane-sim --rtu /tmp/line-b --slave 1 --device vpm-310 --unit 2=vtc-48 --seed 7
//   polvane-sim --rtu /tmp/line-b --baud 19200 --line-timing --line-format 8E1 --strict-silence
//
// With --tcp it listens on 127.0.0.1 and prints "port=N" once it listens (0 picks a free
// port); with --rtu it prints "ready" once the device is open.
#include "simdevice.h"
#include "simfaults.h"
#include "simserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Prints the message to stderr and returns 2, so that a caller can write "return usageError(...)"
// and have 2 become the exit status. Errors from the fault parser and the device loaders go
// through it as well.
int usageError(const QString &message)
{
    std::fprintf(stderr, "polvane-sim: %s\n", qPrintable(message));
    return 2;
}

} // namespace

// The order of the stages matters: options are checked and copied first, then the main device is
// filled and seeded, and only then is the server made and given its further units. A usage error
// at any stage ends the program before run().
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polvane-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Modbus slave simulator with fault injection."));
    parser.addHelpOption();
    const QCommandLineOption tcp(QStringLiteral("tcp"), QStringLiteral("Listen on 127.0.0.1:<port> (0: any free port)."), QStringLiteral("port"));
    const QCommandLineOption rtu(QStringLiteral("rtu"), QStringLiteral("Serve RTU on the serial <device>."), QStringLiteral("device"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Serial speed."), QStringLiteral("baud"), QStringLiteral("19200"));
    const QCommandLineOption parity(QStringLiteral("parity"), QStringLiteral("Parity N, E or O."), QStringLiteral("parity"), QStringLiteral("N"));
    const QCommandLineOption dataBits(QStringLiteral("data-bits"), QStringLiteral("Data bits."), QStringLiteral("bits"), QStringLiteral("8"));
    const QCommandLineOption stopBits(QStringLiteral("stop-bits"), QStringLiteral("Stop bits."), QStringLiteral("bits"), QStringLiteral("1"));
    const QCommandLineOption slave(QStringLiteral("slave"), QStringLiteral("Slave address on a serial line."), QStringLiteral("address"), QStringLiteral("1"));
    const QCommandLineOption set(QStringLiteral("set"), QStringLiteral("A device line, e.g. \"hr 10 = 1 2 3\" (repeatable)."), QStringLiteral("line"));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("A file of device lines."), QStringLiteral("path"));
    const QCommandLineOption profile(QStringLiteral("device"),
                                     QStringLiteral("Impersonate a kind of device: a built-in profile (%1) or a profile file.")
                                         .arg(SimDevice::builtInProfiles().join(QStringLiteral(", "))),
                                     QStringLiteral("name"));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("KIND[:ARG][@N|@addr=A] (repeatable)."), QStringLiteral("rule"));
    const QCommandLineOption maxSeconds(QStringLiteral("max-seconds"), QStringLiteral("End after this many seconds (0: never)."), QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption unit(QStringLiteral("unit"),
                                  QStringLiteral("A further slave on the serial line: <address>=<device profile> (repeatable)."),
                                  QStringLiteral("address=profile"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the moving values' random patterns."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption live(QStringLiteral("live"),
                                  QStringLiteral("Let the device profiles' values move (sines, ramps, counters...)."));
    const QCommandLineOption lineTiming(QStringLiteral("line-timing"),
                                        QStringLiteral("Keep a serial line's timing: replies take their characters' time at the "
                                                       "line's speed after a turnaround; the silence before requests is checked "
                                                       "and each violation reported on stderr."));
    const QCommandLineOption lineFormat(QStringLiteral("line-format"),
                                        QStringLiteral("The character format to count with --line-timing, e.g. 8E1 (default: "
                                                       "the line's own; pseudo terminals carry 8N1 only)."),
                                        QStringLiteral("format"));
    const QCommandLineOption strictSilence(QStringLiteral("strict-silence"),
                                           QStringLiteral("With --line-timing, ignore a request that starts inside the "
                                                          "silence after the last frame, as strict devices do."));
    const QCommandLineOption turnaround(QStringLiteral("turnaround"),
                                        QStringLiteral("With --line-timing, milliseconds from a request's end to its reply."),
                                        QStringLiteral("ms"), QStringLiteral("3"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Report each request on stderr."));
    // An option declared above has to be in this list too, or process() refuses it as unknown.
    parser.addOptions({tcp, rtu, baud, parity, dataBits, stopBits, slave, set, file, profile, fault, maxSeconds, unit,
                       seed, live, lineTiming, lineFormat, strictSilence, turnaround, verbose});
    // Qt answers --help and unknown options here by ending the program itself, so neither reaches
    // usageError().
    parser.process(app);

    SimOptions options;
    // The two flags are equal when both or neither are given, so this one comparison demands
    // exactly one of them.
    if (parser.isSet(tcp) == parser.isSet(rtu))
        return usageError(QStringLiteral("give either --tcp or --rtu"));
    // Reused by the conversions below. Each one overwrites it, so it has to be tested before the
    // next call that takes it.
    bool ok = true;
    options.tcp = parser.isSet(tcp);
    if (options.tcp) {
        options.port = parser.value(tcp).toInt(&ok);
        if (!ok || options.port < 0 || options.port > 65535)
            return usageError(QStringLiteral("bad port"));
    }
    options.device = parser.value(rtu);
    // No ok flag is needed: an unreadable number becomes 0, which the check for a baud of 0 or
    // less further down refuses.
    options.baud = parser.value(baud).toInt();
    const QString parityText = parser.value(parity).toUpper();
    // The length test is needed because contains() looks for a substring: an empty text or "EO"
    // would pass without it, and at(0) below needs a character.
    if (parityText.size() != 1 || !QStringLiteral("NEO").contains(parityText))
        return usageError(QStringLiteral("parity must be N, E or O"));
    options.parity = parityText.at(0).toLatin1();
    // Unreadable text becomes 0 here. When the format below is built from these options, its
    // pattern rejects that, and 9 data bits too.
    options.dataBits = parser.value(dataBits).toInt();
    options.stopBits = parser.value(stopBits).toInt();
    options.slave = parser.value(slave).toInt(&ok);
    if (!ok || options.slave < 1 || options.slave > 247)
        return usageError(QStringLiteral("slave address must be 1 to 247"));
    options.maxSeconds = parser.value(maxSeconds).toDouble(&ok);
    if (!ok || options.maxSeconds < 0)
        return usageError(QStringLiteral("bad --max-seconds"));
    options.verbose = parser.isSet(verbose);
    options.lineTiming = parser.isSet(lineTiming);
    options.strictSilence = parser.isSet(strictSilence);
    options.turnaroundMs = parser.value(turnaround).toInt(&ok);
    if (!ok || options.turnaroundMs < 0)
        return usageError(QStringLiteral("bad --turnaround"));
    if ((options.lineTiming || options.strictSilence) && options.tcp)
        return usageError(QStringLiteral("--line-timing is for serial lines"));
    if (options.strictSilence && !options.lineTiming)
        return usageError(QStringLiteral("--strict-silence needs --line-timing"));
    if (options.baud <= 0)
        return usageError(QStringLiteral("bad --baud"));
    {
        // Start bit, data bits, parity bit, stop bits.
        const QString format = parser.isSet(lineFormat)
                                   ? parser.value(lineFormat).toUpper()
                                   : QStringLiteral("%1%2%3").arg(options.dataBits).arg(QLatin1Char(options.parity)).arg(options.stopBits);
        // The three groups are data bits, parity and stop bits. A format given with --line-format
        // only decides lineBits; the parity, dataBits and stopBits already stored in options stay
        // as they are.
        static const QRegularExpression pattern(QStringLiteral("^([5-8])([NEO])([12])$"));
        const QRegularExpressionMatch match = pattern.match(format);
        if (!match.hasMatch())
            return usageError(QStringLiteral("bad line format '%1' (e.g. 8N1, 8E1)").arg(format));
        // 8N1 gives 1 + 8 + 0 + 1 = 10 bits a character, 8E1 gives 1 + 8 + 1 + 1 = 11.
        options.lineBits = 1 + match.captured(1).toInt() + (match.captured(2) == QLatin1String("N") ? 0 : 1)
                           + match.captured(3).toInt();
    }

    QString error;
    for (const QString &rule : parser.values(fault)) {
        FaultRule parsed;
        if (!parseFaultRule(rule, &parsed, &error))
            return usageError(error);
        options.faults.push_back(parsed);
    }

    SimDevice device;
    // Has to come before the profiles load, because loadProfile() looks at the live flag to decide
    // whether to take a profile's moving values.
    device.setLive(parser.isSet(live));
    // Slave 17 gives "id-hex 11". This is only the default identity: each loaded profile brings an
    // id-hex line of its own and replaces it. The result needs no test, since applyLine() accepts
    // any id-hex line.
    device.applyLine(QStringLiteral("id-hex %1").arg(options.slave, 2, 16, QLatin1Char('0')), &error);
    // Profiles come first, then files, then --set lines, and a later plain value overwrites an
    // earlier one, so --set "hr 0 = 5" wins over the register 0 of a profile.
    for (const QString &name : parser.values(profile)) {
        if (!device.loadProfile(name, &error))
            return usageError(error);
    }
    for (const QString &path : parser.values(file)) {
        if (!device.loadFile(path, &error))
            return usageError(error);
    }
    for (const QString &line : parser.values(set)) {
        if (!device.applyLine(line, &error))
            return usageError(error);
    }

    bool seedOk = false;
    // Base 0 goes by the number's prefix, so 0x10 is accepted and means 16.
    const qulonglong seedValue = parser.value(seed).toULongLong(&seedOk, 0);
    if (!seedOk)
        return usageError(QStringLiteral("bad seed '%1'").arg(parser.value(seed)));
    // Runs after all device lines because it restarts every moving value read so far and writes
    // its time-0 value into the tables. A plain value set for the same register is overwritten by
    // that.
    device.setSeed(seedValue);
    options.seed = seedValue;

    SimServer server(device, options);
    // Owns the further devices, as the server is handed only a raw pointer to each. Holding them
    // by unique_ptr keeps those pointers valid when the vector grows, and the vector lives until
    // run() has returned.
    std::vector<std::unique_ptr<SimDevice>> units;
    for (const QString &text : parser.values(unit)) {
        bool ok = false;
        const int address = text.section(QLatin1Char('='), 0, 0).toInt(&ok, 0);
        // Takes everything after the first '=', so a profile path may contain that sign itself.
        const QString name = text.section(QLatin1Char('='), 1);
        if (options.tcp || !ok || address < 1 || address > 247 || address == options.slave || name.isEmpty())
            return usageError(QStringLiteral("bad --unit '%1': a serial line, <address 1 to 247>=<profile>, "
                                             "an address other than --slave").arg(text));
        // A further unit is filled from its profile alone; the lines of --file and --set go to the
        // main device only.
        auto further = std::make_unique<SimDevice>();
        further->setLive(parser.isSet(live));
        further->applyLine(QStringLiteral("id-hex %1").arg(address, 2, 16, QLatin1Char('0')), &error);
        if (!further->loadProfile(name, &error))
            return usageError(error);
        // With one common seed, two units of the same profile would walk in step. With --seed 7,
        // unit 2 gets 9, while the main device keeps 7.
        further->setSeed(seedValue + static_cast<qulonglong>(address));
        server.addUnit(address, further.get());
        units.push_back(std::move(further));
    }
    return server.run();
}
