// The entry of the process: diagnostic sink, command line, the one-shot
// registration commands, settings, COM, translations, the main window, and the
// teardown in a fixed order.

#include "app/application.h"
#include "app/registrationcommand.h"
#include "app/tagcsvcommand.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "frame/startupoptions.h"
#include "frame/version.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/signalexit.h"
#include "service/malloctuning.h"
#include "service/signalwatcher.h"

#include "com/com.h"
#include "modbusext/modbusext.h"

#include <QMessageBox>
#include <QMetaType>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Without a display the program runs on Qt's offscreen platform, so that a server
// started by the bus, or from a script, polls and serves as usual.
void chooseHeadlessPlatformIfNeeded(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            return;
    }
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
        || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Registration and unregistration: the command prints the outcome; it is shown where
// somebody can see it, and the exit code is 0 either way.
int runMaintenance(int &argc, char **argv, bool registering)
{
    Application app(argc, argv);
    app.setOrganizationName(QStringLiteral("Velmora"));
    app.setApplicationName(QStringLiteral("polvane"));

    const RegistrationCommand::Outcome outcome = RegistrationCommand::run(registering);
    if (hasDisplay()) {
        if (outcome.ok)
            QMessageBox::information(nullptr, QObject::tr("info"), outcome.text);
        else
            QMessageBox::critical(nullptr, QObject::tr("info"), outcome.text);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Polling runs for days with a thread per port, as the server's does.
    restartWithMallocTuning(argv);
    auto sink = std::make_unique<DebugQt>(DebugQt::InitialFlags);
    sink->setEmitting(true);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const StartupOptions options = StartupOptions::parse(arguments);
    if (options.help || options.version) {
        std::fputs(options.help ? qPrintable(StartupOptions::usage())
                                : "polvane " POLVANE_VERSION "\n",
                   stdout);
        return 0;
    }

    chooseHeadlessPlatformIfNeeded(argc, argv);
    if (options.registerServer)
        return runMaintenance(argc, argv, true);
    if (options.unregisterServer)
        return runMaintenance(argc, argv, false);

    qRegisterMetaType<QVariant>("QVariant");
    // Every port holds a descriptor; a large configuration must not run out of them.
    PV_INFO(QStringLiteral("open files limit: %1").arg(modbusext::raiseDescriptorLimit()));

    AppSettings *settings = AppSettings::instance();
    // The window's document reads the file again, with the item tree.
    settings->loadSettings();
    if (options.isEmbedding())
        settings->opc_forced = true;

    if (settings->opc_enabled || settings->opc_forced) {
        PV_INFO(QStringLiteral("CoInitializeEx(NULL, COINIT_MULTITHREADED)"));
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            PV_FATAL(QStringLiteral("CoInitializeEx() error"));
        PV_INFO(QStringLiteral("CoInitializeEx OK!!!!!!!!!!"));
    }

    Application app(argc, argv);
    app.setOrganizationName(QStringLiteral("Velmora"));
    app.setApplicationName(QStringLiteral("polvane"));
    app.loadTranslations(QStringLiteral(":/lang"));
    if (options.hasTagCommand())
        return TagCsvCommand::run(options);

    // Kept to the very end: a signal during the teardown finds it and changes nothing.
    SignalWatcher signalWatcher;
    auto window = std::make_unique<MainWindow>(options);
    // Told by the system to stop, the window closes as on File > Exit, asking nothing;
    // a terminal's hang-up ends it too (there is no configuration to read again here).
    auto *signalExit = new SignalExit(window.get());
    QObject::connect(&signalWatcher, &SignalWatcher::terminateRequested, signalExit, &SignalExit::end);
    QObject::connect(&signalWatcher, &SignalWatcher::reloadRequested, signalExit,
                     [signalExit] { signalExit->end(SIGHUP); });
    QObject::connect(signalExit, &SignalExit::ended, &app, [] { QCoreApplication::exit(0); });
    if (signalWatcher.isValid())
        PV_INFO(QStringLiteral("SIGTERM, SIGINT and SIGHUP end the program as File > Exit does"));
    else
        PV_WARN(QStringLiteral("the signal handlers could not be installed: a signal ends the program at once"));
    if (options.run && !options.isEmbedding())
        window->start(true);
    window->show();
    const int rc = app.exec();

    PV_INFO(QStringLiteral("!!!!!!!!!!!!! -->> return code: %1").arg(rc));
    CoUninitialize();
    PV_INFO(QStringLiteral("delete MainWindow..."));
    window.reset();
    AppSettings::destroyInstance();
    sink.reset();
    return rc;
}
