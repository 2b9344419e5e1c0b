#include "mainwindow.h"

#include "app/application.h"
#include "clients/clientinterfaces.h"
#include "clients/opcserver.h"
#include "clients/sessionbuswatcher.h"
#include "config/server.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "frame/logfile.h"
#include "models/servermodel.h"
#include "models/tagtablefiltermodel.h"
#include "models/tagtablemodel.h"
#include "templates/devicetemplatecatalog.h"
#include "views/treeview.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>

MainWindow::MainWindow(const StartupOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_options(options)
{
    if (DebugQt *sink = DebugQt::instance())
        connect(sink, &DebugQt::msg, this, &MainWindow::save_debugqt_msg, Qt::QueuedConnection);
    m_model = ServerModel::instance();
    buildWidgets();
    retranslate();
    m_engine = new Engine(this);
    AppSettings *settings = AppSettings::instance();
    settings->load();
    if (m_model->load(settings->srv))
        showLoadedTree();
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
    // The views let go of the models before the tree goes.
    m_tagTableView->setModel(nullptr);
    m_treeView->setModel(nullptr);
    delete m_tagFilter;
    m_tagFilter = nullptr;
    disconnect(m_model, nullptr, this, nullptr);
    m_model->clear();
    ServerModel::destroyInstance();
    m_model = nullptr;
}

Server *MainWindow::root() const
{
    return m_model->root();
}

void MainWindow::buildWidgets()
{
    m_treeView = new TreeView();
    m_treeView->setObjectName(QStringLiteral("treeView"));
    m_treeView->setModel(m_model);
    m_treeView->setHeaderHidden(true);

    m_tagFilter = new TagTableFilterModel(this);
    m_tagFilter->setSourceModel(m_model->tagModel());
    m_tagTableView = new QTableView();
    m_tagTableView->setObjectName(QStringLiteral("tagTableView"));
    m_tagTableView->setModel(m_tagFilter);
    m_tagTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tagTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tagTableView->setAlternatingRowColors(true);
    m_tagTableView->horizontalHeader()->setStretchLastSection(true);
    m_tagTableView->verticalHeader()->setDefaultSectionSize(m_tagTableView->verticalHeader()->minimumSectionSize());

    m_sideTabs = new QTabWidget();
    m_sideTabs->setObjectName(QStringLiteral("sideTabs"));
    m_sideTabs->addTab(m_tagTableView, QString());

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("objectsSplitter"));
    splitter->addWidget(m_treeView);
    splitter->addWidget(m_sideTabs);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    setCentralWidget(splitter);

    connect(m_treeView, &QAbstractItemView::activated, m_model, &ServerModel::onItemActivated);
    connect(m_treeView, &QAbstractItemView::clicked, m_model, &ServerModel::onItemActivated);
    connect(m_tagTableView, &QAbstractItemView::doubleClicked, m_model, &ServerModel::onItemActivated);
    connect(m_model, &ServerModel::itemSelected, this, &MainWindow::by_item_selected);
    applyMode();
}

void MainWindow::showLoadedTree()
{
    const QSignalBlocker blocker(m_treeView);
    const QModelIndex rootIndex = m_model->server_index();
    m_treeView->setCurrentIndex(rootIndex);
    m_model->onItemActivated(rootIndex);
    const QList<QModelIndex> expanded = m_model->auto_expanded_indexes();
    for (const QModelIndex &index : expanded)
        m_treeView->expand(index);
}

void MainWindow::applyMode()
{
    const bool compact = AppSettings::instance()->rt_tag_view_mode;
    m_tagFilter->setVisibleColumns(TagTableModel::visibleColumns(
        isRunning(), compact ? TagTableModel::CompactView : TagTableModel::FullView));
    tag_table_rebuild();
}

void MainWindow::tag_table_rebuild()
{
    const QList<int> shown = m_tagFilter->visibleColumns();
    for (int column = 0; column < shown.size(); ++column) {
        const int source = shown.at(column);
        if (source >= TagTableModel::AddrColumn && source <= TagTableModel::PriColumn)
            m_tagTableView->resizeColumnToContents(column);
    }
}

void MainWindow::by_item_selected(ServerItem *item)
{
    tag_table_rebuild();
    // Activating the root while polling shows the live values.
    if (isRunning() && item == m_model->root())
        m_sideTabs->setCurrentWidget(m_tagTableView);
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
        const QList<Tag *> tags = m_model->root()->tags();
        for (Tag *tag : tags)
            tag->setMessageLineLimit(settings->log_view_lines_limit);
    }
    if (!settings->geometry.isEmpty())
        restoreGeometry(settings->geometry);
    applyMode();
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
        m_engine->start(m_model->root(), options);
    } else {
        m_engine->stop();
    }
    applyMode();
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
    m_sideTabs->setTabText(m_sideTabs->indexOf(m_tagTableView), tr("Tags"));
    m_model->tagModel()->retranslate();
}
