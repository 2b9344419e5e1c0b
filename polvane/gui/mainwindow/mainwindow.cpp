#include "mainwindow.h"

#include "app/application.h"
#include "app/runtime.h"
#include "base/dialogs.h"
#include "base/iserveritemeditor.h"
#include "clients/clientinterfaces.h"
#include "clients/opcserver.h"
#include "config/device.h"
#include "config/server.h"
#include "config/tag.h"
#include "document/documentcontroller.h"
#include "editors/serveritemdelegate.h"
#include "editors/serveritemeditor.h"
#include "engine/engine.h"
#include "frame/appsettings.h"
#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "modbus/modbuslogger.h"
#include "models/servermodel.h"
#include "models/tagtablefiltermodel.h"
#include "models/tagtablemodel.h"
#include "scan/scanwidget.h"
#include "settings/settingsdialog.h"
#include "templates/devicetemplatecatalog.h"
#include "views/tagtabledelegate.h"
#include "views/treeview.h"
#include "windows/clocklabel.h"
#include "windows/debugwindow.h"
#include "windows/helpviewer.h"
#include "windows/linerelay.h"
#include "windows/logview.h"
#include "windows/statisticspage.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDataWidgetMapper>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

namespace {

Application *application()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

MainWindow::MainWindow(const StartupOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , m_options(options)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/polvane.png")));
    resize(820, 611);
    m_model = ServerModel::instance();
    m_runtime = new Runtime(options, this);
    buildWidgets();
    connectSinks();
    m_helpViewer = new HelpViewer;
    m_helpViewer->openHelpFile(QString::fromLatin1(HelpFile));

    buildActions();
    buildStatusBar();
    buildTrayIcon();
    m_document = new DocumentController(m_model, this, m_treeView);
    m_document->setRuntime(m_runtime);
    connect(m_document, &DocumentController::titleChanged, this, &MainWindow::updateWindowTitle);
    connect(m_document, &DocumentController::actionsChanged, this, &MainWindow::updateActions);
    connect(m_document, &DocumentController::treeReplaced, this, &MainWindow::onTreeReplaced);
    connect(m_document, &DocumentController::settingsReplaced, this, &MainWindow::onSettingsReplaced);
    retranslate();
    updateWindowTitle();

    AppSettings *settings = AppSettings::instance();
    DeviceTemplateCatalog::instance()->load(settings->templatesDir());
    // The runtime makes the client interfaces with the OPC switches of this first load;
    // later changes need a restart.
    m_document->loadConfig();
    m_statusBar->setBusMissing(!m_runtime->busAvailable());
    if (hasDisplay()) {
        OPCServer::setNoticeHandler([](const QString &title, const QString &text) {
            Dialogs::instance()->information(nullptr, title, text);
        });
    }
    applyAppSettings();

    // Started by the bus for an OPC client: polling and serving before the window shows.
    if (m_options.isEmbedding())
        m_actions.startStop->setChecked(true);

    applyMode();
    m_mainTabs->setCurrentWidget(m_objectsPage);
    m_sideTabs->setCurrentWidget(m_propertiesArea);
    m_treeView->expand(m_model->server_index());
    connect(this, &MainWindow::first_event, this, &MainWindow::by_first_event, Qt::QueuedConnection);
    emit first_event();
}

MainWindow::~MainWindow()
{
    // Polling and the clients end before the tree goes.
    delete m_runtime;
    m_runtime = nullptr;
    if (DebugQt *sink = DebugQt::instance()) {
        disconnect(sink, nullptr, this, nullptr);
        disconnect(sink, nullptr, m_logRelay, nullptr);
    }
    disconnect(ModbusLogger::instance(), nullptr, m_trafficRelay, nullptr);
    delete m_helpViewer;
    m_helpViewer = nullptr;
    // The views and the mapper let go of the models before the tree goes.
    disconnect(m_editor, nullptr, this, nullptr);
    disconnect(m_editor, nullptr, m_model, nullptr);
    m_mapper->clearMapping();
    m_mapper->setModel(nullptr);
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

bool MainWindow::isRunning() const
{
    return m_runtime && m_runtime->isRunning();
}

int MainWindow::mode() const
{
    // The runtime goes first in the destruction; the tree's clearing still updates.
    return m_runtime ? int(m_runtime->mode()) : int(EditMode);
}

Engine *MainWindow::engine() const
{
    return m_runtime ? m_runtime->engine() : nullptr;
}

ClientInterfaces *MainWindow::clientInterfaces() const
{
    return m_runtime ? m_runtime->clientInterfaces() : nullptr;
}

int MainWindow::logViewLinesLimit() const
{
    return m_logWindow->lineLimit();
}

// ---------------------------------------------------------------------------------
// Composition

void MainWindow::buildWidgets()
{
    m_treeView = new TreeView();
    m_treeView->setObjectName(QStringLiteral("treeView"));
    m_treeView->setModel(m_model);
    m_treeView->setHeaderHidden(true);

    m_editor = new ServerItemEditor();
    m_editor->setObjectName(QStringLiteral("itemEditor"));
    m_propertiesArea = new QScrollArea();
    m_propertiesArea->setObjectName(QStringLiteral("propertiesArea"));
    m_propertiesArea->setWidgetResizable(true);
    m_propertiesArea->setWidget(m_editor);
    m_delegate = new ServerItemDelegate(this);
    m_mapper = new QDataWidgetMapper(this);
    m_mapper->setModel(m_model);
    m_mapper->setItemDelegate(m_delegate);
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    m_mapper->addMapping(m_editor, 0);

    m_tagFilter = new TagTableFilterModel(this);
    m_tagFilter->setSourceModel(m_model->tagModel());
    m_tagTableView = new QTableView();
    m_tagTableView->setObjectName(QStringLiteral("tagTableView"));
    m_tagTableView->setModel(m_tagFilter);
    m_tagTableView->setItemDelegate(new TagTableDelegate(m_tagTableView));
    m_tagTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tagTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tagTableView->setAlternatingRowColors(true);
    m_tagTableView->horizontalHeader()->setStretchLastSection(true);
    m_tagTableView->verticalHeader()->setDefaultSectionSize(m_tagTableView->verticalHeader()->minimumSectionSize());

    m_statisticsPage = new StatisticsPage();

    m_sideTabs = new QTabWidget();
    m_sideTabs->setObjectName(QStringLiteral("sideTabs"));
    m_sideTabs->addTab(m_propertiesArea, QString());
    m_sideTabs->addTab(m_tagTableView, QString());
    m_sideTabs->addTab(m_statisticsPage, QString());

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("objectsSplitter"));
    splitter->addWidget(m_treeView);
    splitter->addWidget(m_sideTabs);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    m_objectsPage = new QWidget();
    m_objectsPage->setObjectName(QStringLiteral("objectsPage"));
    auto *objectsLayout = new QVBoxLayout(m_objectsPage);
    objectsLayout->setContentsMargins(0, 0, 0, 0);
    objectsLayout->addWidget(splitter);

    m_scanWidget = new ScanWidget();
    // A search closes the configured ports: it waits for the property area's live tests.
    m_scanWidget->setLiveTests(m_editor);
    // The scan page is tall; on a small screen it scrolls rather than stretch the window.
    m_scanArea = new QScrollArea();
    m_scanArea->setObjectName(QStringLiteral("scanArea"));
    m_scanArea->setWidgetResizable(true);
    m_scanArea->setFrameShape(QFrame::NoFrame);
    m_scanArea->setWidget(m_scanWidget);
    m_trafficWindow = new DebugWindow();
    m_trafficWindow->setObjectName(QStringLiteral("trafficWindow"));
    m_logWindow = new DebugWindow();
    m_logWindow->setObjectName(QStringLiteral("logWindow"));

    m_mainTabs = new QTabWidget();
    m_mainTabs->setObjectName(QStringLiteral("mainTabs"));
    m_mainTabs->addTab(m_objectsPage, QString());
    m_mainTabs->addTab(m_scanArea, QString());
    m_mainTabs->addTab(m_trafficWindow, QString());
    m_mainTabs->addTab(m_logWindow, QString());

    m_banner = new QLabel();
    m_banner->setObjectName(QStringLiteral("bannerLabel"));
    m_banner->setTextFormat(Qt::RichText);
    m_banner->setOpenExternalLinks(true);
    m_banner->setWordWrap(true);

    auto *central = new QWidget();
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->addWidget(m_mainTabs, 1);
    centralLayout->addWidget(m_banner);
    setCentralWidget(central);

    connect(m_scanWidget, &ScanWidget::scanSettingsModified, this, &MainWindow::serverModified);
    connect(m_scanWidget, &ScanWidget::appendRequested, this, &MainWindow::appendScannedDevices);
    connect(m_mainTabs, &QTabWidget::currentChanged, this, &MainWindow::updateActions);
    // The document controller marks the configuration modified on the model's own signal.
    connect(m_model, &ServerModel::modified, this, &MainWindow::updateStatusBar);
    connect(m_model, &ServerModel::modified, this, &MainWindow::updateActions);
    connect(m_model, &ServerModel::itemSelected, this, &MainWindow::by_item_selected);
    connect(m_tagTableView, &QAbstractItemView::doubleClicked, m_model, &ServerModel::onItemActivated);
    connect(m_treeView, &QAbstractItemView::activated, m_model, &ServerModel::onItemActivated);
    connect(m_treeView, &QAbstractItemView::clicked, m_model, &ServerModel::onItemActivated);
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::updateActions);
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::onItemChanged);
    connect(m_editor, &ServerItemEditor::changed, m_mapper, &QDataWidgetMapper::submit);
    connect(m_editor, &ServerItemEditor::changed, m_model, &ServerModel::modified);
    connect(m_editor, &ServerItemEditor::deviceTemplateChanged, this, &MainWindow::handleDeviceTemplateChange);
    connect(m_editor, &ServerItemEditor::itemEnabled, this, &MainWindow::onItemEnabled);
    // Any page's test, the tag page's reads and writes included, locks its port's branch.
    connect(m_editor, &ServerItemEditor::testsChanged, this, &MainWindow::updateActions);

    m_statistics = new StatisticsFeed(m_statisticsPage, m_runtime->engine(), this);
    // Polling may also stop without the window (the session bus's end).
    connect(m_runtime, &Runtime::stopped, m_statistics, &StatisticsFeed::stop);
}

