/*
 * Turns the item tree into its configuration object and back by two routes, one through a variant
 * tree and one straight on the text. On the text route TreeReader gathers one port at a time in
 * records and then creates its items through addChild(), while writing goes depth first from port
 * to device to tag. ServerSection joins that route to the settings file: read() builds a separate
 * tree, which takeRead() hands over afterwards.
 */
#include "serverconfig.h"
#include "configvalue.h"
#include "device.h"
#include "port.h"
#include "server.h"
#include "tag.h"

#include "frame/debuglog.h"
#include "frame/jsontext.h"

#include <deque>
#include <vector>

using namespace polvane::config;

namespace {

const QString &portsKey()
{
    static const QString key = QStringLiteral("ports");
    return key;
}

const QString &devicesKey()
{
    static const QString key = QStringLiteral("devices");
    return key;
}

const QString &tagsKey()
{
    static const QString key = QStringLiteral("tags");
    return key;
}

const QString &nameKey()
{
    static const QString key = QStringLiteral("name");
    return key;
}

// Reads the "srv" value port by port: a port's own members go into a small map,
// its devices' members too, and its tags into member records, which are used
// again for the next port. The port is built once its object ends, as
// loadServer() builds it (a port's name comes after its devices in a written
// file).
class TreeReader
{
public:
    TreeReader(jsontext::Cursor &cursor, Server *root)
        : m_cursor(cursor), m_root(root)
    {
    }

    bool server()
    {
        if (!m_cursor.beginObject())
            return false;
        // Members beside "ports" are read only to move the cursor past them and to catch repeated
        // keys; the map is then dropped.
        QVariantMap others;
        QString key;
        bool portsSeen = false;
        while (m_cursor.nextMember(&key)) {
            if (key == portsKey()) {
                if (portsSeen || !list(&TreeReader::port))
                    return refuse();
                portsSeen = true;
            } else if (!member(&others, key)) {
                return false;
            }
        }
        // nextMember() returns false at the object's end and after an error alike; failed() tells
        // the two apart.
        return !m_cursor.failed();
    }

private:
    struct DeviceRecord
    {
        QVariantMap object;
        // Index into m_tags of the device's first tag. Devices with 3 and 2 tags give the records
        // (0, 3) and (3, 2).
        int firstTag = 0;
        int tagCount = 0;
    };

    bool refuse()
    {
        m_cursor.fail();
        return false;
    }

    using Element = bool (TreeReader::*)();

    // A list whose elements `element` reads.
    bool list(Element element)
    {
        if (!m_cursor.beginArray())
            return false;
        while (m_cursor.nextElement()) {
            if (!(this->*element)())
                return false;
        }
        return !m_cursor.failed();
    }

    // A member into an object map; a key the map has already is refused, as
    // read() refuses it.
    bool member(QVariantMap *object, const QString &key)
    {
        // insert() overwrites on a repeated key, so an unchanged size gives the duplicate away.
        // The hint at the end suits keys arriving in ascending order, as writeObject() writes
        // them.
        const qsizetype before = object->size();
        const auto slot = object->insert(object->cend(), key, QVariant());
        if (object->size() == before)
            return refuse();
        return m_cursor.value(&slot.value());
    }

    // The members of an object but one, `childrenKey`, whose list `children` reads.
    bool object(QVariantMap *object, const QString &childrenKey, Element children)
    {
        if (!m_cursor.beginObject())
            return false;
        QString key;
        bool childrenSeen = false;
        while (m_cursor.nextMember(&key)) {
            if (key == childrenKey) {
                if (childrenSeen || !list(children))
                    return refuse();
                childrenSeen = true;
            } else if (!member(object, key)) {
                return false;
            }
        }
        return !m_cursor.failed();
    }

    bool port()
    {
        QVariantMap portObject;
        // Only the count goes back to zero: m_tags keeps its records, and tag() fills them again
        // from index 0.
        m_devices.clear();
        m_tagCount = 0;
        if (!object(&portObject, devicesKey(), &TreeReader::device))
            return false;
        ServerItem *port = m_root->addChild(toText(portObject.value(nameKey())), -1);
        // A port without a name has been read to its end by now, so the cursor stands right for
        // the next one.
        if (!port)
            return true;
        port->load(portObject);
        for (const DeviceRecord &record : m_devices) {
            ServerItem *device = port->addChild(toText(record.object.value(nameKey())), -1);
            if (!device)
                continue;
            // These pointers go into m_tags, whose records the next port overwrites, so they must
            // not be kept beyond this port.
            m_tagList.clear();
            for (int i = 0; i < record.tagCount; ++i)
                m_tagList.push_back(&m_tags[size_t(record.firstTag + i)]);
            static_cast<Device *>(device)->load(record.object, m_tagList.data(), record.tagCount);
        }
        return true;
    }

    bool device()
    {
        DeviceRecord record;
        record.firstTag = m_tagCount;
        if (!object(&record.object, tagsKey(), &TreeReader::tag))
            return false;
        record.tagCount = m_tagCount - record.firstTag;
        m_devices.push_back(std::move(record));
        return true;
    }

