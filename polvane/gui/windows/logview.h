#pragma once

#include <QListView>

class LogLineModel;
class QAction;

// Shows the lines of a log window in the fixed font, without wrapping, painting only
// the lines in sight. While it shows its newest line it follows the new ones; scrolled
// up, it keeps the lines the user reads in place until they are dropped. Lines can be
// selected and copied (Ctrl+C or the context menu).
class LogView : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogView)

public:
    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    LogLineModel *lineModel() const { return m_lines; }
    // Adds the lines and keeps the newest limit of them.
    void appendLines(const QStringList &lines, int limit);
    // Drops the oldest lines beyond limit.
    void trim(int limit);
    void clear();
    // The selected lines in their order, one per line.
    QString selectedText() const;
    // Whether the newest line is in sight, so that new lines are followed.
    bool isAtBottom();

    QAction *copyAction() const { return m_copyAction; }
    QAction *selectAllAction() const { return m_selectAllAction; }

public slots:
    void copy();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Runs the layout now that the rows changed, so the scroll range is current.
    void layoutNow();
    // Keeps the scroll position after dropped rows left the front.
    void keepPlace(bool follow, int top, int dropped);
    void updateLineWidth();
    void retranslate();

    LogLineModel *m_lines = nullptr;
    QAction *m_copyAction = nullptr;
    QAction *m_selectAllAction = nullptr;
};
