/*
 * Keeps the settings of one Modbus port, converts them to and from the QVariantMap form of the
 * configuration, and holds the pointer to the link that does the communication. load() and save()
 * use the same keys, and devices are nested maps that the child items read and write themselves.
 * Changes of the serial name and of the time-outs are passed on to the link; the other setters
 * only store. The link is absent until installLink() is called, so each use tests for null. The
 * link pointer, time-outs and late-reply figures are atomic because several threads use them,
 * while the names and the parity are plain members.
 */
#include "port.h"
#include "configvalue.h"
#include "device.h"
#include "tag.h"

using namespace polvane::config;

// The name pattern has to be in place before giveAutomaticName() at the end. The time-outs are not
// set here: they start from their member initializers, 150 and 35 ms.
Port::Port(ServerItem *parent)
    : ServerItem(parent)
{
    setNamePattern(QStringLiteral("Port%1"));
    setPortType(ModbusRtu);
    setPollingPeriod(1000);
    setPriority(10);
    setBaudrate(115200);
    setParity(QLatin1Char('N'));
    setStopbits(1);
    setDatabits(8);
    setIpAddress(QStringLiteral("192.168.1.5:502"));
    giveAutomaticName();
}

// The pointer is cleared before the deletion starts, so link() already gives nullptr while the
// link's destructor runs.
Port::~Port()
{
    // The link closes its connection as it ends.
    delete m_link.exchange(nullptr, std::memory_order_acq_rel);
}

// Two threads may each make a link at first use. The exchange lets one win; the loser's link is
// deleted with its unique_ptr, and `expected` then holds the winner, which both callers get. A
// caller must go on with the returned pointer, not with the one it passed in.
Port::Link *Port::installLink(std::unique_ptr<Link> link)
{
    Link *expected = nullptr;
    if (m_link.compare_exchange_strong(expected, link.get(), std::memory_order_acq_rel))
        return link.release();
    return expected;
}

bool Port::isOpen() const
{
    const Link *l = link();
    return l && l->isOpen();
}

// The stored value is what an open connection has: the setters hand it over at once and
// the link does on connecting. Reading it never touches the connection, which a worker
// thread may be closing at the same moment.
int Port::responseTimeout() const
{
    return m_responseTimeout.load();
}

void Port::setResponseTimeout(int ms)
{
    // Stored before the link is told, so that the link finds the new value when it reads the
    // time-out back.
    m_responseTimeout.store(ms, std::memory_order_relaxed);
    if (Link *l = link())
        l->timeoutsChanged();
}

int Port::byteTimeout() const
{
    return m_byteTimeout.load();
}

void Port::setByteTimeout(int ms)
{
    m_byteTimeout.store(ms, std::memory_order_relaxed);
    if (Link *l = link())
        l->timeoutsChanged();
}

void Port::noteLateReply(int latenessMs)
{
    m_lateReplies.fetch_add(1, std::memory_order_relaxed);
    int largest = m_largestLateness.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends as soon as another thread has stored a
    // greater value. With 40 stored and 60 reported, a concurrent 80 makes the exchange fail and
    // stays in place.
    while (latenessMs > largest
           && !m_largestLateness.compare_exchange_weak(largest, latenessMs, std::memory_order_relaxed)) {
    }
}

QList<Tag *> Port::tags() const
{
    QList<Tag *> result;
    for (ServerItem *device : children())
        result += device->tags();
    return result;
}

QList<Tag *> Port::activeTags() const
{
    QList<Tag *> result;
    for (ServerItem *device : children())
        result += device->activeTags();
    return result;
}

QString Port::path() const
{
    return name();
}

// Returns true in all cases. Devices already under the port are not removed here; those in
// `object` are added to them.
bool Port::load(const QVariantMap &object)
{
    // An object without a name (a template, a pasted item) keeps the item's name.
    const QString newName = toText(object.value(QStringLiteral("name")));
    if (!newName.isEmpty())
        setName(newName);
    setEnabled(toBool(object.value(QStringLiteral("enabled"))), false);
    setPriority(toInt(object.value(QStringLiteral("priority"))));
    setPollingPeriod(toInt(object.value(QStringLiteral("polling_period"))));
    setPortType(portTypeFromName(toText(object.value(QStringLiteral("port_type")))));
    // An unknown type name has already become RTU by now, so the name in force is passed along
    // with the loaded object.
    warnUnknownName(path(), object, QStringLiteral("port_type"), portTypeName(portType()));
    setIpAddress(toText(object.value(QStringLiteral("ip_address"))));
    setSerialName(toText(object.value(QStringLiteral("serial_name"))));
    setBaudrate(toInt(object.value(QStringLiteral("baudrate"))));
    setParity(toChar(object.value(QStringLiteral("parity"))));
    setStopbits(toInt(object.value(QStringLiteral("stopbits"))));
    setDatabits(toInt(object.value(QStringLiteral("databits"))));
    setResponseTimeout(toInt(object.value(QStringLiteral("response_timeout"))));
    setByteTimeout(toInt(object.value(QStringLiteral("byte_timeout"))));

    const QVariantList devices = toList(object.value(QStringLiteral("devices")));
    for (const QVariant &element : devices) {
        const QVariantMap deviceObject = toMap(element);
        ServerItem *device = addChild(toText(deviceObject.value(QStringLiteral("name"))), -1);
        // A device that could not be added is skipped, and the remaining ones are still loaded.
        if (device)
            device->load(deviceObject);
    }
    return true;
}