void MainWindow::connectSinks()
{
    // Lines come from any thread, in floods while the ports poll: the relays take them
    // where they are made and hand each window what gathered in one step per turn of
    // the event loop, so a line never re-enters the window in the middle of something.
    m_logRelay = new LineRelay(this);
    m_trafficRelay = new LineRelay(this);
    connect(m_logRelay, &LineRelay::lines, m_logWindow, &DebugWindow::appendLines);
    connect(m_trafficRelay, &LineRelay::lines, m_trafficWindow, &DebugWindow::appendLines);
    // The runtime writes the log file.
    if (DebugQt *sink = DebugQt::instance())
        connect(sink, &DebugQt::msg, m_logRelay, &LineRelay::push, Qt::DirectConnection);
    ModbusLogger *traffic = ModbusLogger::instance();
    connect(traffic, &ModbusLogger::rxData, m_trafficRelay, &LineRelay::push, Qt::DirectConnection);
    connect(traffic, &ModbusLogger::txData, m_trafficRelay, &LineRelay::push, Qt::DirectConnection);
}

void MainWindow::buildActions()
{
    m_actions.setup(this);
    connect(m_actions.newConfig, &QAction::triggered, this, &MainWindow::newConfig);
    connect(m_actions.open, &QAction::triggered, this, &MainWindow::open);
    connect(m_actions.save, &QAction::triggered, this, &MainWindow::save);
    connect(m_actions.saveAs, &QAction::triggered, this, &MainWindow::saveAs);
    connect(m_actions.close, &QAction::triggered, this, &MainWindow::closeConfig);
    connect(m_actions.copy, &QAction::triggered, this, &MainWindow::copy);
    connect(m_actions.cut, &QAction::triggered, this, &MainWindow::cut);
    connect(m_actions.paste, &QAction::triggered, this, &MainWindow::paste);
    connect(m_actions.settings, &QAction::triggered, this, &MainWindow::changeSettings);
    connect(m_actions.add, &QAction::triggered, this, &MainWindow::addItem);
    connect(m_actions.remove, &QAction::triggered, this, &MainWindow::removeItem);
    connect(m_actions.moveUp, &QAction::triggered, this, &MainWindow::moveItemUp);
    connect(m_actions.moveDown, &QAction::triggered, this, &MainWindow::moveItemDown);
    connect(m_actions.saveTemplate, &QAction::triggered, this, &MainWindow::saveAsTemplate);
    connect(m_actions.startStop, &QAction::toggled, this, &MainWindow::start);
    connect(m_actions.help, &QAction::triggered, this, &MainWindow::help);
}

