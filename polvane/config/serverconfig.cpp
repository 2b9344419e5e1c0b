#include "serverconfig.h"
#include "configvalue.h"
#include "server.h"

#include "frame/debuglog.h"

using namespace polvane::config;

bool loadServer(Server *root, const QVariantMap &srv)
{
    if (!root)
        return false;
    const QVariantList ports = toList(srv.value(QStringLiteral("ports")));
    if (ports.isEmpty()) {
        PV_INFO(QStringLiteral("ServerModel::load() : Invalid or empty configuration"));
        return false;
    }
    root->removeAllChildren();
    for (const QVariant &element : ports) {
        const QVariantMap portObject = toMap(element);
        ServerItem *port = root->addChild(toText(portObject.value(QStringLiteral("name"))), -1);
        if (port)
            port->load(portObject);
    }
    return true;
}

QVariantMap saveServer(const Server *root)
{
    QVariantList ports;
    if (root) {
        ports.reserve(root->childCount());
        for (ServerItem *port : root->children())
            ports.append(port->save());
    }
    QVariantMap srv;
    srv.insert(QStringLiteral("ports"), ports);
    return srv;
}
