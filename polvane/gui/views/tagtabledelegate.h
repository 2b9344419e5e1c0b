#pragma once

#include <QStyledItemDelegate>

// The delegate of the tag table's view. A tag's path in the "Name" column is cut at
// its left end when the column is too narrow: the paths of one device share their
// beginning, and the tag's own name at the end is what tells the rows apart.
class TagTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TagTableDelegate)

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Public, so that the text a cell is drawn with can be checked.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
