#include "tagtablefiltermodel.h"

#include <algorithm>

TagTableFilterModel::TagTableFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Live values change many rows a second; with no row filter and no sorting there
    // is nothing to re-evaluate for them.
    setDynamicSortFilter(false);
}

void TagTableFilterModel::setVisibleColumns(const QList<int> &columns)
{
    const QSet<int> set(columns.cbegin(), columns.cend());
    if (set == m_columns)
        return;
    m_columns = set;
    invalidateColumnsFilter();
}

QList<int> TagTableFilterModel::visibleColumns() const
{
    QList<int> columns(m_columns.cbegin(), m_columns.cend());
    std::sort(columns.begin(), columns.end());
    return columns;
}

bool TagTableFilterModel::filterAcceptsColumn(int sourceColumn, const QModelIndex &) const
{
    return m_columns.contains(sourceColumn);
}
