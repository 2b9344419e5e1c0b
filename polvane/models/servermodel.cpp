/*
 * Presents the tree of ports, devices and tags as a one-column item model and wraps changes to its
 * rows in the matching begin and end calls. An index carries its ServerItem as internal pointer,
 * so it must not be used once that item is destroyed. Insertions and moves first announce the
 * pending state changes; removals and replacements drop them and empty the tag table before items
 * go. State changes may come from polling threads: they gather in a set under m_stateLock and
 * leave as merged dataChanged ranges once a single-shot timer fires in the model's thread.
 */
#include "servermodel.h"
#include "highlight.h"

#include "tagtablemodel.h"

#include "config/configvalue.h"
#include "config/device.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "frame/debuglog.h"
#include "templates/devicetemplatecatalog.h"

#include <QBrush>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QPointer>

#include <algorithm>

namespace {

// The pointer turns null by itself when the model is deleted, so instance() makes a new model
// after destroyInstance().
QPointer<ServerModel> s_instance;

bool isEditableKind(const ServerItem *item)
{
    return item && (item->type() == ServerItem::PortKind || item->type() == ServerItem::DeviceKind
                    || item->type() == ServerItem::TagKind);
}

// Kinds a copied item of a kind may be pasted onto.
bool pasteAllowed(int copiedKind, int targetKind)
{
    // An item goes either onto the kind that holds it, to become a child, or onto its own kind, to
    // become a sibling. pasteObject() turns the second case into a paste onto the parent.
    switch (copiedKind) {
    case ServerItem::PortKind:
        return targetKind == ServerItem::ServerKind || targetKind == ServerItem::PortKind;
    case ServerItem::DeviceKind:
        return targetKind == ServerItem::PortKind || targetKind == ServerItem::DeviceKind;
    case ServerItem::TagKind:
        return targetKind == ServerItem::DeviceKind || targetKind == ServerItem::TagKind;
    default:
        return false;
    }
}

// Calls f for item and every item below it.
template<typename F>
void forEachItem(ServerItem *item, const F &f)
{
    // The item comes before its children. f must not add or remove children, since the loop is
    // walking that list.
    f(item);
    for (ServerItem *child : item->children())
        forEachItem(child, f);
}

// The number of tags a device object makes: every tag object with a name (a tag
// without one is skipped when the device loads).
int templateTagCount(const QVariantMap &deviceObject)
{
    // This has to agree with what applyTemplate() loads: handleDeviceTemplateChange() announces
    // this many rows before the tags exist. Three tag objects of which one has no name count as 2.
    const QVariantList tags = polvane::config::toList(deviceObject.value(QStringLiteral("tags")));
    return int(std::count_if(tags.cbegin(), tags.cend(), [](const QVariant &tag) {
        return !polvane::config::toText(polvane::config::toMap(tag).value(QStringLiteral("name"))).isEmpty();
    }));
}

} // namespace

ServerModel::ServerModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    // Two servers are nested: m_top is hidden and stands for the invalid index, m_root is its one
    // visible row, "Objects". Ports are therefore children of a real index, and rowCount() of an
    // invalid index is 1.
    m_top = new Server();
    m_top->setName(QStringLiteral("serverRoot"));
    m_root = new Server(m_top);
    m_top->insertChild(0, m_root);
    m_root->setName(QStringLiteral("Objects"));
    m_tagModel = new TagTableModel(this);
    m_stateTimer.setSingleShot(true);
    m_stateTimer.setInterval(DefaultStateUpdateInterval);
    connect(&m_stateTimer, &QTimer::timeout, this, &ServerModel::flushStateChanges);
    connect(m_root, &ServerItem::modified, this, &ServerModel::modified);
    watchStates(m_root);
}

ServerModel::~ServerModel()
{
    // The order matters: the table lets go of its tags and the noted items are forgotten while the
    // tree still exists. m_root gets no delete of its own because it was inserted as a child of
    // m_top.
    disconnect(m_root, &ServerItem::modified, this, &ServerModel::modified);
    m_tagModel->clear_tag_list();
    dropStateChanges();
    delete m_top;
    m_top = nullptr;
    m_root = nullptr;
}

ServerModel *ServerModel::instance()
{
    if (!s_instance)
        s_instance = new ServerModel();
    return s_instance;
}

void ServerModel::destroyInstance()
{
    delete s_instance.data();
}

