#pragma once

#include <QTimer>
#include <QWidget>

class Engine;
class QPlainTextEdit;
class QPushButton;

// The "Statistics" side tab: the report of the running engine in a fixed font, with
// a pause that freezes it, a manual update and saving it to a file. The report
// itself is made by the engine's statistics; the window decides when.
class StatisticsPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatisticsPage)

public:
    explicit StatisticsPage(QWidget *parent = nullptr);
    ~StatisticsPage() override;

    bool isPaused() const;
    QString text() const;
    // Replaces the report, keeping the scroll position; false (and nothing changed)
    // while paused.
    bool setReport(const QString &report);

    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *updateButton() const { return m_update; }
    QPushButton *saveButton() const { return m_save; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QPlainTextEdit *m_view = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_update = nullptr;
    QPushButton *m_save = nullptr;
};

// When the statistics page gets a fresh report of the engine while it polls: by a
// timer of the settings' interval, or every Nth processed request (the engine's
// requestsProcessed deliveries) when the settings say so; at once on Update. Save
// writes the shown report to a file the user chooses (through the Dialogs seam).
// Lives in the user-interface thread.
class StatisticsFeed : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatisticsFeed)

public:
    // The shortest period of the timer, in ms.
    static constexpr int MinimumInterval = 50;

    // The page's buttons are connected here; the engine's deliveries too. window is
    // the parent of the file dialog and of a failed save's message.
    StatisticsFeed(StatisticsPage *page, Engine *engine, QWidget *window);

    // Takes the interval and the mode from the settings.
    void applySettings();
    // Polling started: the count starts from zero and, in timer mode, the timer runs.
    void start();
    void stop();

    QTimer *timer() { return &m_timer; }
    // The timer's period in ms; negative for an invalid time in the settings (the
    // timer then never runs).
    int interval() const { return m_interval; }

private slots:
    void onTimeout();
    // A delivery of the engine: count requests were processed since the last one.
    void onRequestsProcessed(quint64 count);
    void refresh();
    void save();

private:
    // One more request (or tick) counted; refreshes when its turn has come.
    void count(bool tick);

    StatisticsPage *m_page;
    Engine *m_engine;
    QWidget *m_window;
    QTimer m_timer;
    bool m_running = false;
    int m_interval = -1;
    int m_counter = 0;
};
