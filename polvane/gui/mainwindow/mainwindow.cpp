/*
 * Composes the main window and connects its parts: the runtime that polls, the document controller
 * that edits and saves, the pages, actions, status bar and tray. Commands go from the actions
 * through this class to the document controller, and changes come back as signals that end in
 * updateActions(), updateStatusBar() or updateWindowTitle(). The start/stop action leads to
 * start(), and applyMode() then brings the pages and commands in line with the mode the runtime
 * reports. Construction and destruction follow a strict order, since the parts use the shared
 * model, the runtime and the settings record.
 */
#include "mainwindow.h"
#include "geometrytracker.h"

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
#include "editors/serveritemeditor.h"
#include "engine/engine.h"
#include "frame/appsettings.h"
#include "frame/debugqt.h"
#include "modbus/modbuslogger.h"
#include "models/servermodel.h"
#include "models/tagtablemodel.h"
#include "scan/scanwidget.h"
#include "settings/settingsdialog.h"
#include "templates/devicetemplatecatalog.h"
#include "views/treeview.h"
#include "windows/debugwindow.h"
#include "windows/helpviewer.h"
#include "windows/linerelay.h"
#include "windows/logview.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Null when the running application object is not an Application; callers then skip the language
// switch.
Application *application()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

// The offscreen and minimal platforms show nothing to a user, so a message box there would wait
// for an answer nobody can give.
bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

// The order of the steps matters. The runtime comes before buildWidgets(), which hands its engine
// to the statistics feed. Actions, status bar, geometry tracker and tray come before the document
// is loaded, because the controller's signals lead to slots that use them.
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
    // The viewer has no parent, so it is a window of its own and the destructor has to delete it.
    m_helpViewer = new HelpViewer;
    m_helpViewer->openHelpFile(QString::fromLatin1(HelpFile));

    buildActions();
    buildStatusBar();
    m_geometry = new GeometryTracker(this);
    connect(m_geometry, &GeometryTracker::resized, this, &MainWindow::serverModified);
    m_tray = new TrayControl(this);
    connect(m_tray, &TrayControl::quitRequested, this, &MainWindow::onCloseRequested);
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
        // The handler captures nothing and passes no parent, so it does not depend on this window
        // being alive.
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
    sideTabs()->setCurrentWidget(m_objectsPage->propertiesArea());
    m_treeView->expand(m_model->server_index());
    // The queued connection puts by_first_event() off until the event loop runs, when the
    // constructor has returned.
    connect(this, &MainWindow::first_event, this, &MainWindow::by_first_event, Qt::QueuedConnection);
    emit first_event();
}

MainWindow::~MainWindow()
{
    // Polling and the clients end before the tree goes.
    delete m_runtime;
    // The null is what mode(), engine(), updateStatusBar() and the other accessors test when a
    // slot still runs during the rest of the destruction.
    m_runtime = nullptr;
    if (DebugQt *sink = DebugQt::instance()) {
        disconnect(sink, nullptr, this, nullptr);
        disconnect(sink, nullptr, m_logRelay, nullptr);
    }
    // Lines can still be logged while the window is taken down; from here on they no longer reach
    // the relays and the views behind them.
    disconnect(ModbusLogger::instance(), nullptr, m_trafficRelay, nullptr);
    delete m_helpViewer;
    m_helpViewer = nullptr;
    // The views and the mapper let go of the models before the tree goes.
    disconnect(m_editor, nullptr, this, nullptr);
    m_objectsPage->releaseModel();
    // With the window disconnected, clearing the model no longer calls its slots. The model is a
    // shared instance rather than a child of the window, so it is destroyed explicitly.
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

// Null once the destructor has deleted the runtime. The commands below use the result without a
// test, so they may run only while the runtime exists.
Engine *MainWindow::engine() const
{
    return m_runtime ? m_runtime->engine() : nullptr;
}

ClientInterfaces *MainWindow::clientInterfaces() const
{
    return m_runtime ? m_runtime->clientInterfaces() : nullptr;
}

bool MainWindow::isGeometryTracked() const
{
    return m_geometry->isTracking();
}

int MainWindow::logViewLinesLimit() const
{
    return m_logWindow->lineLimit();
}

// ---------------------------------------------------------------------------------
// Composition

void MainWindow::buildWidgets()
{
    // The pages are made without a parent: addTab(), setWidget() and the layout take ownership of
    // them further down.
    m_objectsPage = new ObjectsPage(m_model);
    m_treeView = m_objectsPage->treeView();
    m_editor = m_objectsPage->itemEditor();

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
    // The tabs get empty titles here; retranslate() finds each by its page and sets the text, so
    // it does not depend on the order of the tabs.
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
    // The stretch factor gives all spare height to the tabs, and the banner keeps only what its
    // text needs.
    centralLayout->addWidget(m_mainTabs, 1);
    centralLayout->addWidget(m_banner);
    setCentralWidget(central);

    connect(m_scanWidget, &ScanWidget::scanSettingsModified, this, &MainWindow::serverModified);
    connect(m_scanWidget, &ScanWidget::appendRequested, this, &MainWindow::appendScannedDevices);
    // Commands that change the tree are offered only on the objects tab, so switching tabs has to
    // recompute them.
    connect(m_mainTabs, &QTabWidget::currentChanged, this, &MainWindow::updateActions);
    // The document controller marks the configuration modified on the model's own signal.
    connect(m_model, &ServerModel::modified, this, &MainWindow::updateStatusBar);
    connect(m_model, &ServerModel::modified, this, &MainWindow::updateActions);
    connect(m_model, &ServerModel::itemSelected, this, &MainWindow::by_item_selected);
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::updateActions);
    connect(m_editor, &ServerItemEditor::deviceTemplateChanged, this, &MainWindow::handleDeviceTemplateChange);
    // Any page's test, the tag page's reads and writes included, locks its port's branch.
    connect(m_editor, &ServerItemEditor::testsChanged, this, &MainWindow::updateActions);

    m_statistics = new StatisticsFeed(m_objectsPage->statisticsPage(), m_runtime->engine(), this);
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
    // A direct connection runs push() in the thread that emits the line. An automatic one would
    // queue an event to the window's thread for each line, which is the flood the relays are there
    // to gather. Sent and received data share one relay and so appear in one view.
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
    // The connection is to toggled() rather than triggered(), so that setChecked() from code
    // starts polling too, as the constructor does for an embedded start. For the same reason, code
    // that only corrects the button's state blocks its signals first.
    connect(m_actions.startStop, &QAction::toggled, this, &MainWindow::start);
    connect(m_actions.help, &QAction::triggered, this, &MainWindow::help);
}

