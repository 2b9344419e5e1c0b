#pragma once

#include <QWidget>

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
