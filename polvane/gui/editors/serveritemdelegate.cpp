#include "serveritemdelegate.h"

#include "config/port.h"
#include "config/serveritem.h"
#include "modbus/portlink.h"
#include "models/servermodel.h"
#include "serveritemeditor.h"

namespace {

// The port page's checks open the serial line; no other configured port may hold it
// then. A port with no serial device holds no line, and while a test runs its port
// stays as it is.
void closeOtherPortsOfLine(const Port *shown)
{
    const QString line = shown->serialName();
    const ServerItem *root = shown->parentItem();
    if (line.isEmpty() || !root)
        return;
    for (ServerItem *item : root->children()) {
        auto *port = qobject_cast<Port *>(item);
        if (port && port != shown && port->portType() == Port::ModbusRtu && port->serialName() == line)
            PortLink::of(port).close();
    }
}

} // namespace

void ServerItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *frame = qobject_cast<ServerItemEditor *>(editor);
    if (!frame)
        return;
    auto *item = index.data(ServerModel::ItemRole).value<ServerItem *>();
    if (!item)
        return;
    frame->followModel(index.model());
    frame->showItem(item);
    if (auto *port = qobject_cast<Port *>(item); port && !frame->isBusy())
        closeOtherPortsOfLine(port);
}

void ServerItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (!qobject_cast<ServerItemEditor *>(editor))
        return;
    const QVariant item = index.data(ServerModel::ItemRole);
    if (item.isValid() && item.value<ServerItem *>())
        model->setData(index, item, ServerModel::ItemRole);
}
