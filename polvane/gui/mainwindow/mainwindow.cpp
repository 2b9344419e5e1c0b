#include "mainwindow.h"

#include "app/application.h"
#include "clients/clientinterfaces.h"
#include "clients/opcserver.h"
#include "clients/sessionbuswatcher.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "frame/logfile.h"
#include "templates/devicetemplatecatalog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QEvent>

MainWindow::MainWindow(const StartupOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_options(options)
{
    retranslate();
    if (DebugQt *sink = DebugQt::instance())
        connect(sink, &DebugQt::msg, this, &MainWindow::save_debugqt_msg, Qt::QueuedConnection);
    m_root = std::make_unique<Server>();
    m_engine = new Engine(this);
    AppSettings *settings = AppSettings::instance();
    settings->load();
    loadServer(m_root.get(), settings->srv);
    DeviceTemplateCatalog::instance()->load(settings->templatesDir());
    // The OPC switches as they are now, at start-up; later changes need a restart.
    m_clients = new ClientInterfaces(settings->opc_enabled, settings->opc_forced, this);
    m_engine->setClients(m_clients);
    if (QGuiApplication::platformName() != QLatin1String("offscreen")
        && QGuiApplication::platformName() != QLatin1String("minimal")) {
        OPCServer::setNoticeHandler([](const QString &title, const QString &text) {
            QMessageBox::information(nullptr, title, text);
        });
    }
    applyAppSettings();
    auto *busWatcher = new SessionBusWatcher(this);
    connect(busWatcher, &SessionBusWatcher::lost, this, &MainWindow::sessionBusLost);
    if (m_options.isEmbedding())
        start(true);
}

MainWindow::~MainWindow()
{
    start(false);
    delete m_engine;
    m_engine = nullptr;
    if (DebugQt *sink = DebugQt::instance())
        disconnect(sink, nullptr, this, nullptr);
}

void MainWindow::applyAppSettings()
{
    const AppSettings *settings = AppSettings::instance();
    if (DebugQt *sink = DebugQt::instance())
        sink->setLogFlags(settings->logFlagWord());
    m_logViewLinesLimit = settings->log_view_lines_limit;
    if (auto *app = qobject_cast<Application *>(QCoreApplication::instance()))
        app->setLanguage(settings->language);
    m_statisticsInterval = settings->statisticsInterval();
    Tag::setLoggingMode(settings->modbus_logging_mode);
    if (settings->log_view_lines_limit >= 1 && settings->log_view_lines_limit <= 9999) {
        const QList<Tag *> tags = m_root->tags();
        for (Tag *tag : tags)
            tag->setMessageLineLimit(settings->log_view_lines_limit);
    }
    if (!settings->geometry.isEmpty())
        restoreGeometry(settings->geometry);
}

bool MainWindow::isRunning() const
{
    return m_engine && m_engine->isRunning();
}

bool MainWindow::start(bool on)
{
    if (!m_engine || on == m_engine->isRunning())
        return false;
    if (on) {
        const AppSettings *settings = AppSettings::instance();
        Engine::Options options;
        options.clearQueue = settings->clear_queue;
        options.relayProcessed = !settings->update_stat_by_timer;
        m_engine->start(m_root.get(), options);
    } else {
        m_engine->stop();
    }
    return true;
}

void MainWindow::sessionBusLost()
{
    if (!m_options.isEmbedding()) {
        PV_ERR(QStringLiteral("the session bus is gone: OPC and DDE clients can no longer reach this server"));
        return;
    }
    // Started by the bus for its clients: with the bus gone nobody can reach us, and an
    // orphan polling for good helps no one.
    PV_ERR(QStringLiteral("the session bus is gone: stopping the engine and exiting"));
    start(false);
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    start(false);
    QMainWindow::closeEvent(event);
}

void MainWindow::save_debugqt_msg(const QString &line)
{
    const AppSettings *settings = AppSettings::instance();
    if (settings->log_file_enabled)
        appendLogLine(settings->logFile(), line);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QMainWindow::changeEvent(event);
}

void MainWindow::retranslate()
{
    setWindowTitle(tr("Modbus OPC/DDE Server"));
}