ServerItem *ServerModel::itemFromIndex(const QModelIndex &index)
{
    if (!index.isValid())
        return nullptr;
    // The item is asked for through data() rather than the internal pointer, so an index of a
    // proxy model that passes ItemRole on works too. itemOf() takes indexes of this model only.
    return qvariant_cast<ServerItem *>(index.data(ItemRole));
}

ServerItem *ServerModel::itemOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return m_top;
    Q_ASSERT(index.model() == this);
    return static_cast<ServerItem *>(index.internalPointer());
}

QModelIndex ServerModel::indexOrRoot(const QModelIndex &index) const
{
    return index.isValid() ? index : server_index();
}

QModelIndex ServerModel::item_index(const ServerItem *item) const
{
    if (!item || item == m_top)
        return QModelIndex();
    // A negative row means that the parent does not list the item; callers get an invalid index
    // and have to check for it.
    const int row = item->row();
    if (row < 0)
        return QModelIndex();
    return createIndex(row, 0, const_cast<ServerItem *>(item));
}

QModelIndex ServerModel::server_index() const
{
    return item_index(m_root);
}

QList<QModelIndex> ServerModel::auto_expanded_indexes() const
{
    // "Objects" itself and its direct children, the ports; devices stay collapsed.
    QList<QModelIndex> result;
    const QModelIndex rootIndex = server_index();
    result.append(rootIndex);
    for (int row = 0; row < rowCount(rootIndex); ++row)
        result.append(index(row, 0, rootIndex));
    return result;
}

QModelIndex ServerModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    ServerItem *child = itemOf(parent)->child(row);
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex ServerModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    ServerItem *parentItem = itemOf(index)->parentItem();
    // The hidden m_top must not show up as a parent: "Objects" reports an invalid parent, while a
    // port reports "Objects".
    if (!parentItem || parentItem == m_top)
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int ServerModel::rowCount(const QModelIndex &parent) const
{
    // Children hang below column 0 only, as Qt's tree views expect.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemOf(parent)->childCount();
}

int ServerModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() && parent.column() != 0 ? 0 : 1;
}

QVariant ServerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    ServerItem *item = itemOf(index);
    switch (role) {
    case Qt::DisplayRole: {
        // State and error count come from one call rather than two, as a polling thread may change
        // them in between. An item "pump" in time-out with 3 errors reads "pump(E3)".
        const ServerItem::StateInfo info = item->stateInfo();
        switch (info.state) {
        case ServerItem::StateModbusError:
        case ServerItem::StateTimeout:
            return QString(item->name() + QStringLiteral("(E%1)").arg(info.errorCount));
        case ServerItem::StateConfigError:
        case ServerItem::StatePortError:
            return QString(item->name() + QStringLiteral("(!)"));
        default:
            return item->name();
        }
    }
    case Qt::BackgroundRole:
        return highlightBrush(item->highlight());
    case Qt::ForegroundRole: {
        // "Objects" has no switch of its own and is never drawn greyed.
        const QPalette palette = QGuiApplication::palette();
        if (item->isEnabled() || item->type() == ServerItem::ServerKind)
            return palette.brush(QPalette::WindowText);
        return palette.brush(QPalette::Disabled, QPalette::WindowText);
    }
    case ItemRole:
        return QVariant::fromValue(item);
    case ItemAddressRole:
        return QString::number(reinterpret_cast<quintptr>(item), 16);
    default:
        return QVariant();
    }
}

bool ServerModel::setData(const QModelIndex &index, const QVariant &, int role)
{
    // The editors announce this way that the item behind an index was edited.
    if (role != ItemRole || !index.isValid())
        return false;
    emit dataChanged(index, index);
    return true;
}

QVariant ServerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Objects");
    return QVariant();
}

Qt::ItemFlags ServerModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// The requested row is ignored and new children go to the end: 2 more below an item with 3
// children are announced as rows 3 to 4. A tag takes no children, so for a tag the rows are added
// to its parent.
bool ServerModel::insertRows(int, int count, const QModelIndex &parent)
{
    QModelIndex parentIndex = parent;
    ServerItem *item = itemOf(parent);
    if (item->type() == ServerItem::TagKind) {
        item = item->parentItem();
        parentIndex = parent.parent();
    }
    // "Objects" is the only top-level row: nothing is added beside it.
    if (!item || item == m_top || count <= 0)
        return false;
    // The changes noted so far go out before beginInsertRows(), with row numbers that still match
    // what the views know.
    flushStateChanges();
    const int first = item->childCount();
    beginInsertRows(parentIndex, first, first + count - 1);
    const bool ok = item->insertChildren(first, count);
    // New items have to be watched here, otherwise their state changes would not reach the views.
    for (int row = first; row < item->childCount(); ++row)
        watchStates(item->child(row));
    m_lastInserted = item->child(item->childCount() - 1);
    endInsertRows();
    emit modified();
    return ok;
}

