/*
 * Keeps the log lines as rows of a flat list model and changes them only between the begin and end
 * calls that attached views rely on. append() makes room through trim() before it inserts, and
 * each change also renews the longest length.
 */
#include "loglinemodel.h"

#include <algorithm>

LogLineModel::LogLineModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

LogLineModel::~LogLineModel() = default;

int LogLineModel::append(const QStringList &lines, int limit)
{
    if (lines.isEmpty() || limit < 1)
        return 0;
    // Of a burst longer than the limit only its newest lines would stay.
    const qsizetype taken = std::min<qsizetype>(lines.size(), limit);
    // With limit 1000, 990 rows held and 30 arriving, trim(970) drops 20 and the new lines become
    // rows 970 to 999.
    const int dropped = trim(int(limit - taken));
    beginInsertRows(QModelIndex(), int(m_lines.size()), int(m_lines.size() + taken - 1));
    m_lines.append(taken == lines.size() ? lines : lines.mid(lines.size() - taken));
    endInsertRows();
    updateLongest();
    return dropped;
}

int LogLineModel::trim(int limit)
{
    // A negative limit counts as zero and empties the model.
    const int dropped = int(m_lines.size()) - std::max(limit, 0);
    if (dropped <= 0)
        return 0;
    beginRemoveRows(QModelIndex(), 0, dropped - 1);
    m_lines.erase(m_lines.begin(), m_lines.begin() + dropped);
    endRemoveRows();
    updateLongest();
    return dropped;
}

void LogLineModel::clear()
{
    if (m_lines.isEmpty())
        return;
    beginResetModel();
    m_lines.clear();
    m_longest = 0;
    endResetModel();
}

int LogLineModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a line, and lines have no children.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant LogLineModel::data(const QModelIndex &index, int role) const
{
    // The index check also refuses rows out of range and indexes of another model, so at() below
    // gets a valid row.
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    return m_lines.at(index.row());
}

Qt::ItemFlags LogLineModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void LogLineModel::updateLongest()
{
    // At most the line limit of lengths: cheaper than keeping them sorted.
    int longest = 0;
    for (const QString &line : std::as_const(m_lines))
        longest = std::max(longest, int(line.size()));
    m_longest = longest;
}
