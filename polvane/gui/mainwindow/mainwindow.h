#pragma once

#include "mainactions.h"
#include "mainstatusbar.h"
#include "objectspage.h"
#include "traycontrol.h"

#include "frame/startupoptions.h"
#include "frame/version.h"
#include "windows/statisticspage.h"

#include <QMainWindow>
#include <QModelIndex>

class AppSettings;
class ClientInterfaces;
class ClockLabel;
class DebugWindow;
class Device;
class DocumentController;
class Engine;
class GeometryTracker;
class HelpViewer;
class LineRelay;
class QComboBox;
class QLabel;
class QScrollArea;
class QSystemTrayIcon;
class QTabWidget;
class Runtime;
class ScanWidget;
class Server;
class ServerItem;
class ServerItemEditor;
class ServerModel;
class TagTableFilterModel;
class TreeView;

// The program's only top-level window. It shows the configuration tree with the
// property pages, the tag table, the statistics, the scan page and the traffic and log windows, and carries every user
// command. Two modes: edit (mode 0), in which the configuration can be changed, and
// run (mode 1), in which the engine polls and the client interfaces serve while the
// configuration is read-only.
//
// The window composes widgets and forwards: the running program (engine, client
// interfaces, bus watcher, the configuration's files) is the runtime's, the file and
// tree commands go to the document controller, the report to the statistics page.
// Every question goes through the Dialogs seam.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    enum Mode { EditMode = 0, RunMode = 1 };
    static constexpr const char *Version = POLVANE_VERSION;
    static constexpr const char *HelpFile = ":/doc/polvane.txt";
    static constexpr const char *ClockFormat = MainStatusBar::ClockFormat;
    // The shortest period of the statistics timer, in ms.
    static constexpr int MinimumStatisticsInterval = StatisticsFeed::MinimumInterval;

    explicit MainWindow(const StartupOptions &options, QWidget *parent = nullptr);
    ~MainWindow() override;

    const StartupOptions &startupOptions() const { return m_options; }
    int mode() const;
    Runtime *runtime() const { return m_runtime; }
    ServerModel *model() const { return m_model; }
    // The visible root "Objects" of the model's tree.
    Server *root() const;
    DocumentController *document() const { return m_document; }
    TreeView *treeView() const { return m_treeView; }
    QTableView *tagTableView() const { return m_objectsPage->tagTableView(); }
    TagTableFilterModel *tagTableFilter() const { return m_objectsPage->tagTableFilter(); }
    QTabWidget *mainTabs() const { return m_mainTabs; }
    QTabWidget *sideTabs() const { return m_objectsPage->sideTabs(); }
    ServerItemEditor *itemEditor() const { return m_editor; }
    ScanWidget *scanWidget() const { return m_scanWidget; }
    StatisticsPage *statisticsPage() const { return m_objectsPage->statisticsPage(); }
    DebugWindow *trafficWindow() const { return m_trafficWindow; }
    DebugWindow *logWindow() const { return m_logWindow; }
    HelpViewer *helpViewer() const { return m_helpViewer; }
    QSystemTrayIcon *trayIcon() const { return m_tray->icon(); }
    // True when the window asked for its notification-area icon (it shows only
    // where the desktop has a notification area).
    bool trayIconWanted() const { return m_tray->isWanted(); }
    QLabel *countsLabel() const { return m_statusBar->countsLabel(); }
    QComboBox *languageSelector() const { return m_statusBar->languageSelector(); }
    ClockLabel *clock() const { return m_statusBar->clock(); }
    Engine *engine() const;
    bool isRunning() const;
    // The OPC and DDE servers that join the engine's start and stop.
    ClientInterfaces *clientInterfaces() const;
    QTimer *statisticsTimer() { return m_statistics->timer(); }
    int logViewLinesLimit() const;
    int statisticsInterval() const { return m_statistics->interval(); }
    bool isGeometryTracked() const;

    // "run(DDE,OPC)", "edit(OPC,OPC-force)", "edit": the mode with the switched-on
    // client interfaces.
    static QString modeText(int mode, bool dde, bool opc, bool opcForced);
    QString modeText() const;

public slots:
    void applyAppSettings();
    // Switches polling on (run mode) or off (edit mode). False when switching off was
    // refused (the user keeps the OPC server running for its clients).
    bool start(bool on);
    // Writes the text as one line to the standard error stream.
    void logToConsole(const QString &text);
    // Takes back the values of an accepted settings dialog, applies them and marks the
    // configuration modified.
    void applyEditedSettings(const AppSettings &edited);

signals:
    // Delivered once the event loop runs.
    void first_event();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // True when stopping should ask first: the OPC server has been on since start-up
    // and has a client connected.
    virtual bool opcClientsConnected() const;

private slots:
    void newConfig();
    void open();
    bool save();
    bool saveAs();
    bool saveAsTemplate();
    void closeConfig();
    void copy();
    void cut();
    void paste();
    void addItem();
    void removeItem();
    void moveItemUp();
    void moveItemDown();
    void changeSettings();
    void help();
    void by_first_event();
    void serverModified();
    void applyMode();
    void updateWindowTitle();
    void by_item_selected(ServerItem *item);
    void updateActions();
    void updateStatusBar();
    void onCloseRequested();
    void handleDeviceTemplateChange(Device *device, const QString &templateId);
    void appendScannedDevices();
    void onLanguageChosen(const QString &key);
    void onTreeReplaced();
    void onSettingsReplaced();

private:
    void buildWidgets();
    void buildActions();
    void buildStatusBar();
    void connectSinks();
    void retranslate();

    StartupOptions m_options;
    bool m_closing = false;

    ServerModel *m_model = nullptr;
    DocumentController *m_document = nullptr;
    Runtime *m_runtime = nullptr;

    QTabWidget *m_mainTabs = nullptr;
    QLabel *m_banner = nullptr;
    ObjectsPage *m_objectsPage = nullptr;
    // The page's, kept at hand.
    TreeView *m_treeView = nullptr;
    ServerItemEditor *m_editor = nullptr;
    StatisticsFeed *m_statistics = nullptr;
    ScanWidget *m_scanWidget = nullptr;
    QScrollArea *m_scanArea = nullptr;
    DebugWindow *m_trafficWindow = nullptr;
    DebugWindow *m_logWindow = nullptr;
    LineRelay *m_trafficRelay = nullptr;
    LineRelay *m_logRelay = nullptr;
    HelpViewer *m_helpViewer = nullptr; // a window of its own, deleted with this one

    MainStatusBar *m_statusBar = nullptr;

    TrayControl *m_tray = nullptr;
    GeometryTracker *m_geometry = nullptr;

    MainActions m_actions;

};