bool ServerModel::removeRows(int position, int count, const QModelIndex &parent)
{
    PV_INFO(QStringLiteral("position = %1 , rows = %2").arg(position).arg(count));
    if (count == 0)
        return true;
    ServerItem *item = itemOf(parent);
    // Written as a subtraction so that position + count cannot overflow. With 5 children and a
    // count of 2, position 3 is the last one accepted.
    if (item == m_top || count < 0 || position < 0 || position > item->childCount() - count)
        return false;
    // The table must never list a tag that is about to be destroyed.
    m_tagModel->clear_tag_list();
    m_tagModel->setTagList({});
    dropStateChanges();
    // Gathered while the items still exist. After removeChildren() these pointers are only
    // compared with those in m_changedSet, not followed. The same walk clears m_lastInserted if it
    // points at a removed item, at whatever depth.
    QSet<ServerItem *> going;
    for (int row = position; row < position + count; ++row) {
        forEachItem(item->child(row), [this, &going](ServerItem *gone) {
            going.insert(gone);
            if (gone == m_lastInserted)
                m_lastInserted = nullptr;
        });
    }
    beginRemoveRows(parent, position, position + count - 1);
    const bool ok = item->removeChildren(position, count);
    {
        // A test running in another thread may have noted a state change of an item
        // that is gone now, after the drop above: it must never be redrawn.
        const std::lock_guard<std::mutex> guard(m_stateLock);
        m_changedSet.subtract(going);
    }
    endRemoveRows();
    emit modified();
    return ok;
}

ServerItem *ServerModel::insertLoaded(const QModelIndex &parentIndex, const QVariantMap &object)
{
    ServerItem *item = itemOf(parentIndex);
    // An invalid index resolves to m_top and is refused, as is a tag; "Objects", ports and devices
    // take children.
    if (item == m_top || item->type() == ServerItem::TagKind)
        return nullptr;
    flushStateChanges();
    const int row = item->childCount();
    // The new item is filled inside the insertion: the rows the views learn of
    // arrive complete, with everything below them.
    beginInsertRows(parentIndex, row, row);
    ServerItem *child = nullptr;
    if (item->insertChildren(row, 1)) {
        child = item->child(row);
        child->load(object);
        // Called after load(), so that one call reaches the item and everything load() created
        // below it.
        watchStates(child);
        m_lastInserted = child;
    }
    endInsertRows();
    emit modified();
    return child;
}

void ServerModel::insertDevice(const QModelIndex &portIndex, const QVariantMap &deviceObject)
{
    // An invalid index yields the hidden server here, which fails the kind check like any other
    // item that is not a port.
    ServerItem *port = itemOf(portIndex);
    if (port->type() != ServerItem::PortKind) {
        PV_ERR(QStringLiteral("Invalid parent item"));
        return;
    }
    if (deviceObject.isEmpty()) {
        PV_ERR(QStringLiteral("Empty device data"));
        return;
    }
    insertLoaded(portIndex, deviceObject);
}

ServerItem *ServerModel::addPort(const QString &name)
{
    return addChild(m_root, name);
}

ServerItem *ServerModel::addChild(ServerItem *parent, const QString &name)
{
    if (!parent || name.isEmpty() || parent == m_top || parent->type() == ServerItem::TagKind)
        return nullptr;
    flushStateChanges();
    const int row = parent->childCount();
    beginInsertRows(item_index(parent), row, row);
    // The row announced above is the end of the list, so the item has to append the child for the
    // views to stay in step.
    ServerItem *child = parent->addChild(name, -1);
    if (child) {
        watchStates(child);
        m_lastInserted = child;
    }
    endInsertRows();
    emit modified();
    return child;
}

bool ServerModel::moveItem(const QModelIndex &index, bool up)
{
    if (!index.isValid())
        return false;
    ServerItem *item = itemOf(index);
    ServerItem *parentItem = item->parentItem();
    if (item == m_root || !parentItem || parentItem == m_top)
        return false;
    // The limits are checked before anything is announced, so a refused move leaves views and tree
    // untouched.
    if (up ? !parentItem->canMoveChildUp(item) : !parentItem->canMoveChildDown(item))
        return false;
    flushStateChanges();
    const QModelIndex parentIndex = index.parent();
    const int row = item->row();
    // Qt wants the row before which the item lands, counted before the move. Moving row 2 down
    // places it before row 4, hence row + 2; moving it up places it before row 1.
    if (!beginMoveRows(parentIndex, row, row, parentIndex, up ? row - 1 : row + 2))
        return false;
    if (up)
        parentItem->moveChildUp(item);
    else
        parentItem->moveChildDown(item);
    endMoveRows();
    emit modified();
    return true;
}

