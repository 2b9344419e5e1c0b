#pragma once

#include "templates/saveastemplatedialog.h"

#include <QMap>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class ConfigurationTree;
class QAbstractItemView;
class QMenu;
class QTimer;
class QWidget;
class Runtime;
class ServerItem;
class ServerModel;

// The file and structural editing commands of the window: the configuration file
// (new, open, save, save as, close, the start-up load, the modified flag with its
// one-time backup) and the tree commands (add, remove, move, copy, cut, paste, save a
// device as a template, tags to and from CSV). Questions and file dialogs go through
// the Dialogs seam. The window owns one and forwards its actions here.
//
// Nothing the user has is lost on the way: a save that fails says why and keeps the
// configuration modified; a file that cannot be read never becomes the current file;
// the backup of the current file is made before the first change of any kind and
// tried again while it fails.
class DocumentController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DocumentController)

public:
    // Modal choices that are not plain questions; tests replace them. Each returns
    // false when the user cancelled.
    using DeviceChooser = std::function<bool(QWidget *parent, QMap<QString, int> *counts)>;
    using TemplateRecordChooser =
        std::function<bool(QWidget *parent, SaveAsTemplateDialog::Record *record)>;

    // The window is the parent of the questions; the view gives the current item.
    // The model's modified() is connected to serverModified(), and the view gets the
    // tree's context menu.
    DocumentController(ServerModel *model, QWidget *window, QAbstractItemView *tree);
    ~DocumentController() override;

    // The runtime that reads and writes the configuration files into the model's
    // tree (set before the first load; not owned). Without one the controller
    // makes its own.
    void setRuntime(Runtime *runtime);
    Runtime *runtime();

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

    // Why the settings' last read or write failed, in the user's language.
    static QString settingsErrorText();

    // The tree's current item as an index of the tree model (the view may show the
    // model through a proxy).
    QModelIndex currentIndex() const;

    // The steps of the commands, for the window and for scripts.
    // Reads a configuration file and replaces the tree with it; a file that cannot
    // be read is reported and changes nothing.
    bool loadConfigFile(const QString &path);
    // Writes the configuration to path (relative: in the configuration folder) and
    // makes it the current file. A failure is reported with the system's reason and
    // changes neither the current file nor the modified flag.
    bool saveConfigFile(const QString &path);
    // The one-time copy "<file>.bak" of the current file before its first change.
    bool backupConfigFile();
    // Appends devices made from template files to the port at portIndex: the map
    // takes a template file path to the number of devices wanted.
    void addDevices(const QModelIndex &portIndex, const QMap<QString, int> &counts);

    // The tags of a device, or of the whole tree (with port and device columns)
    // when the item is "Objects", as CSV; false, with the reason reported, when
    // the file could not be written.
    bool exportTags(const ServerItem *scope, const QString &path);
    // Adds or updates the tags of a device (or of the devices the rows name, for
    // "Objects") from a CSV file, after the user has seen what will change and
    // which rows cannot be taken; false when nothing was imported.
    bool importTags(ServerItem *scope, const QString &path);
    // The tree's context menu for an item of the model (nullptr when it has none).
    QMenu *createContextMenu(const QModelIndex &index, QWidget *parent);

    void setDeviceChooser(DeviceChooser chooser) { m_deviceChooser = std::move(chooser); }
    void setTemplateRecordChooser(TemplateRecordChooser chooser) { m_recordChooser = std::move(chooser); }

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
    // For an end nobody can be asked about (the program told by the system to stop):
    // forgets the unsaved changes without writing them. The file keeps what it had,
    // and its backup what the file had before the first change.
    void discardChanges();

    void addItem();
    void removeItem();
    void moveItemUp();
    void moveItemDown();
    void copy();
    void cut();
    void paste();
    bool saveAsTemplate();
    // Ask for a file and export / import the tags of the current item.
    void exportTagsToCsv();
    void importTagsFromCsv();

    // Off while the engine polls (run mode): the tree's menu then offers no import,
    // which would change tags the port threads are reading.
    void setEditingEnabled(bool enabled) { m_editingEnabled = enabled; }

    // Something in the configuration changed (tree, scan settings, application
    // settings, language, geometry): every kind of change goes through here, so the
    // backup is made before the first of them.
    void serverModified();

signals:
    // The title or the modified flag changed.
    void titleChanged();
    // A load replaced the tree; the window selects and expands it.
    void treeReplaced();
    // A file was read into the settings record (start-up or Open): the window
    // applies the application settings and the scan page takes its settings.
    void settingsReplaced();
    // A command changed what the actions may do.
    void actionsChanged();

private slots:
    void showContextMenu(const QPoint &position);
    void clipboardChanged();

private:
    class Replacing;

    ServerItem *currentItem() const;
    void setCurrentFile(const QString &path);
    // New and Close once the user confirmed: offers to save a modified configuration,
    // then leaves an empty, untitled tree.
    void clearConfig();
    QString startFolder() const;
    bool chooseDevices(QMap<QString, int> *counts);
    bool chooseTemplateRecord(SaveAsTemplateDialog::Record *record);
    // The item object on the system clipboard and its kind, when it holds one that
    // is not the copy this program put there.
    bool clipboardObject(QVariantMap *object, int *kind) const;
    void publishCopy();
    // A message the user must see; where nobody can answer a box, the log only.
    void reportError(const QString &text);
    // A backup that could not be made: told once per burst of changes.
    void reportBackupFailure(const QString &text);

    ServerModel *m_model;
    std::unique_ptr<ConfigurationTree> m_modelTree;
    Runtime *m_runtime = nullptr;
    QPointer<QWidget> m_window;
    QPointer<QAbstractItemView> m_tree;
    bool m_modified = false;
    // The backup of the current file was made since its last load or save.
    bool m_backupDone = false;
    // A burst of changes ends when none came for this long.
    static constexpr int ChangeBurstQuietMs = 1000;
    QTimer *m_changeBurst = nullptr;
    // The failing backup was told in the current burst.
    bool m_backupFailureTold = false;
    // Its box is open (a real one runs a modal loop that delivers more changes).
    bool m_tellingBackupFailure = false;
    // The tree is being replaced by a command: its changes are not the user's.
    bool m_replacing = false;
    bool m_editingEnabled = true;
    // The text this program last put on the system clipboard, and the item object
    // another program (or the user, as text) put there since, with its kind (0: none).
    QString m_publishedCopy;
    QVariantMap m_clipboardObject;
    int m_clipboardKind = 0;
    DeviceChooser m_deviceChooser;
    TemplateRecordChooser m_recordChooser;
};