void MainWindow::buildStatusBar()
{
    m_statusBar = new MainStatusBar(this);
    connect(m_statusBar, &MainStatusBar::languageChosen, this, &MainWindow::onLanguageChosen);
}

void MainWindow::buildTrayIcon()
{
    m_trayMenu = new QMenu(this);
    m_showAction = m_trayMenu->addAction(QString());
    connect(m_showAction, &QAction::triggered, this, &QWidget::showNormal);
    m_trayMenu->addSeparator();
    m_quitAction = m_trayMenu->addAction(QString());
    connect(m_quitAction, &QAction::triggered, this, &MainWindow::onCloseRequested);
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(m_trayMenu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showNormal();
    });
    updateTrayIcon();
}

void MainWindow::updateTrayIcon()
{
    m_trayIcon->setIcon(style()->standardIcon(isRunning() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void MainWindow::setTrayWanted(bool wanted)
{
    m_trayWanted = wanted;
    // Without a notification area there is nothing to show.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_trayIcon->setVisible(wanted);
}

// ---------------------------------------------------------------------------------
// Texts

QString MainWindow::modeText(int mode, bool dde, bool opc, bool opcForced)
{
    QStringList flags;
    if (dde)
        flags.append(QStringLiteral("DDE"));
    if (opc)
        flags.append(QStringLiteral("OPC"));
    if (opcForced)
        flags.append(QStringLiteral("OPC-force"));
    const QString name = mode == RunMode ? tr("run") : tr("edit");
    if (flags.isEmpty())
        return name;
    return name + QStringLiteral("(%1)").arg(flags.join(QLatin1Char(',')));
}

QString MainWindow::modeText() const
{
    const AppSettings *settings = AppSettings::instance();
    return modeText(mode(), settings->dde_enabled, settings->opc_enabled, settings->opc_forced);
}

void MainWindow::updateWindowTitle()
{
    const QString fileTitle = m_document ? m_document->fileTitle() : tr("Untitled");
    setWindowTitle(tr("%1 - [*]%2 [%3]").arg(tr("Modbus OPC/DDE"), fileTitle, modeText()));
    setWindowModified(m_document && m_document->isModified());
    statusBar()->showMessage(tr("Mode: %1").arg(modeText()));
}

void MainWindow::updateStatusBar()
{
    if (!m_runtime)
        return;
    const Runtime::Counts counts = m_runtime->counts();
    m_statusBar->setCounts(counts.ports, counts.devices, counts.tags);
}

void MainWindow::retranslate()
{
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_objectsPage), tr("Objects"));
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_scanArea), tr("Scanning"));
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_trafficWindow), tr("Traffic"));
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_logWindow), tr("Log"));
    m_sideTabs->setTabText(m_sideTabs->indexOf(m_propertiesArea), tr("Properties"));
    m_sideTabs->setTabText(m_sideTabs->indexOf(m_tagTableView), tr("Tags"));
    m_sideTabs->setTabText(m_sideTabs->indexOf(m_statisticsPage), tr("Statistics"));
    m_banner->setText(tr("Polvane, a Modbus data server and test bench. Press F1 for the manual."));
    m_statusBar->retranslate();
    m_treeView->setAccessibleName(tr("Configuration"));
    m_tagTableView->setAccessibleName(tr("Tag table"));
    m_trafficWindow->view()->setAccessibleName(tr("Modbus traffic"));
    m_logWindow->view()->setAccessibleName(tr("Diagnostic log"));

    m_actions.retranslate();
    m_showAction->setText(tr("Show Window"));
    m_quitAction->setText(tr("Quit"));
    m_trayIcon->setToolTip(tr("Velmora Modbus OPC-DA Server"));
    m_model->tagModel()->retranslate();
    if (m_document)
        updateWindowTitle();
    updateStatusBar();
}