void ServerModel::moveItemUp(const QModelIndex &index)
{
    moveItem(index, true);
}

void ServerModel::moveItemDown(const QModelIndex &index)
{
    moveItem(index, false);
}

bool ServerModel::canCopy(const QModelIndex &index) const
{
    return index.isValid() && isEditableKind(itemOf(index));
}

bool ServerModel::canRemove(const QModelIndex &index) const
{
    return canCopy(index);
}

bool ServerModel::canMoveUp(const QModelIndex &index) const
{
    // "Objects" has an invalid parent index and so cannot be moved. The check also ensures that
    // parentItem() below is an item the views know.
    if (!index.isValid() || !index.parent().isValid())
        return false;
    const ServerItem *item = itemOf(index);
    return item->parentItem()->canMoveChildUp(item);
}

bool ServerModel::canMoveDown(const QModelIndex &index) const
{
    if (!index.isValid() || !index.parent().isValid())
        return false;
    const ServerItem *item = itemOf(index);
    return item->parentItem()->canMoveChildDown(item);
}

bool ServerModel::canPaste(const QModelIndex &index) const
{
    if (m_copiedType == NothingCopied)
        return false;
    return canPasteKind(index, m_copiedType);
}

bool ServerModel::canPasteKind(const QModelIndex &index, int kind) const
{
    // No selection counts as "Objects", so a port can be pasted while nothing is selected.
    return pasteAllowed(kind, itemOf(indexOrRoot(index))->type());
}

int ServerModel::objectKind(const QVariantMap &object)
{
    // The keys are tested from the outer kind to the inner one, and the first match decides: an
    // object with both "devices" and "tags" is a port, one with "tags" alone is a device. The
    // result is 0 when none of the keys is present.
    if (object.contains(QStringLiteral("devices")) || object.contains(QStringLiteral("port_type")))
        return ServerItem::PortKind;
    if (object.contains(QStringLiteral("tags")) || object.contains(QStringLiteral("template")))
        return ServerItem::DeviceKind;
    if (object.contains(QStringLiteral("device_type")) || object.contains(QStringLiteral("server_type")))
        return ServerItem::TagKind;
    return 0;
}

void ServerModel::itemChanged(ServerItem *item)
{
    const QModelIndex index = item_index(item);
    if (index.isValid())
        emit dataChanged(index, index);
    // Sent even when the item has no valid index: the configuration counts as changed although
    // there is no row to redraw.
    emit modified();
}

bool ServerModel::copy(const QModelIndex &index)
{
    ServerItem *item = itemOf(index);
    // An invalid index gives the hidden server, so it is refused here together with "Objects".
    if (!item || item->type() == ServerItem::ServerKind)
        return false;
    // The copy is kept as JSON text, not as a pointer. It stays usable after the item is edited or
    // removed, which cut() depends on, and can be pasted repeatedly.
    m_copiedData = QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(item->save())).toJson(QJsonDocument::Compact));
    m_copiedType = item->type();
    return true;
}

bool ServerModel::cut(const QModelIndex &index)
{
    // Nothing is removed unless the copy succeeded, so a refused cut loses no data.
    if (!copy(index))
        return false;
    return removeRows(index.row(), 1, index.parent());
}

