#pragma once

#include "frame/startupoptions.h"

#include <QMainWindow>

#include <memory>

class ClientInterfaces;
class Engine;
class Server;

// The program's only top-level window. It loads the configuration named by the
// start-up file when it is built and applies the application settings.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(const StartupOptions &options, QWidget *parent = nullptr);
    ~MainWindow() override;

    const StartupOptions &startupOptions() const { return m_options; }
    Server *root() const { return m_root.get(); }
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
    // The session bus went away: a server the bus started stops in order and exits; one
    // the user started keeps its window and says that its clients are cut off.
    void sessionBusLost();

private:
    void retranslate();

    StartupOptions m_options;
    std::unique_ptr<Server> m_root;
    Engine *m_engine = nullptr;
    ClientInterfaces *m_clients = nullptr;
    int m_logViewLinesLimit = 1000;
    int m_statisticsInterval = -1;
};