void MainWindow::buildStatusBar()
{
    m_statusBar = new MainStatusBar(this);
    connect(m_statusBar, &MainStatusBar::languageChosen, this, &MainWindow::onLanguageChosen);
}

// ---------------------------------------------------------------------------------
// Texts

QString MainWindow::modeText(int mode, bool dde, bool opc, bool opcForced)
{
    return Runtime::modeText(mode, dde, opc, opcForced);
}

QString MainWindow::modeText() const
{
    // Without a runtime the text is that of edit mode with the client interfaces off, in line with
    // mode().
    return m_runtime ? m_runtime->modeText() : Runtime::modeText(EditMode, false, false, false);
}

void MainWindow::updateWindowTitle()
{
    const QString fileTitle = m_document ? m_document->fileTitle() : tr("Untitled");
    // Qt replaces "[*]" with its mark for unsaved changes while setWindowModified() is true, so a
    // translation has to keep it. The three texts are filled in by one arg() call, so a "%3"
    // inside a file name is left alone; chained calls would replace it.
    setWindowTitle(tr("%1 - [*]%2 [%3]").arg(tr("Modbus OPC/DDE"), fileTitle, modeText()));
    setWindowModified(m_document && m_document->isModified());
    // The mode line is a temporary message, so it is shown again with each title update.
    statusBar()->showMessage(tr("Mode: %1").arg(modeText()));
}

void MainWindow::updateStatusBar()
{
    if (!m_runtime)
        return;
    const Runtime::Counts counts = m_runtime->counts();
    m_statusBar->setCounts(counts.ports, counts.devices, counts.tags);
}

// Sets every text the window owns and passes the call on to the parts that hold their own. It runs
// once during construction and again on each LanguageChange event.
void MainWindow::retranslate()
{
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_objectsPage), tr("Objects"));
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_scanArea), tr("Scanning"));
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_trafficWindow), tr("Traffic"));
    m_mainTabs->setTabText(m_mainTabs->indexOf(m_logWindow), tr("Log"));
    m_objectsPage->retranslate();
    m_banner->setText(tr("Polvane, a Modbus data server and test bench. Press F1 for the manual."));
    m_statusBar->retranslate();
    m_trafficWindow->view()->setAccessibleName(tr("Modbus traffic"));
    m_logWindow->view()->setAccessibleName(tr("Diagnostic log"));

    m_actions.retranslate();
    m_tray->retranslate();
    m_model->tagModel()->retranslate();
    if (m_document)
        updateWindowTitle();
    // The counts label gets its translated text only through setCounts(), so the counts are sent
    // again.
    updateStatusBar();
}

// ---------------------------------------------------------------------------------
// Commands, forwarded to the document controller