void ServerModel::paste(const QModelIndex &index)
{
    if (m_copiedType == NothingCopied)
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(m_copiedData.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    pasteObject(index, m_copiedType, document.object().toVariantMap());
}

ServerItem *ServerModel::pasteObject(const QModelIndex &index, int kind, const QVariantMap &object)
{
    // An invalid index stands for "Objects" here: a port pasted there joins the
    // ports, never becomes a second top-level row.
    const QModelIndex target = indexOrRoot(index);
    if (object.isEmpty() || !canPasteKind(target, kind))
        return nullptr;
    // A device pasted onto a device joins that device's port; pasted onto a port it goes below the
    // port itself. Either way insertLoaded() puts it at the end.
    const QModelIndex parentIndex = itemOf(target)->type() == kind ? target.parent() : target;
    return insertLoaded(parentIndex, object);
}

void ServerModel::onItemActivated(const QModelIndex &index)
{
    PV_INFO(QStringLiteral("activated"));
    if (!index.isValid())
        return;
    ServerItem *item = itemFromIndex(index);
    if (!item)
        return;
    // The table lets go of the previous item's tags before it is given those of the new one.
    m_tagModel->clear_tag_list();
    m_tagModel->setTagList(item->activeTags());
    emit itemSelected(item);
}

void ServerModel::handleDeviceTemplateChange(Device *device, const QString &templateId)
{
    if (!device)
        return;
    // Read up front because it chooses the template variant and is set on the device again after
    // applyTemplate().
    const bool full = device->isFullTemplate();
    PV_INFO(QStringLiteral("%1 %2 full: %3").arg(device->name(), templateId).arg(full));
    // "custom" has no catalogue entry to load here: the device takes the id and this function
    // leaves its tags alone.
    if (templateId == QLatin1String("custom")) {
        device->setTemplateId(templateId);
        return;
    }
    const QVariantMap object = DeviceTemplateCatalog::instance()->deviceObject(templateId, full);
    // Checked before anything is removed, so a template that cannot be loaded leaves the device
    // with its present tags.
    if (object.isEmpty()) {
        PV_ERR(QStringLiteral("Error loading device data from %1template '%2'")
                   .arg(full ? QStringLiteral("full ") : QString(), templateId));
        return;
    }
    const QModelIndex deviceIndex = item_index(device);
    if (!deviceIndex.isValid()) {
        PV_ERR(QStringLiteral("can't find index for device"));
        return;
    }
    // Only the device's rows change, so the views keep their expansion, current
    // item and selection everywhere else: the old tags go, then the new ones come.
    m_tagModel->clear_tag_list();
    m_tagModel->setTagList({});
    dropStateChanges();
    const int oldCount = device->childCount();
    if (oldCount > 0) {
        // This follows m_lastInserted to its parent, so it has to run before the old tags are
        // destroyed.
        if (m_lastInserted && m_lastInserted->parentItem() == device)
            m_lastInserted = nullptr;
        beginRemoveRows(deviceIndex, 0, oldCount - 1);
        // Removed at once rather than left to the deferred deletion of a reload.
        device->removeChildren(0, oldCount);
        endRemoveRows();
    }
    const int newCount = templateTagCount(object);
    // A row range needs at least one row, so a template without named tags skips both the begin
    // and the end call. With 2 tags the rows are 0 to 1.
    if (newCount > 0)
        beginInsertRows(deviceIndex, 0, newCount - 1);
    device->applyTemplate(object);
    device->setFullTemplate(full);
    Q_ASSERT(device->childCount() == newCount);
    for (ServerItem *tag : device->children())
        watchStates(tag);
    if (newCount > 0)
        endInsertRows();
    emit modified();
}

QVariantMap ServerModel::save() const
{
    PV_INFO(QStringLiteral("save"));
    return saveServer(m_root);
}

template <typename Fill>
bool ServerModel::replaceTree(Fill fill)
{
    PV_INFO(QStringLiteral("begin"));
    // The whole replacement sits inside one reset, so views drop their old indexes. The table, the
    // noted changes and m_lastInserted are cleared before fill() runs, because fill() may destroy
    // the items they point to.
    beginResetModel();
    m_tagModel->clear_tag_list();
    dropStateChanges();
    m_lastInserted = nullptr;
    fill();
    // Watching starts at the ports: m_root outlives the replacement and has been watched since the
    // constructor, and a second connection would report its changes twice.
    for (ServerItem *port : m_root->children())
        watchStates(port);
    endResetModel();
    emit loaded();
    emit modified();
    PV_INFO(QStringLiteral("end"));
    return true;
}

bool ServerModel::load(const QVariantMap &srv)
{
    // Refused before the reset starts, so an empty configuration leaves the current tree in place.
    // clear() is the way to an empty tree.
    if (polvane::config::toList(srv.value(QStringLiteral("ports"))).isEmpty()) {
        PV_INFO(QStringLiteral("ServerModel::load() : Invalid or empty configuration"));
        return false;
    }
    return replaceTree([this, &srv] { loadServer(m_root, srv); });
}

bool ServerModel::load(std::unique_ptr<Server> tree)
{
    if (!tree || tree->childCount() == 0) {
        PV_INFO(QStringLiteral("ServerModel::load() : Invalid or empty configuration"));
        return false;
    }
    return replaceTree([this, &tree] {
        // The old ports go first, then the prepared ones move over from the given tree, which is
        // left to its unique_ptr.
        m_root->removeAllChildren();
        m_root->takeChildrenOf(tree.get());
    });
}

void ServerModel::clear()
{
    PV_INFO(QStringLiteral("begin"));
    // Same order as in replaceTree(), but without new items to watch and without the loaded()
    // signal.
    beginResetModel();
    m_tagModel->clear_tag_list();
    dropStateChanges();
    m_lastInserted = nullptr;
    m_root->removeAllChildren();
    endResetModel();
    emit modified();
    PV_INFO(QStringLiteral("end"));
}

void ServerModel::watchStates(ServerItem *item)
{
    forEachItem(item, [this](ServerItem *watched) {
        // Direct: the emitting polling thread only notes the item. Each item is
        // watched once, when it joins the tree.
        connect(watched, &ServerItem::stateChanged, this, [this, watched] { noteStateChanged(watched); },
                Qt::DirectConnection);
    });
}

void ServerModel::noteStateChanged(ServerItem *item)
{
    // Runs in the thread that emitted the change. The first note of a round asks for the timer and
    // later ones just join the set, so 500 tags changing within one interval cost one queued call.
    // The call is queued because a QTimer must be started in its own thread.
    bool schedule = false;
    {
        const std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_changedSet.contains(item))
            return;
        m_changedSet.insert(item);
        schedule = !m_stateScheduled;
        m_stateScheduled = true;
    }
    if (schedule)
        QMetaObject::invokeMethod(this, &ServerModel::startStateTimer, Qt::QueuedConnection);
}

