/*
 * Answers for the whole tree by asking each port in child order and joining or adding up the
 * replies; nothing is cached, so a call walks the children again and sees the tree as it stands.
 */
#include "server.h"
#include "port.h"
#include "tag.h"

Server::Server(ServerItem *parent)
    : ServerItem(parent)
{
    setName(QStringLiteral("Server"));
}

Server::~Server() = default;

QList<Tag *> Server::tags() const
{
    QList<Tag *> result;
    for (ServerItem *port : children())
        result += port->tags();
    return result;
}

QList<Tag *> Server::activeTags() const
{
    QList<Tag *> result;
    for (ServerItem *port : children())
        result += port->activeTags();
    return result;
}

QString Server::path() const
{
    return name();
}

bool Server::load(const QVariantMap &)
{
    return true;
}

QVariantMap Server::save() const
{
    return QVariantMap();
}

ServerItem *Server::createChild()
{
    // The new port's change signal is relayed from here on, but the port is not yet among the
    // children: addChild() or insertChildren() lists it after this returns.
    auto *port = new Port(this);
    adoptChild(port);
    return port;
}

QList<Port *> Server::ports() const
{
    QList<Port *> result;
    result.reserve(childCount());
    // The cast relies on createChild() making nothing but ports.
    for (ServerItem *item : children())
        result.append(static_cast<Port *>(item));
    return result;
}

int Server::portCount() const
{
    return childCount();
}

int Server::deviceCount() const
{
    int count = 0;
    for (ServerItem *port : children())
        count += port->childCount();
    return count;
}

int Server::tagCount() const
{
    return static_cast<int>(tags().size());
}

QStringList Server::serialPortNames() const
{
    QStringList names;
    for (Port *port : ports()) {
        if (port->portType() == Port::ModbusRtu)
            names.append(port->serialName());
    }
    return names;
}