// Commands that can take items out of the tree first let a stopped run's workers end:
// one of them may still be reading a tag.
void MainWindow::newConfig() { engine()->releaseStopped(); m_document->newConfig(); }
void MainWindow::open() { engine()->releaseStopped(); m_document->open(); }
// Saving is not among the commands that take items out of the tree, so releaseStopped() is left
// out; the same goes for saveAs(), saveAsTemplate() and copy().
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

// For changes made outside the tree, such as a resized window or new scan settings. Changes to the
// tree reach the controller through the model's own signal.
void MainWindow::serverModified()
{
    m_document->serverModified();
    updateStatusBar();
    updateActions();
}

void MainWindow::help()
{
    // show() does nothing for a viewer that is already open behind other windows; raise() and
    // activateWindow() bring it to the front.
    m_helpViewer->show();
    m_helpViewer->raise();
    m_helpViewer->activateWindow();
}

void MainWindow::changeSettings()
{
    // Window-modal and not waited for: the edited copy comes back through accepted().
    auto *dialog = new SettingsDialog(this);
    // Deletion on close is deferred to the event loop, so the dialog still exists when accepted()
    // arrives and its settings are read. Rejecting it drops the edited copy.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->fill(*AppSettings::instance());
    connect(dialog, &QDialog::accepted, this, [this, dialog] { applyEditedSettings(dialog->settings()); });
    dialog->open();
}

// Copies field by field, so that what is not listed keeps its present value: the language, the
// scan settings and the line limit of the log views, for example. A new setting in the dialog
// takes effect only once it is added to this list.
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
    // With the geometry empty this call skips restoreGeometry(); the line after it records the
    // window as it stands.
    applyAppSettings();
    settings->geometry = saveGeometry();
    m_document->serverModified();
    updateWindowTitle();
    updateActions();
}

// Reached only by a user's choice, since selectLanguage() is silent. The language belongs to the
// configuration, so choosing one marks the document modified. The window's own texts follow
// through the LanguageChange event.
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
    // The limits are read back from the windows, so each relay uses the value its window actually
    // applies.
    m_logRelay->setLimit(m_logWindow->lineLimit());
    m_trafficRelay->setLimit(m_trafficWindow->lineLimit());
    if (Application *app = application())
        app->setLanguage(settings->language);
    m_statusBar->selectLanguage(settings->language);
    m_statistics->applySettings();
    if (!settings->geometry.isEmpty())
        restoreGeometry(settings->geometry);
    // On the first call tracking begins only after the recorded geometry is restored; otherwise
    // the constructor's default size could be recorded over it.
    m_geometry->setTracking(true);
    applyMode();
}

