#pragma once

#include <QVariantMap>

#include <memory>

class Server;

// Where the configuration's item tree lives while the program runs. The runtime
// keeps a plain tree of its own; the window hands it the tree of its item model
// instead, so that every replacement is announced to the views. Called in the
// user-interface (main) thread, with the engine stopped.
class ConfigurationTree
{
public:
    virtual ~ConfigurationTree() = default;

    // The visible root "Objects"; the ports are its children. Never null.
    virtual Server *root() const = 0;
    // Removes every port.
    virtual void clear() = 0;
    // Replaces the ports with those of a tree read by a configuration section
    // (its root's children are taken). False, with the tree left as it was, for a
    // null tree or one without ports.
    virtual bool load(std::unique_ptr<Server> tree) = 0;
    // Replaces the ports with those of the "srv" object of a configuration. False,
    // with the tree left as it was, when it names no ports.
    virtual bool load(const QVariantMap &srv) = 0;
};
