#include "mainwindow.h"

#include "app/application.h"
#include "frame/appsettings.h"
#include "frame/debugqt.h"
#include "frame/logfile.h"

#include <QEvent>

MainWindow::MainWindow(const StartupOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_options(options)
{
    retranslate();
    if (DebugQt *sink = DebugQt::instance())
        connect(sink, &DebugQt::msg, this, &MainWindow::save_debugqt_msg, Qt::QueuedConnection);
    AppSettings::instance()->load();
    applyAppSettings();
}

MainWindow::~MainWindow()
{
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
    if (!settings->geometry.isEmpty())
        restoreGeometry(settings->geometry);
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
