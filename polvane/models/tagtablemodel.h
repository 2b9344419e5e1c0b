#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QTimer>

#include <mutex>
#include <vector>

class Tag;

// The tags of the item last activated in the tree, one row each: their
// configuration in edit mode, their live value, quality and time stamp in run
// mode. The tree model alone decides which tags are listed, and empties the list
// before it destroys any item, so the table never holds a destroyed tag.
//
// Threads: lives in the user-interface thread. The tags change their values and
// states in the polling threads, which only note the changed row under the
// table's lock (no event per change). The user-interface thread announces the
// noted rows at most every updateInterval() milliseconds as contiguous
// dataChanged ranges: a table of thousands of polled tags stays cheap, and every
// change still shows within one interval. A tag pointer a polling thread hands
// in is only a key of the row map, never followed.
class TagTableModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TagTableModel)

public:
    enum Column {
        NameColumn, AddrColumn, PeriodColumn, ValueColumn, QualityColumn, TimeColumn,
        DevTypeColumn, SrvTypeColumn, ByteorderColumn, AccessColumn, PriColumn, CommentColumn,
        ColumnCount
    };
    enum Role { ItemRole = Qt::UserRole + 1 };
    // The stored values of the setting "rt_tag_view_mode".
    enum ViewMode { FullView = 0, CompactView = 1 };
    static constexpr int DefaultUpdateInterval = 100;

    explicit TagTableModel(QObject *parent = nullptr);
    ~TagTableModel() override;

    // The columns shown in run mode (by the view mode) or in edit mode (any view mode).
    static QList<int> visibleColumns(bool runMode, int viewMode);

    // Lists the tags (not owned) in the given order and follows their changes.
    void setTagList(const QList<Tag *> &tags);
    // Forgets every listed tag; the views see an empty table.
    void clear_tag_list();
    const QList<Tag *> &tagList() const { return m_tags; }
    Tag *tagAt(int row) const { return m_tags.value(row, nullptr); }
    int rowOf(const Tag *tag) const { return m_rows.value(tag, -1); }

    // The header texts are translated: after a change of language the views read them again.
    void retranslate();

    int updateInterval() const { return m_updateTimer.interval(); }
    void setUpdateInterval(int ms) { m_updateTimer.setInterval(ms); }
    // Rows changed since the last announcement.
    int pendingRowCount() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public slots:
    // Announces the rows changed since the last announcement now.
    void flushPendingUpdates();

private slots:
    void startUpdateTimer();

private:
    // Any thread.
    void markChanged(const Tag *tag);
    // Announces the given sorted rows, from firstColumn to lastColumn, in contiguous ranges.
    void announceRows(const std::vector<int> &rows, int firstColumn, int lastColumn, const QList<int> &roles);
    void disconnectTags();
    QVariant displayData(const Tag *tag, int column) const;

    QList<Tag *> m_tags;
    QHash<const Tag *, int> m_rows;
    // Guards the row map against the polling threads, and the dirty rows.
    mutable std::mutex m_lock;
    std::vector<int> m_dirtyRows;
    std::vector<char> m_dirty;
    bool m_updateScheduled = false;
    // The colour of each row as last announced (user-interface thread only).
    std::vector<int> m_shownHighlight;
    QTimer m_updateTimer;
};
