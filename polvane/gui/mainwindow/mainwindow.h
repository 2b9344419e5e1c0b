#pragma once

#include "frame/startupoptions.h"
#include "frame/version.h"

#include <QMainWindow>
#include <QModelIndex>
#include "mainactions.h"
#include "mainstatusbar.h"
#include "windows/statisticspage.h"

class AppSettings;
class ClientInterfaces;
class ClockLabel;
class DebugWindow;
class Device;
class DocumentController;
class Engine;
class HelpViewer;
class LineRelay;
class Runtime;
class QAction;
class QComboBox;
class QDataWidgetMapper;
class QLabel;
class QMenu;
class QScrollArea;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class ScanWidget;
class Server;
class ServerItem;
class ServerItemDelegate;
class ServerItemEditor;
class ServerModel;
class TagTableFilterModel;
class TreeView;

// The program's only top-level window. It shows the configuration tree with the property pages, the tag table, the
// statistics, the scan page and the traffic and log windows, and carries every user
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
    QTableView *tagTableView() const { return m_tagTableView; }
    TagTableFilterModel *tagTableFilter() const { return m_tagFilter; }
    QTabWidget *mainTabs() const { return m_mainTabs; }
    QTabWidget *sideTabs() const { return m_sideTabs; }
    ServerItemEditor *itemEditor() const { return m_editor; }
    ScanWidget *scanWidget() const { return m_scanWidget; }
    StatisticsPage *statisticsPage() const { return m_statisticsPage; }
    DebugWindow *trafficWindow() const { return m_trafficWindow; }
    DebugWindow *logWindow() const { return m_logWindow; }
    HelpViewer *helpViewer() const { return m_helpViewer; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    // True when the window asked for its notification-area icon (it shows only
    // where the desktop has a notification area).
    bool trayIconWanted() const { return m_trayWanted; }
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
    bool isGeometryTracked() const { return m_geometryTracking; }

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
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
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
    void tag_table_rebuild();
    void by_item_selected(ServerItem *item);
    void updateActions();
    void updateStatusBar();
    void onItemChanged(const QModelIndex &index);
    void onCloseRequested();
    void handleDeviceTemplateChange(Device *device, const QString &templateId);
    void appendScannedDevices();
    void onLanguageChosen(const QString &key);
    void onItemEnabled();
    void onTreeReplaced();
    void onSettingsReplaced();

private:
    void buildWidgets();
    void buildActions();
    void buildStatusBar();
    void buildTrayIcon();
    void connectSinks();
    void retranslate();
    // After a load: "Objects" current and activated, it and every port expanded.
    void showLoadedTree();
    // Before the engine starts: the tree focused with everything expanded, the root
    // activated and the tag table showing.
    void prepareRun();
    void setTrayWanted(bool wanted);
    void updateTrayIcon();

    StartupOptions m_options;
    bool m_geometryTracking = false;
    // Between a show and the window's exposure: the platform is still placing and
    // sizing the window, which is not the user's doing.
    bool m_beingShown = false;
    bool m_trayWanted = false;
    bool m_closing = false;

    ServerModel *m_model = nullptr;
    DocumentController *m_document = nullptr;
    Runtime *m_runtime = nullptr;

    QTabWidget *m_mainTabs = nullptr;
    QLabel *m_banner = nullptr;
    QWidget *m_objectsPage = nullptr;
    TreeView *m_treeView = nullptr;
    QTabWidget *m_sideTabs = nullptr;
    QScrollArea *m_propertiesArea = nullptr;
    ServerItemEditor *m_editor = nullptr;
    ServerItemDelegate *m_delegate = nullptr;
    QDataWidgetMapper *m_mapper = nullptr;
    QTableView *m_tagTableView = nullptr;
    TagTableFilterModel *m_tagFilter = nullptr;
    StatisticsPage *m_statisticsPage = nullptr;
    StatisticsFeed *m_statistics = nullptr;
    ScanWidget *m_scanWidget = nullptr;
    QScrollArea *m_scanArea = nullptr;
    DebugWindow *m_trafficWindow = nullptr;
    DebugWindow *m_logWindow = nullptr;
    LineRelay *m_trafficRelay = nullptr;
    LineRelay *m_logRelay = nullptr;
    HelpViewer *m_helpViewer = nullptr; // a window of its own, deleted with this one

    MainStatusBar *m_statusBar = nullptr;

    QSystemTrayIcon *m_trayIcon = nullptr;
    QMenu *m_trayMenu = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_quitAction = nullptr;

    MainActions m_actions;

};
