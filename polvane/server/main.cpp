// polvane-server: the data server without a window, for systemd and containers. It loads
// a configuration, polls and serves it through the runtime, tells the service manager
// how it stands, reads the configuration again on SIGHUP and stops cleanly on SIGTERM or
// SIGINT. It never writes the configuration.

#include "app/runtime.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "frame/qjsonsettings.h"
#include "frame/version.h"
#include "service/journallog.h"
#include "service/malloctuning.h"
#include "service/signalwatcher.h"
#include "service/systemdnotifier.h"

#include "com/com.h"
#include "modbusext/modbusext.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaType>
#include <QtCore/QSettings>

#include <cstdio>
#include <memory>

namespace {

struct ServerOptions
{
    QString configFile;
    QString log;
};

ServerOptions parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Polls the Modbus devices of a polvane configuration and serves their values to\n"
        "bus clients and MQTT, without a window. SIGHUP reads the configuration again,\n"
        "SIGTERM and SIGINT stop it."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("The configuration file (default: the one the window used last)."),
                                    QStringLiteral("file"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Where diagnostic lines go: journal or stderr (default: the "
                                                "journal when systemd connected standard error to it)."),
                                 QStringLiteral("target"));
    parser.addOption(config);
    parser.addOption(log);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "polvane-server: unexpected argument '%s'\n", qPrintable(parser.positionalArguments().first()));
        std::exit(2);
    }
    ServerOptions options{parser.value(config), parser.value(log)};
    if (!options.log.isEmpty() && options.log != QLatin1String("journal") && options.log != QLatin1String("stderr")) {
        std::fprintf(stderr, "polvane-server: --log takes 'journal' or 'stderr', not '%s'\n", qPrintable(options.log));
        std::exit(2);
    }
    return options;
}

// The configuration to load: the one given, or the one the start-up file names (as the
// window finds it). Read only: a missing start-up file is not made here.
QString configurationPath(const ServerOptions &options)
{
    if (!options.configFile.isEmpty())
        return QFileInfo(options.configFile).absoluteFilePath();
    const AppSettings *settings = AppSettings::instance();
    if (!QFileInfo::exists(settings->startupFile()))
        return QString();
    return QSettings(settings->startupFile(), QJsonSettings::format())
        .value(QStringLiteral("cfg_filename"))
        .toString();
}

QString statusText(const Runtime &runtime)
{
    const Runtime::Counts counts = runtime.counts();
    return QStringLiteral("polling %1 tags of %2 devices on %3 ports (%4)")
        .arg(counts.tags)
        .arg(counts.devices)
        .arg(counts.ports)
        .arg(runtime.configurationFile());
}

// The runtime refuses a file that is gone or no configuration and keeps polling the
// running one; the log says so, for whoever sent the signal.
bool reload(Runtime &runtime)
{
    if (runtime.reloadConfiguration())
        return true;
    PV_ERR(QStringLiteral("the running configuration is kept"));
    return false;
}

// Loads the configuration, polls and serves it until a signal ends the event loop.
int serve(const QString &path, SignalWatcher &signalWatcher, SystemdNotifier &notifier)
{
    if (path.isEmpty()) {
        PV_ERR(QStringLiteral("no configuration: give one with --config, or save one from the window first"));
        return 1;
    }
    // A service given a file that is not there fails rather than polling nothing.
    if (!QFileInfo::exists(path)) {
        PV_ERR(QStringLiteral("the configuration '%1' does not exist").arg(path));
        return 1;
    }
    Runtime runtime(StartupOptions::parse(QStringList{QCoreApplication::applicationFilePath()}));
    // No tag page shows the tags' traffic lines here.
    runtime.setTagLinesKept(false);
    if (!runtime.loadConfiguration(path))
        return 1;

    QObject::connect(&signalWatcher, &SignalWatcher::reloadRequested, &runtime, [&runtime, &notifier] {
        notifier.reloading();
        reload(runtime);
        notifier.ready(statusText(runtime));
    });
    QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, &runtime,
                     [&runtime, &notifier](int signalNumber) {
                         PV_INFO(QStringLiteral("signal %1: stopping").arg(signalNumber));
                         notifier.stopping();
                         runtime.stop();
                         QCoreApplication::exit(0);
                     });

    runtime.start(true);
    PV_INFO(statusText(runtime));
    notifier.ready(statusText(runtime));
    const int rc = QCoreApplication::exec();
    runtime.stop();
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    restartWithMallocTuning(argv);
    auto sink = std::make_unique<DebugQt>(DebugQt::InitialFlags);
    sink->setEmitting(true);

    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Velmora"));
    app.setApplicationName(QStringLiteral("polvane"));
    app.setApplicationVersion(QStringLiteral(POLVANE_VERSION));
    const ServerOptions options = parseOptions(app);

    std::unique_ptr<JournalLog> journal;
    if (chooseLogTarget(options.log) == LogTarget::Journal) {
        if (JournalLog::isAvailable())
            journal = std::make_unique<JournalLog>();
        else
            PV_WARN(QStringLiteral("no journal runs here: diagnostic lines go to standard error"));
    }

    // Before anything can be polled: a signal that comes early is then not fatal.
    SignalWatcher signalWatcher;
    if (!signalWatcher.isValid())
        PV_FATAL(QStringLiteral("the signal handlers could not be installed"));
    SystemdNotifier notifier;

    qRegisterMetaType<QVariant>("QVariant");
    PV_INFO(QStringLiteral("polvane-server %1, open files limit: %2")
                .arg(QStringLiteral(POLVANE_VERSION))
                .arg(modbusext::raiseDescriptorLimit()));
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        PV_FATAL(QStringLiteral("CoInitializeEx() error"));

    // Serving a file is no reason to change which one the window opens next.
    AppSettings::instance()->setRecordStartupFile(false);
    const int rc = serve(configurationPath(options), signalWatcher, notifier);
    CoUninitialize();
    PV_INFO(QStringLiteral("ended, return code %1").arg(rc));
    journal.reset();
    AppSettings::destroyInstance();
    sink.reset();
    return rc;
}
