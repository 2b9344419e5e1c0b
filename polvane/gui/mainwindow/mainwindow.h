#pragma once

#include "frame/startupoptions.h"

#include <QMainWindow>

class ClientInterfaces;
class Engine;
class QTabWidget;
class QTableView;
class Server;
class ServerItem;
class ServerModel;
class TagTableFilterModel;
class TreeView;

// The program's only top-level window. It loads the configuration named by the
// start-up file into the tree model when it is built and applies the application
// settings. The one tree model (ServerModel::instance) owns the configuration
// tree; the engine, the client interfaces and the configuration I/O reach the
// tree through it. The window ends the model when it is destroyed.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(const StartupOptions &options, QWidget *parent = nullptr);
    ~MainWindow() override;

    const StartupOptions &startupOptions() const { return m_options; }
    ServerModel *model() const { return m_model; }
    // The visible root "Objects" of the model's tree.
    Server *root() const;
    TreeView *treeView() const { return m_treeView; }
    QTableView *tagTableView() const { return m_tagTableView; }
    TagTableFilterModel *tagTableFilter() const { return m_tagFilter; }
    Engine *engine() const { return m_engine; }
    bool isRunning() const;
    // The OPC and DDE servers that join the engine's start and stop.
    ClientInterfaces *clientInterfaces() const { return m_clients; }
    int logViewLinesLimit() const { return m_logViewLinesLimit; }
    int statisticsInterval() const { return m_statisticsInterval; }

public slots:
    void applyAppSettings();
    // Switches polling on (run mode) or off (edit mode); true when the switch happened.
    bool start(bool on);
    // Appends a diagnostic line to the log file while file logging is on.
    void save_debugqt_msg(const QString &line);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    // Shows the columns of the tag table that the mode and the settings ask for.
    void applyMode();
    // Sizes the tag table's columns 1 to 10 to their contents.
    void tag_table_rebuild();
    void by_item_selected(ServerItem *item);
    // The session bus went away: a server the bus started stops in order and exits; one
    // the user started keeps its window and says that its clients are cut off.
    void sessionBusLost();

private:
    void retranslate();
    void buildWidgets();
    // After a load: "Objects" current and activated, it and every port expanded.
    void showLoadedTree();

    StartupOptions m_options;
    ServerModel *m_model = nullptr;
    TreeView *m_treeView = nullptr;
    QTabWidget *m_sideTabs = nullptr;
    QTableView *m_tagTableView = nullptr;
    TagTableFilterModel *m_tagFilter = nullptr;
    Engine *m_engine = nullptr;
    ClientInterfaces *m_clients = nullptr;
    int m_logViewLinesLimit = 1000;
    int m_statisticsInterval = -1;
};
