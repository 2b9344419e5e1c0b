#pragma once

#include "serveritem.h"

#include <QStringList>

class Port;

// The root of the configuration tree, named "Server". Its children are the ports;
// the "ports" list of the configuration file is read and written by
// loadServer()/saveServer(), so the root itself loads and saves nothing.
class Server : public ServerItem
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Server)

public:
    explicit Server(ServerItem *parent = nullptr);
    ~Server() override;

    QList<Tag *> tags() const override;
    QList<Tag *> activeTags() const override;
    QString path() const override;
    bool load(const QVariantMap &object) override;
    QVariantMap save() const override;
    int type() const override { return ServerKind; }
    ServerItem *createChild() override;

    QList<Port *> ports() const;
    int portCount() const;
    int deviceCount() const;
    int tagCount() const;
    // "serial_name" of every serial (RTU) port, in port order.
    QStringList serialPortNames() const;
};
