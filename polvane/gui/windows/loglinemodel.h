#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The lines of a log window, one row each, the newest last, at most a given number of
// them. Lines are added in bursts: the oldest rows beyond the limit go in one removal
// from the front and the burst comes in one insertion at the end, so a view follows
// with two layout passes however many lines a burst holds.
class LogLineModel : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogLineModel)

public:
    explicit LogLineModel(QObject *parent = nullptr);
    ~LogLineModel() override;

    const QStringList &lines() const { return m_lines; }
    // Adds the lines at the end and keeps the newest limit rows; gives the number of
    // rows that were dropped from the front.
    int append(const QStringList &lines, int limit);
    // Drops the oldest rows beyond limit; gives their number.
    int trim(int limit);
    void clear();
    // The length in characters of the longest line held.
    int longestLine() const { return m_longest; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void updateLongest();

    QStringList m_lines;
    int m_longest = 0;
};