// ---------------------------------------------------------------------------------
// Commands, forwarded to the document controller

// Commands that can take items out of the tree first let a stopped run's workers end:
// one of them may still be reading a tag.
void MainWindow::newConfig() { engine()->releaseStopped(); m_document->newConfig(); }
void MainWindow::open() { engine()->releaseStopped(); m_document->open(); }
bool MainWindow::save() { return m_document->save(); }
bool MainWindow::saveAs() { return m_document->saveAs(); }
bool MainWindow::saveAsTemplate() { return m_document->saveAsTemplate(); }
void MainWindow::closeConfig() { engine()->releaseStopped(); m_document->closeConfig(); }
void MainWindow::copy() { m_document->copy(); }
void MainWindow::cut() { engine()->releaseStopped(); m_document->cut(); }
void MainWindow::paste() { engine()->releaseStopped(); m_document->paste(); }
void MainWindow::addItem() { engine()->releaseStopped(); m_document->addItem(); }
void MainWindow::removeItem() { engine()->releaseStopped(); m_document->removeItem(); }
void MainWindow::moveItemUp() { engine()->releaseStopped(); m_document->moveItemUp(); }
void MainWindow::moveItemDown() { engine()->releaseStopped(); m_document->moveItemDown(); }

void MainWindow::serverModified()
{
    m_document->serverModified();
    updateStatusBar();
    updateActions();
}

