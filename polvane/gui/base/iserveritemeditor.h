#pragma once

#include <QWidget>

class ServerItem;

// The common base of every property page: a page shows one item of the tree and
// says when it altered it.
class IServerItemEditor : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Show this item (nullptr: none).
    virtual void setItem(ServerItem *item) = 0;

signals:
    // The page altered its item.
    void changed();
    // The page altered the enabled flag of its item, or something else the tree shows.
    void enabled();
};
