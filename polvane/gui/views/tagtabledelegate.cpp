#include "tagtabledelegate.h"

#include "models/tagtablemodel.h"

#include <QAbstractProxyModel>

namespace {

// The index in the tag table model behind any proxies the view shows it through.
QModelIndex tableIndex(QModelIndex index)
{
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(index.model()))
        index = proxy->mapToSource(index);
    return index;
}

} // namespace

void TagTableDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QModelIndex source = tableIndex(index);
    if (qobject_cast<const TagTableModel *>(source.model()) && source.column() == TagTableModel::NameColumn)
        option->textElideMode = Qt::ElideLeft;
}
