#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

class LogView;
class QPushButton;

// A bounded text log: the "Log" tab shows the diagnostic lines, the "Traffic" tab
// the Modbus traffic lines. Lines that arrive in a burst are gathered and added in
// one step on a short timer, and only while the log is visible; a hidden log keeps
// at most its line limit of them, so that its memory is bounded either way. The view
// paints only the lines in sight, so a burst costs the same however long the log is.
class DebugWindow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DebugWindow)

public:
    static constexpr int DefaultLineLimit = 1000;
    // How long lines are gathered before they are shown.
    static constexpr int FlushInterval = 100;

    explicit DebugWindow(QWidget *parent = nullptr);
    ~DebugWindow() override;

    int lineLimit() const { return m_lineLimit; }
    // Keeps at most n lines, for n from 1 to 9999; other values are ignored.
    void setLineLimit(int n);
    // Adds the gathered lines to the view now.
    void flush();
    // The lines shown, after adding the gathered ones.
    QStringList lines();
    int pendingCount() const { return int(m_pending.size()); }
    // Lines received since construction, shown or not.
    quint64 receivedCount() const { return m_received; }

    LogView *view() const { return m_view; }

    // The line as it is shown: trimmed, every run of white space made one blank.
    static QString simplified(const QString &line);

public slots:
    void append(const QString &line);
    // Several lines in one step.
    void appendLines(const QStringList &lines);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void on_clearButton_clicked();
    void on_saveButton_clicked();

private:
    void retranslate();
    void schedule();

    LogView *m_view = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QStringList m_pending; // as received, the newest at most line limit of them
    QTimer m_flushTimer;
    int m_lineLimit = DefaultLineLimit;
    quint64 m_received = 0;
};