    bool tag()
    {
        // Records are used again from port to port; a deque never moves them.
        if (m_tagCount == int(m_tags.size()))
            m_tags.emplace_back();
        Tag::Members &members = m_tags[size_t(m_tagCount++)];
        // A value left from an earlier port would make the isValid() test below take a member's
        // first occurrence for a repeat.
        for (QVariant &value : members.values)
            value = QVariant();
        if (!m_cursor.beginObject())
            return false;
        QString key;
        // Guess at the next member's place: after place 2 it is 3, and the key expected there is
        // offered to the cursor. After the last place next equals Count, and the remainder brings
        // it back to 0, a valid place.
        int next = 0;
        while (m_cursor.nextMember(&key, Tag::memberKey(next % Tag::Members::Count))) {
            // Members a tag does not have, and repeated ones, are the variant reader's.
            const int place = Tag::memberPlace(key, next);
            if (place < 0 || members.values[size_t(place)].isValid())
                return refuse();
            if (!m_cursor.value(&members.values[size_t(place)]))
                return false;
            next = place + 1;
        }
        return !m_cursor.failed();
    }

    jsontext::Cursor &m_cursor;
    Server *const m_root;
    std::vector<DeviceRecord> m_devices;
    std::deque<Tag::Members> m_tags;
    std::vector<const Tag::Members *> m_tagList;
    int m_tagCount = 0;
};

// Writes an object's members in key order, the children's list in its place.
template <typename WriteChildren>
void writeObject(jsontext::StreamWriter &writer, const QVariantMap &attributes, const QString &childrenKey,
                 WriteChildren writeChildren)
{
    // Map keys come in ascending order, so the list goes before the first key greater than
    // childrenKey: "devices" lands before "name", "tags" after it. The attributes must not hold
    // childrenKey themselves, or the object would carry that key twice.
    writer.beginObject();
    bool childrenWritten = false;
    const auto children = [&] {
        writer.key(childrenKey);
        writer.beginArray();
        writeChildren();
        writer.endArray();
        childrenWritten = true;
    };
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (!childrenWritten && childrenKey < it.key())
            children();
        writer.key(it.key());
        writer.value(it.value());
    }
    if (!childrenWritten)
        children();
    writer.endObject();
}

void writeTag(jsontext::StreamWriter &writer, const Tag *tag, Tag::Members *members)
{
    tag->saveMembers(members);
    writer.beginObject();
    // Place order is the order tag() guesses, so its guesses hold when this text is read back.
    for (int place = 0; place < Tag::Members::Count; ++place) {
        writer.key(Tag::memberKey(place));
        writer.value(members->values[size_t(place)]);
    }
    writer.endObject();
}

} // namespace

bool loadServer(Server *root, const QVariantMap &srv)
{
    if (!root)
        return false;
    const QVariantList ports = toList(srv.value(portsKey()));
    if (ports.isEmpty()) {
        PV_INFO(QStringLiteral("ServerModel::load() : Invalid or empty configuration"));
        return false;
    }
    // Removing the ports leaves the root's name counters as they stand, so automatic names go on
    // counting from there.
    root->removeAllChildren();
    for (const QVariant &element : ports) {
        const QVariantMap portObject = toMap(element);
        ServerItem *port = root->addChild(toText(portObject.value(nameKey())), -1);
        if (port)
            port->load(portObject);
    }
    return true;
}

QVariantMap saveServer(const Server *root)
{
    // A null root gives an object with an empty "ports" list, and writeServer() writes the same.
    QVariantList ports;
    if (root) {
        ports.reserve(root->childCount());
        for (ServerItem *port : root->children())
            ports.append(port->save());
    }
    QVariantMap srv;
    srv.insert(portsKey(), ports);
    return srv;
}

bool readServer(Server *root, jsontext::Cursor &cursor)
{
    // Ports already there would stay beside the new ones and could hold names the file's ports
    // need.
    if (!root || root->childCount() != 0) {
        cursor.fail();
        return false;
    }
    return TreeReader(cursor, root).server();
}

void writeServer(const Server *root, jsontext::StreamWriter &writer)
{
    Tag::Members members;
    writer.beginObject();
    writer.key(portsKey());
    writer.beginArray();
    for (const ServerItem *port : root ? root->children() : QList<ServerItem *>()) {
        writeObject(writer, static_cast<const Port *>(port)->saveAttributes(), devicesKey(), [&] {
            for (const ServerItem *device : port->children()) {
                writeObject(writer, static_cast<const Device *>(device)->saveAttributes(), tagsKey(), [&] {
                    for (const ServerItem *tag : device->children())
                        writeTag(writer, static_cast<const Tag *>(tag), &members);
                });
            }
        });
    }
    writer.endArray();
    writer.endObject();
}

ServerSection::ServerSection(const Server *live)
    : m_live(live)
{
}

ServerSection::~ServerSection() = default;

bool ServerSection::read(jsontext::Cursor &cursor)
{
    auto tree = std::make_unique<Server>();
    // This has to come before reading, because addChild() draws numbers from the counters as items
    // are created.
    if (m_live)
        tree->copyNameCounters(*m_live);
    if (!readServer(tree.get(), cursor)) {
        // Drops the tree of an earlier read, so that takeRead() cannot hand it out as the result
        // of this one.
        m_read.reset();
        return false;
    }
    m_read = std::move(tree);
    return true;
}

void ServerSection::write(jsontext::StreamWriter &writer) const
{
    writeServer(m_live, writer);
}

std::unique_ptr<Server> ServerSection::takeRead()
{
    // The move leaves m_read null, so a second call returns null until read() succeeds again.
    return std::move(m_read);
}
