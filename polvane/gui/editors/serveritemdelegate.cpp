#include "serveritemdelegate.h"

#include "config/serveritem.h"
#include "models/servermodel.h"
#include "serveritemeditor.h"

void ServerItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *frame = qobject_cast<ServerItemEditor *>(editor);
    if (!frame)
        return;
    if (auto *item = index.data(ServerModel::ItemRole).value<ServerItem *>())
        frame->showItem(item);
}

void ServerItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (!qobject_cast<ServerItemEditor *>(editor))
        return;
    const QVariant item = index.data(ServerModel::ItemRole);
    if (item.isValid())
        model->setData(index, item, ServerModel::ItemRole);
}