void MainWindow::help()
{
    m_helpViewer->show();
    m_helpViewer->raise();
    m_helpViewer->activateWindow();
}

void MainWindow::changeSettings()
{
    // Window-modal and not waited for: the edited copy comes back through accepted().
    auto *dialog = new SettingsDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->fill(*AppSettings::instance());
    connect(dialog, &QDialog::accepted, this, [this, dialog] { applyEditedSettings(dialog->settings()); });
    dialog->open();
}

void MainWindow::applyEditedSettings(const AppSettings &edited)
{
    AppSettings *settings = AppSettings::instance();
    settings->log_flags = edited.log_flags;
    settings->log_file_enabled = edited.log_file_enabled;
    settings->clear_queue = edited.clear_queue;
    settings->dde_enabled = edited.dde_enabled;
    settings->opc_enabled = edited.opc_enabled;
    settings->start_collapsed = edited.start_collapsed;
    settings->update_stat_by_timer = edited.update_stat_by_timer;
    settings->update_stat_timer = edited.update_stat_timer;
    settings->update_stat_counter = edited.update_stat_counter;
    settings->modbus_logging_mode = edited.modbus_logging_mode;
    settings->rt_tag_view_mode = edited.rt_tag_view_mode;
    settings->mqtt = edited.mqtt;
    // Applying must not move the window; the record keeps the window's geometry.
    settings->geometry.clear();
    applyAppSettings();
    settings->geometry = saveGeometry();
    m_document->serverModified();
    updateWindowTitle();
    updateActions();
}

void MainWindow::onLanguageChosen(const QString &key)
{
    if (Application *app = application())
        app->setLanguage(key);
    AppSettings::instance()->language = key;
    m_document->serverModified();
    updateActions();
}

// ---------------------------------------------------------------------------------
// Settings and modes

