#pragma once

#include "frame/startupoptions.h"

#include <QMainWindow>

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
    int logViewLinesLimit() const { return m_logViewLinesLimit; }
    int statisticsInterval() const { return m_statisticsInterval; }

public slots:
    void applyAppSettings();
    // Appends a diagnostic line to the log file while file logging is on.
    void save_debugqt_msg(const QString &line);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    StartupOptions m_options;
    int m_logViewLinesLimit = 1000;
    int m_statisticsInterval = -1;
};