// Derives the state of the widgets from the mode the runtime reports, not from what was asked for.
// Enabling the editing commands here ignores the selection, so start() and applyEditedSettings()
// call updateActions() afterwards.
void MainWindow::applyMode()
{
    const bool run = mode() == RunMode;
    m_objectsPage->showColumns(run, AppSettings::instance()->rt_tag_view_mode);
    m_actions.setEditingEnabled(!run);
    {
        // The button only mirrors the mode here; without the blocker its toggled() signal would
        // call start() again.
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

// Narrows the editing commands to what the selection, the open tab and the document allow. In run
// mode it returns early, because applyMode() has switched them all off and this code would turn
// some on again. The test of m_document covers calls made while the window is being built.
void MainWindow::updateActions()
{
    if (mode() == RunMode || !m_document)
        return;
    const QModelIndex index = m_treeView->currentIndex();
    const bool objectsTab = m_mainTabs->currentWidget() == m_objectsPage;
    // A live test on this branch's port would make a change here wait for it.
    const bool shapeable = objectsTab && !m_editor->locksStructure(ServerModel::itemFromIndex(index));
    m_actions.save->setEnabled(m_document->isModified());
    // With the scanning tab open, shapeable is false, so add, remove, cut, paste and both moves
    // are off whatever is selected in the tree. Save does not depend on the tab.
    m_actions.add->setEnabled(index.isValid() && shapeable);
    m_actions.remove->setEnabled(m_model->canRemove(index) && shapeable);
    const bool canCopy = m_model->canCopy(index) && objectsTab;
    m_actions.copy->setEnabled(canCopy);
    // Copying leaves the tree as it is and stays available during a live test; cutting also
    // removes the item and so needs shapeable.
    m_actions.cut->setEnabled(canCopy && shapeable);
    // The controller also takes an item another program put on the clipboard.
    m_actions.paste->setEnabled(m_document->canPaste() && shapeable);
    m_actions.moveUp->setEnabled(m_model->canMoveUp(index) && shapeable);
    m_actions.moveDown->setEnabled(m_model->canMoveDown(index) && shapeable);
    const ServerItem *item = ServerModel::itemFromIndex(index);
    // An invalid index is expected to give no item, hence the test for null before the type is
    // read.
    m_actions.saveTemplate->setEnabled(item && item->type() == ServerItem::DeviceKind);
}

bool MainWindow::opcClientsConnected() const
{
    return m_runtime && m_runtime->opcClientsConnected();
}

// Returns false only when the user declines to stop while OPC clients are connected; closeEvent()
// relies on this to cancel the close. It does not report whether polling started: isRunning()
// tells that.
bool MainWindow::start(bool on)
{
    if (!on && isRunning() && opcClientsConnected()) {
        const auto answer = Dialogs::instance()->question(
            this, tr("Question"), tr("OPC Server has client(s) connected. Do you want to stop server?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            // The click has already unchecked the button. It is checked again silently, since
            // toggled() would re-enter start() with true.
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
            m_objectsPage->prepareRun();
            m_runtime->start(true);
            m_statistics->start();
        } else {
            // The feed stops before the runtime whose engine it was given.
            m_statistics->stop();
            m_runtime->start(false);
        }
        // The state is read back rather than taken from the argument. If polling did not start,
        // the tray shows it as stopped and applyMode() unchecks the button.
        m_tray->setRunning(isRunning());
    } else {
        m_runtime->start(on);
    }
    applyMode();
    updateActions();
    return true;
}

// ---------------------------------------------------------------------------------
// Tree, tag table and property pages

void MainWindow::onSettingsReplaced()
{
    // The scan page receives its settings here and not in applyAppSettings(), so accepting the
    // settings dialog does not reload that page.
    m_scanWidget->loadScanSettings(AppSettings::instance()->scan_settings);
    applyAppSettings();
}

void MainWindow::onTreeReplaced()
{
    m_objectsPage->showLoadedTree();
    updateWindowTitle();
    updateStatusBar();
    updateActions();
}

void MainWindow::by_first_event()
{
    // Reached through the queued first_event() signal, after construction is complete.
    m_objectsPage->showFirstExpanded();
    // The serial port page fills its list of lines from the enumerator and follows it by
    // itself.
}

void MainWindow::by_item_selected(ServerItem *item)
{
    m_objectsPage->fitTagColumns();
    updateActions();
    // Activating the root while polling shows the live values.
    m_objectsPage->followSelection(item, isRunning());
}

void MainWindow::handleDeviceTemplateChange(Device *device, const QString &templateId)
{
    // A template switch replaces the device's tags.
    engine()->releaseStopped();
    // Signals the device emits during the switch are dropped, not delivered later, so whatever
    // depends on the change has to learn of it from the model.
    const QSignalBlocker blocker(device);
    m_model->handleDeviceTemplateChange(device, templateId);
}

void MainWindow::appendScannedDevices()
{
    engine()->releaseStopped();
    // The tree is shown anew only when the scan page reports that it appended something; the
    // counts and commands are refreshed either way.
    if (m_scanWidget->appendScannedDevices(m_model, this))
        m_objectsPage->showLoadedTree();
    updateStatusBar();
    updateActions();
}

// ---------------------------------------------------------------------------------
// Logs

void MainWindow::logToConsole(const QString &text)
{
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it is. qPrintable() converts it to the local 8-bit encoding.
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// ---------------------------------------------------------------------------------
// Window events and the close flow

void MainWindow::onCloseRequested()
{
    // Asks before quitting from the tray, with No as the default. A Yes only begins the close:
    // closeEvent() can still cancel it over unsaved changes or connected clients.
    const auto answer = Dialogs::instance()->question(this, tr("Confirmation required"),
                                                      tr("Do you really want to quit?"),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Unsaved changes are settled first and polling is stopped second; either step can cancel the
    // close. If the user saves and then declines to stop the server, the window stays open and
    // polling goes on.
    if (!m_document->maybeSave()) {
        event->ignore();
        return;
    }
    if (isRunning() && !start(false)) {
        event->ignore();
        return;
    }
    // Set only when nothing can cancel the close any more. hideEvent() reads it, so that hiding
    // the closing window does not bring the tray icon back.
    m_closing = true;
    m_helpViewer->close();
    m_tray->setWanted(false);
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_tray->setWanted(false);
}

// Hiding the window asks for the tray icon, which leaves the user a way back to it; showEvent()
// withdraws the request.
void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (!m_closing)
        m_tray->setWanted(true);
}

// Installing a translator makes Qt send LanguageChange, and that is how a chosen language reaches
// retranslate(). Minimising asks for the tray icon just as hiding does.
void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::WindowStateChange && isMinimized())
        m_tray->setWanted(true);
    QMainWindow::changeEvent(event);
}