void MainWindow::applyAppSettings()
{
    const AppSettings *settings = AppSettings::instance();
    m_runtime->applySettings();
    m_logWindow->setLineLimit(settings->log_view_lines_limit);
    m_trafficWindow->setLineLimit(settings->log_view_lines_limit);
    m_logRelay->setLimit(m_logWindow->lineLimit());
    m_trafficRelay->setLimit(m_trafficWindow->lineLimit());
    if (Application *app = application())
        app->setLanguage(settings->language);
    m_statusBar->selectLanguage(settings->language);
    m_statistics->applySettings();
    if (!settings->geometry.isEmpty())
        restoreGeometry(settings->geometry);
    m_geometryTracking = true;
    applyMode();
}

void MainWindow::applyMode()
{
    const bool run = mode() == RunMode;
    const bool compact = AppSettings::instance()->rt_tag_view_mode;
    m_tagFilter->setVisibleColumns(TagTableModel::visibleColumns(
        run, compact ? TagTableModel::CompactView : TagTableModel::FullView));
    tag_table_rebuild();
    m_actions.setEditingEnabled(!run);
    {
        const QSignalBlocker blocker(m_actions.startStop);
        m_actions.startStop->setChecked(run);
    }
    m_editor->setPagesEnabled(!run);
    m_scanWidget->setEnabled(!run);
    if (m_document)
        m_document->setEditingEnabled(!run);
    updateWindowTitle();
    updateStatusBar();
}

void MainWindow::updateActions()
{
    if (mode() == RunMode || !m_document)
        return;
    const QModelIndex index = m_treeView->currentIndex();
    const bool objectsTab = m_mainTabs->currentWidget() == m_objectsPage;
    // A live test on this branch's port would make a change here wait for it.
    const bool shapeable = objectsTab && !m_editor->locksStructure(ServerModel::itemFromIndex(index));
    m_actions.save->setEnabled(m_document->isModified());
    m_actions.add->setEnabled(index.isValid() && shapeable);
    m_actions.remove->setEnabled(m_model->canRemove(index) && shapeable);
    const bool canCopy = m_model->canCopy(index) && objectsTab;
    m_actions.copy->setEnabled(canCopy);
    m_actions.cut->setEnabled(canCopy && shapeable);
    // The controller also takes an item another program put on the clipboard.
    m_actions.paste->setEnabled(m_document->canPaste() && shapeable);
    m_actions.moveUp->setEnabled(m_model->canMoveUp(index) && shapeable);
    m_actions.moveDown->setEnabled(m_model->canMoveDown(index) && shapeable);
    const ServerItem *item = ServerModel::itemFromIndex(index);
    m_actions.saveTemplate->setEnabled(item && item->type() == ServerItem::DeviceKind);
}

bool MainWindow::opcClientsConnected() const
{
    return m_runtime && m_runtime->opcClientsConnected();
}

