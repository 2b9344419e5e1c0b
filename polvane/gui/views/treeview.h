#pragma once

#include <QTreeView>

// The view of the configuration tree. It reports its keyboard focus, which the
// main window follows for its commands.
class TreeView : public QTreeView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TreeView)

public:
    explicit TreeView(QWidget *parent = nullptr);

signals:
    // Emitted after the view has handled the focus event.
    void focusIn();
    void focusOut();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};