void ServerModel::startStateTimer()
{
    // A running timer keeps its deadline. Restarting it here would let a steady stream of changes
    // put off the redraw again and again.
    if (!m_stateTimer.isActive())
        m_stateTimer.start();
}

void ServerModel::dropStateChanges()
{
    const std::lock_guard<std::mutex> guard(m_stateLock);
    // The timer may still be running; when it fires, flushStateChanges() finds an empty set and
    // returns. Clearing the flag lets the next note ask for the timer again.
    m_changedSet.clear();
    m_stateScheduled = false;
}

void ServerModel::flushStateChanges()
{
    // Structural changes also call this directly, ahead of the timer, whose pending shot is then
    // not needed.
    m_stateTimer.stop();
    QSet<ServerItem *> changed;
    {
        const std::lock_guard<std::mutex> guard(m_stateLock);
        // Taking the whole set by a swap keeps the lock short for the polling threads. The signals
        // below go out without the lock, so a slot that leads back to noteStateChanged() does not
        // block on it.
        changed.swap(m_changedSet);
        m_stateScheduled = false;
    }
    if (changed.isEmpty())
        return;
    // Rows per parent, announced as contiguous ranges. A parent with many changed
    // children is walked once rather than asked for each child's row.
    QHash<ServerItem *, QList<ServerItem *>> perParent;
    for (ServerItem *item : std::as_const(changed)) {
        if (item != m_top && item->parentItem())
            perParent[item->parentItem()].append(item);
    }
    // The roles of this model that follow the poll state: the name with its error mark, and the
    // highlight colour.
    const QList<int> roles{Qt::DisplayRole, Qt::BackgroundRole};
    for (auto it = perParent.cbegin(); it != perParent.cend(); ++it) {
        ServerItem *parentItem = it.key();
        const QList<ServerItem *> &items = it.value();
        std::vector<int> rows;
        rows.reserve(items.size());
        // For a few items each row is looked up and then sorted, since the set has no order. The
        // walk in the other branch yields ascending rows by itself; the merging below needs them
        // ascending.
        if (items.size() <= 8) {
            for (ServerItem *item : items)
                rows.push_back(item->row());
            std::sort(rows.begin(), rows.end());
        } else {
            const QList<ServerItem *> &children = parentItem->children();
            for (int row = 0; row < children.size(); ++row) {
                if (changed.contains(children.at(row)))
                    rows.push_back(row);
            }
        }
        const QModelIndex parentIndex = item_index(parentItem);
        std::size_t first = 0;
        // Neighbouring rows are merged into one signal: rows 2, 3, 4 and 7 give the ranges 2 to 4
        // and 7 to 7.
        while (first < rows.size()) {
            std::size_t last = first;
            while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1)
                ++last;
            emit dataChanged(index(rows[first], 0, parentIndex), index(rows[last], 0, parentIndex), roles);
            first = last + 1;
        }
    }
}