QVariantMap Port::save() const
{
    QVariantList devices;
    devices.reserve(childCount());
    for (ServerItem *device : children())
        devices.append(device->save());
    QVariantMap object = saveAttributes();
    object.insert(QStringLiteral("devices"), devices);
    return object;
}

QVariantMap Port::saveAttributes() const
{
    QVariantMap object;
    object.insert(QStringLiteral("name"), name());
    object.insert(QStringLiteral("enabled"), isEnabled());
    object.insert(QStringLiteral("priority"), priority());
    object.insert(QStringLiteral("polling_period"), pollingPeriod());
    object.insert(QStringLiteral("port_type"), portTypeName(portType()));
    object.insert(QStringLiteral("ip_address"), ipAddress());
    object.insert(QStringLiteral("serial_name"), serialName());
    object.insert(QStringLiteral("baudrate"), baudrate());
    // Saved as the character's number, 'N' as 78, so load() has to accept a number for this key.
    object.insert(QStringLiteral("parity"), static_cast<int>(parity().unicode()));
    object.insert(QStringLiteral("databits"), databits());
    object.insert(QStringLiteral("stopbits"), stopbits());
    object.insert(QStringLiteral("response_timeout"), responseTimeout());
    object.insert(QStringLiteral("byte_timeout"), byteTimeout());
    return object;
}

ServerItem *Port::createChild()
{
    auto *device = new Device(this);
    adoptChild(device);
    return device;
}

QString Port::portTypeName(int type)
{
    switch (type) {
    case ModbusRtu:
        return QStringLiteral("MODBUS_RTU");
    case ModbusTcp:
        return QStringLiteral("MODBUS_TCP");
    default:
        return QString();
    }
}

// Not a full inverse of portTypeName(): the empty name given for an unknown type comes back as
// ModbusRtu.
int Port::portTypeFromName(const QString &name)
{
    return name == QLatin1String("MODBUS_TCP") ? ModbusTcp : ModbusRtu;
}

int Port::portType() const
{
    return intAttribute(AttrPortType);
}

void Port::setPortType(int type)
{
    setIntAttribute(AttrPortType, type);
}

QString Port::serialName() const
{
    return m_serialName;
}

void Port::setSerialName(const QString &name)
{
    // Setting the same name again must not make an open link move to another line.
    if (name == serialName())
        return;
    setTextAttribute(AttrSerialName, m_serialName, name);
    if (Link *l = link())
        l->serialNameChanged();
}

int Port::baudrate() const
{
    return intAttribute(AttrBaudrate);
}

void Port::setBaudrate(int baudrate)
{
    setIntAttribute(AttrBaudrate, baudrate);
}

QChar Port::parity() const
{
    return m_parity;
}

void Port::setParity(QChar parity)
{
    m_parity = parity;
    markAttribute(AttrParity, true);
}

// An invalid value leaves a null character and clears the attribute's mark, whereas setParity()
// always sets the mark.
void Port::setParityProperty(const QVariant &value)
{
    m_parity = value.toChar();
    markAttribute(AttrParity, value.isValid());
}

int Port::stopbits() const
{
    return intAttribute(AttrStopbits);
}

void Port::setStopbits(int stopbits)
{
    setIntAttribute(AttrStopbits, stopbits);
}

int Port::databits() const
{
    return intAttribute(AttrDatabits);
}

void Port::setDatabits(int databits)
{
    setIntAttribute(AttrDatabits, databits);
}

QString Port::ipAddress() const
{
    return m_ipAddress;
}

// The link is not told, so an open connection keeps the address it was made with.
void Port::setIpAddress(const QString &address)
{
    setTextAttribute(AttrIpAddress, m_ipAddress, address);
}

Device *Port::deviceByAddress(int address) const
{
    for (ServerItem *item : children()) {
        // The cast is unchecked and relies on createChild() making nothing but devices.
        auto *device = static_cast<Device *>(item);
        if (device->address() == address)
            return device;
    }
    return nullptr;
}
