#pragma once

#include <QStyledItemDelegate>

// Carries the selected item between the window's data-widget mapper and the
// property area (ServerItemEditor).
class ServerItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerItemDelegate)

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
