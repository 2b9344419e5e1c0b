#pragma once

// The item tree as the "srv" object of a configuration file: {"ports": [...]}.
// The tree model calls these to rebuild its tree from a file and to write it.

#include "frame/appsettings.h"

#include <QVariantMap>

#include <memory>

class Server;

namespace jsontext {
class Cursor;
class StreamWriter;
} // namespace jsontext

// Rebuilds the tree below root from the "srv" object: removes the root's ports
// and adds one port per named element of "ports", in order (elements without a
// name are skipped with all they contain). When "ports" is not a list or is
// empty, logs "ServerModel::load() : Invalid or empty configuration" at info
// level, leaves the tree as it was and returns false.
bool loadServer(Server *root, const QVariantMap &srv);

// The "srv" object of the tree below root.
QVariantMap saveServer(const Server *root);

// The same two straight from and into the text of a file, for large trees: no
// variant tree is built, and a file's text goes through in pieces.
//
// readServer() reads the "srv" value at the cursor into root, which has no
// ports yet, and builds what loadServer() builds from that value read as a
// variant; a value without ports leaves root without them. It takes the value
// as the program writes it: an object whose "ports" is a list of port objects,
// each with a list of device objects in "devices", each with a list of tag
// objects in "tags" that have no other members than a tag's. For any other
// value (and any text read() refuses) the result is false, the cursor has
// failed, and what was built below root is to be thrown away: the caller then
// reads the value as a variant.
bool readServer(Server *root, jsontext::Cursor &cursor);
// Writes saveServer(root) as the writer's next value.
void writeServer(const Server *root, jsontext::StreamWriter &writer);

// The item tree as the configuration file's tree section: written from the live
// tree, read into a tree of its own (the live tree stays until the whole file
// was read), which the owner of the live tree then takes.
class ServerSection : public AppSettings::TreeSection
{
public:
    explicit ServerSection(const Server *live);
    ~ServerSection() override;

    // The new tree's name counters start where the live tree's stand, so that it
    // names items as a load into the live tree would.
    bool read(jsontext::Cursor &cursor) override;
    void write(jsontext::StreamWriter &writer) const override;
    // The tree read last, or null.
    std::unique_ptr<Server> takeRead();

private:
    const Server *m_live = nullptr;
    std::unique_ptr<Server> m_read;
};
