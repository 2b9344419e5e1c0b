#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractItemView;
class QWidget;
class ServerModel;

// The file and structural editing commands of the window: the configuration file
// (new, open, save, save as, close, the start-up load, the modified flag with its
// one-time backup) and the tree commands (add, remove, move, copy, cut, paste, save a
// device as a template). Questions and file dialogs go through the Dialogs seam.
// The window owns one and forwards its actions here.
class DocumentController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DocumentController)

public:
    // The window is the parent of the questions; the view gives the current item.
    DocumentController(ServerModel *model, QWidget *window, QAbstractItemView *tree);
    ~DocumentController() override;

    // The configuration path shown in the title, or the translated "Untitled".
    QString fileTitle() const;
    bool isModified() const { return m_modified; }

    // Enabling rules of the structural commands for the tree's current item.
    bool canAdd() const;
    bool canRemove() const;
    bool canCopy() const;
    bool canPaste() const;
    bool canMoveUp() const;
    bool canMoveDown() const;
    bool canSaveAsTemplate() const;

public slots:
    // The start-up load: the configuration named by the settings.
    void loadConfig();
    void newConfig();
    void open();
    bool save();
    bool saveAs();
    void closeConfig();
    // Before the window closes: offers to save a modified configuration; false when
    // the user cancelled or the save failed (the close is refused then).
    bool maybeSave();

    void addItem();
    void removeItem();
    void moveItemUp();
    void moveItemDown();
    void copy();
    void cut();
    void paste();
    bool saveAsTemplate();

    // Something in the configuration changed (tree, settings, geometry).
    void serverModified();

signals:
    // The title or the modified flag changed.
    void titleChanged();
    // A load replaced the tree; the window selects and expands it.
    void treeReplaced();
    // A command changed what the actions may do.
    void actionsChanged();

private:
    ServerModel *m_model;
    QPointer<QWidget> m_window;
    QPointer<QAbstractItemView> m_tree;
    bool m_modified = false;
};
