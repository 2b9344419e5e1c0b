#include "treeview.h"

TreeView::TreeView(QWidget *parent)
    : QTreeView(parent)
{
    // Rows of the tree are all one line high: the view need not ask each for its size.
    setUniformRowHeights(true);
}

void TreeView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    emit focusIn();
}

void TreeView::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    emit focusOut();
}
