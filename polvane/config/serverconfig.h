#pragma once

// The item tree as the "srv" object of a configuration file: {"ports": [...]}.
// The tree model calls these to rebuild its tree from a file and to write it.

#include <QVariantMap>

class Server;

// Rebuilds the tree below root from the "srv" object: removes the root's ports
// and adds one port per named element of "ports", in order (elements without a
// name are skipped with all they contain). When "ports" is not a list or is
// empty, logs "ServerModel::load() : Invalid or empty configuration" at info
// level, leaves the tree as it was and returns false.
bool loadServer(Server *root, const QVariantMap &srv);

// The "srv" object of the tree below root.
QVariantMap saveServer(const Server *root);