bool MainWindow::start(bool on)
{
    if (!on && isRunning() && opcClientsConnected()) {
        const auto answer = Dialogs::instance()->question(
            this, tr("Question"), tr("OPC Server has client(s) connected. Do you want to stop server?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            const QSignalBlocker blocker(m_actions.startStop);
            m_actions.startStop->setChecked(true);
            return false;
        }
    }
    if (on != isRunning()) {
        if (on) {
            // A live test of a property page holds its port: it ends before polling
            // opens the ports (at most one exchange).
            m_editor->finishTest();
            prepareRun();
            m_runtime->start(true);
            m_statistics->start();
        } else {
            m_statistics->stop();
            m_runtime->start(false);
        }
        updateTrayIcon();
    } else {
        m_runtime->start(on);
    }
    applyMode();
    updateActions();
    return true;
}

void MainWindow::prepareRun()
{
    m_treeView->setFocus();
    const QModelIndex rootIndex = m_model->server_index();
    m_treeView->setCurrentIndex(rootIndex);
    m_model->onItemActivated(rootIndex);
    m_treeView->expandAll();
    m_sideTabs->setCurrentWidget(m_tagTableView);
}

// ---------------------------------------------------------------------------------
// Tree, tag table and property pages

void MainWindow::showLoadedTree()
{
    const QModelIndex rootIndex = m_model->server_index();
    m_treeView->setCurrentIndex(rootIndex);
    m_model->onItemActivated(rootIndex);
    const QList<QModelIndex> expanded = m_model->auto_expanded_indexes();
    for (const QModelIndex &index : expanded)
        m_treeView->expand(index);
}

void MainWindow::onSettingsReplaced()
{
    m_scanWidget->loadScanSettings(AppSettings::instance()->scan_settings);
    applyAppSettings();
}

void MainWindow::onTreeReplaced()
{
    showLoadedTree();
    updateWindowTitle();
    updateStatusBar();
    updateActions();
}

void MainWindow::by_first_event()
{
    const QList<QModelIndex> expanded = m_model->auto_expanded_indexes();
    if (!expanded.isEmpty()) {
        m_treeView->setCurrentIndex(expanded.first());
        m_model->onItemActivated(expanded.first());
    }
    for (const QModelIndex &index : expanded)
        m_treeView->expand(index);
    // The serial port page fills its list of lines from the enumerator and follows it by
    // itself.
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
    updateActions();
    const QModelIndex index = m_model->item_index(item);
    if (index.isValid() && index != m_treeView->currentIndex())
        m_treeView->setCurrentIndex(index);
    // Activating the root while polling shows the live values.
    if (isRunning() && item == m_model->root())
        m_sideTabs->setCurrentWidget(m_tagTableView);
}

void MainWindow::onItemChanged(const QModelIndex &index)
{
    m_mapper->setRootIndex(index.parent());
    m_mapper->setCurrentModelIndex(index);
    const ServerItem *item = ServerModel::itemFromIndex(index);
    if (item && item->type() == ServerItem::TagKind && m_sideTabs->currentWidget() == m_tagTableView)
        m_sideTabs->setCurrentWidget(m_propertiesArea);
}

void MainWindow::onItemEnabled()
{
    const QModelIndex index = m_treeView->currentIndex();
    m_model->onItemActivated(index);
    m_treeView->expand(index);
}

void MainWindow::handleDeviceTemplateChange(Device *device, const QString &templateId)
{
    // A template switch replaces the device's tags.
    engine()->releaseStopped();
    const QSignalBlocker blocker(device);
    m_model->handleDeviceTemplateChange(device, templateId);
}

void MainWindow::appendScannedDevices()
{
    engine()->releaseStopped();
    if (m_scanWidget->appendScannedDevices(m_model, this))
        showLoadedTree();
    updateStatusBar();
    updateActions();
}

// ---------------------------------------------------------------------------------
// Logs

void MainWindow::logToConsole(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// ---------------------------------------------------------------------------------
// Window events and the close flow

void MainWindow::onCloseRequested()
{
    const auto answer = Dialogs::instance()->question(this, tr("Confirmation required"),
                                                      tr("Do you really want to quit?"),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_document->maybeSave()) {
        event->ignore();
        return;
    }
    if (isRunning() && !start(false)) {
        event->ignore();
        return;
    }
    m_closing = true;
    m_helpViewer->close();
    setTrayWanted(false);
    QMainWindow::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (!m_geometryTracking || !event->oldSize().isValid())
        return;
    AppSettings::instance()->geometry = saveGeometry();
    // Kept, but the size the platform gives the window as it shows it ("-geometry",
    // a window manager) is no change of the configuration.
    if (m_beingShown)
        return;
    m_document->serverModified();
    updateActions();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // Kept for the next save; a move alone does not count as a change.
    if (m_geometryTracking)
        AppSettings::instance()->geometry = saveGeometry();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    setTrayWanted(false);
    // Qt applies "-geometry" and the window manager places the window after this
    // event; their resizes come from the window system ahead of its first exposure.
    QWindow *handle = windowHandle();
    m_beingShown = handle && !handle->isExposed();
    if (m_beingShown)
        handle->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (m_beingShown && watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        m_beingShown = false;
        watched->removeEventFilter(this);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (!m_closing)
        setTrayWanted(true);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::WindowStateChange && isMinimized())
        setTrayWanted(true);
    QMainWindow::changeEvent(event);
}
