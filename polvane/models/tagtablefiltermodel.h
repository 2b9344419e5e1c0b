#pragma once

#include <QSet>
#include <QSortFilterProxyModel>

// Shows the columns of the tag table that the current mode asks for; every row
// passes, nothing is sorted.
class TagTableFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TagTableFilterModel)

public:
    explicit TagTableFilterModel(QObject *parent = nullptr);

    // Replaces the set of visible source columns; the views follow at once.
    void setVisibleColumns(const QList<int> &columns);
    QList<int> visibleColumns() const;

protected:
    bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;

private:
    QSet<int> m_columns;
};
