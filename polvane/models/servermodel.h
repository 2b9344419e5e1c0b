#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

class Device;
class Server;
class ServerItem;
class TagTableModel;

// The one item model through which the views and editors see the configuration
// tree. It owns the tree: an invisible top item "serverRoot" (what an invalid
// index stands for) with the visible root "Objects" as its only child; the ports
// are children of "Objects". Every change of the tree goes through the model and
// is announced with the matching begin/end calls. It also keeps the copy buffer,
// feeds the tag table with the tags of the activated item, and turns the tree
// into the "srv" object of a configuration file and back.
//
// Indexes are made from the item and its current row, so an item's index is
// always at hand (item_index) without a view having asked for it first.
//
// Threads: lives in the user-interface thread. Polling threads change item
// states; they only note the item under the model's lock, and the model redraws
// the noted items at most every stateUpdateInterval() milliseconds. Noted items
// are dropped before any change of the tree, which happens with the engine
// stopped, so a noted item is always alive when it is redrawn.
class ServerModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerModel)

public:
    enum Role { ItemRole = Qt::UserRole + 1, ItemAddressRole = Qt::UserRole + 2 };
    // copiedType() of an empty copy buffer.
    static constexpr int NothingCopied = 5;
    static constexpr int DefaultStateUpdateInterval = 100;

    explicit ServerModel(QObject *parent = nullptr);
    ~ServerModel() override;

    // The process's model, made on first use; destroyInstance() ends it.
    static ServerModel *instance();
    static void destroyInstance();

    Server *root() const { return m_root; }
    Server *topItem() const { return m_top; }
    TagTableModel *tagModel() const { return m_tagModel; }
    // The item of an index of this model or of any model that answers ItemRole
    // (the tag table and its proxies); nullptr for none.
    static ServerItem *itemFromIndex(const QModelIndex &index);

    QModelIndex item_index(const ServerItem *item) const;
    QModelIndex server_index() const;
    // "Objects" first, then every port.
    QList<QModelIndex> auto_expanded_indexes() const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Appends count new children of the next lower kind to the item of parent;
    // at a tag, to the tag's device. The row argument is not used.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int position, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Structural editing.
    void insertDevice(const QModelIndex &portIndex, const QVariantMap &deviceObject);
    ServerItem *addPort(const QString &name);
    ServerItem *addChild(ServerItem *parent, const QString &name);
    void moveItemUp(const QModelIndex &index);
    void moveItemDown(const QModelIndex &index);
    bool copy(const QModelIndex &index);
    bool cut(const QModelIndex &index);
    void paste(const QModelIndex &index);
    bool canCopy(const QModelIndex &index) const;
    bool canRemove(const QModelIndex &index) const;
    bool canPaste(const QModelIndex &index) const;
    bool canMoveUp(const QModelIndex &index) const;
    bool canMoveDown(const QModelIndex &index) const;
    // Pasting an item object that came from elsewhere (the system clipboard): the
    // kind rules of canPaste() for that kind, and the paste itself, which appends
    // the item and returns it (nullptr when nothing was pasted).
    bool canPasteKind(const QModelIndex &index, int kind) const;
    ServerItem *pasteObject(const QModelIndex &index, int kind, const QVariantMap &object);
    // The kind of item an item object describes, from members only that kind
    // writes; 0 when it describes none.
    static int objectKind(const QVariantMap &object);
    // Announces that the attributes of an item changed outside an editor.
    void itemChanged(ServerItem *item);
    int copiedType() const { return m_copiedType; }
    QString copiedData() const { return m_copiedData; }
    ServerItem *lastInserted() const { return m_lastInserted; }

    // Whole tree.
    void clear();
    QVariantMap save() const;
    bool load(const QVariantMap &srv);
    // Replaces the tree by the ports of a tree read apart (see ServerSection);
    // false, with the tree as it was, when it has none.
    bool load(std::unique_ptr<Server> tree);
    void handleDeviceTemplateChange(Device *device, const QString &templateId);

    int stateUpdateInterval() const { return m_stateTimer.interval(); }
    void setStateUpdateInterval(int ms) { m_stateTimer.setInterval(ms); }

signals:
    void itemSelected(ServerItem *item);
    void loaded();
    void modified();

public slots:
    void onItemActivated(const QModelIndex &index);
    // Redraws the items whose state changed since the last redraw now.
    void flushStateChanges();

private slots:
    void startStateTimer();

private:
    // Resets the model around `fill`, which puts the new ports below the root.
    template <typename Fill>
    bool replaceTree(Fill fill);
    ServerItem *itemOf(const QModelIndex &index) const;
    // The index of "Objects" for "serverRoot", which an invalid index stands for.
    QModelIndex indexOrRoot(const QModelIndex &index) const;
    // Follows the state of item and of everything below it.
    void watchStates(ServerItem *item);
    // Any thread.
    void noteStateChanged(ServerItem *item);
    // Called before the tree changes: what is noted may be about to go.
    void dropStateChanges();
    // Appends one child to the item of parentIndex and fills it from object.
    ServerItem *insertLoaded(const QModelIndex &parentIndex, const QVariantMap &object);
    bool moveItem(const QModelIndex &index, bool up);

    Server *m_top = nullptr;
    Server *m_root = nullptr;
    TagTableModel *m_tagModel = nullptr;
    int m_copiedType = NothingCopied;
    ServerItem *m_lastInserted = nullptr;
    QString m_copiedData;

    mutable std::mutex m_stateLock;
    QSet<ServerItem *> m_changedSet;
    bool m_stateScheduled = false;
    QTimer m_stateTimer;
};
