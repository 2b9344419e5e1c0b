/*
 * Turns the members of a tag's configuration object into typed settings and back, and keeps what
 * the tag gathers at run time: value, time stamp, raw data, state and message lines. Both load()
 * forms first sort the members into an array by place, and loadFound() then applies them through
 * the setters; saving fills the same places in reverse. Value, time stamp and raw data share
 * m_valueLock, while the refusal text, message lines and cached label use the item lock. Where a
 * signal goes with a stored value or state, it is emitted after the locks are released. The value
 * sink and block source belong to the calling thread, the logging mode to the whole process.
 */
#include "tag.h"
#include "configvalue.h"
#include "device.h"

#include <QDateTime>
#include <QMetaMethod>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

using namespace polvane::config;

namespace {

// One row of the type tables; a row's index is the type number, so rows must stay in the order of
// the type enumerations.
struct TypeEntry
{
    const char *name;
    // Filled in deviceTypes only; serverTypes carries 0 here and gives variantType instead.
    int bytes;
    int variantType;
};

// Indexed by the device type and server type numbers, which share their names
// but for the first entry.
constexpr TypeEntry deviceTypes[] = {
    {"bit", 1, 0}, {"int16", 2, 0}, {"uint16", 2, 0}, {"int32", 4, 0},
    {"uint32", 4, 0}, {"float32", 4, 0}, {"float64", 8, 0},
};
// The names repeat those in serverTypeName(). Loading searches this table and saving uses the
// other, so a name changed in one place alone would no longer load back as the same type.
constexpr TypeEntry serverTypes[] = {
    {"bool", 0, Tag::VtBool}, {"int16", 0, Tag::VtI2}, {"uint16", 0, Tag::VtUi2},
    {"int32", 0, Tag::VtI4}, {"uint32", 0, Tag::VtUi4}, {"float32", 0, Tag::VtR4},
    {"float64", 0, Tag::VtR8},
};
// Indexed by the access number, in the same order as the texts in accessName().
constexpr const char *accessNames[] = {"ReadOnly", "WriteOnly", "ReadWrite"};
// Bound of the range checks before the type tables and name arrays are indexed; it must equal the
// length of each of them.
constexpr int typeCount = 7;

// The comparison is exact and case-sensitive: "int16" gives 1, "Int16" gives -1. The callers
// replace -1 with their own default.
template <std::size_t N>
int indexOfName(const TypeEntry (&table)[N], const QString &name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(table[i].name))
            return static_cast<int>(i);
    }
    return -1;
}

QString invalidName()
{
    return QStringLiteral("Invalid");
}

// Value 0 to 15 of one hexadecimal digit in either case, -1 for any other character. Only the
// ASCII ranges count, so digits of other scripts are refused.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Hexadecimal digits of text[from, to) as a number; false when empty, not all
// digits, or too large.
bool parseHex(const QString &text, qsizetype from, qsizetype to, quint32 *result)
{
    if (from >= to)
        return false;
    quint64 value = 0;
    for (qsizetype i = from; i < to; ++i) {
        const int digit = hexDigit(text.at(i));
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<quint64>(digit);
        // Checked after each digit, so value stays below 2^32 before the next multiplication and
        // the 64-bit sum cannot wrap, however long the text is. "FFFFFFFF" passes; "100000000" is
        // refused at its ninth digit.
        if (value > 0xFFFFFFFFull)
            return false;
    }
    *result = static_cast<quint32>(value);
    return true;
}

// The number of an address text; false when the text is no address form.
bool addressNumber(const QString &text, quint32 *result)
{
    // Three forms are tried in turn: "0x1F" and "1Fh" both give 31, and "31" is read as decimal. A
    // form that fails falls through to the next, and result is written only on success. Bare
    // hexadecimal digits such as "1F" match none of them.
    const qsizetype n = text.size();
    if (n > 2 && text.at(0) == QLatin1Char('0')
        && (text.at(1) == QLatin1Char('x') || text.at(1) == QLatin1Char('X'))) {
        if (parseHex(text, 2, n, result))
            return true;
    }
    if (n > 1 && (text.at(n - 1) == QLatin1Char('h') || text.at(n - 1) == QLatin1Char('H'))) {
        if (parseHex(text, 0, n - 1, result))
            return true;
    }
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 10);
    if (ok)
        *result = value;
    return ok;
}

} // namespace

// A new tag starts with its parent's priority and polling period. They are copied once, so a later
// change at the parent does not reach tags that already exist.
Tag::Tag(ServerItem *parent)
    : ServerItem(parent)
{
    setNamePattern(QStringLiteral("Tag%1"));
    if (parent) {
        setPriority(parent->priority());
        setPeriod(parent->pollingPeriod());
    }
    setByteOrder(QStringLiteral("0123"));
    // Direct: appending is guarded by the item lock, so a line emitted by a worker
    // thread is stored at once instead of costing the user-interface thread an event.
    // Connected by method index: every tag of a loaded tree makes this connection,
    // and the index form needs no slot object of its own.
    static const int signalIndex = QMetaMethod::fromSignal(&Tag::modbusMessage).methodIndex();
    // The slot is looked up by its signature text, so renaming it or changing its parameter is not
    // noticed by the compiler; the index would become -1, which the assertion below catches in
    // debug builds.
    static const int slotIndex = staticMetaObject.indexOfSlot("appendModbusMessage(QString)");
    Q_ASSERT(signalIndex >= 0 && slotIndex >= 0);
    QMetaObject::connect(this, signalIndex, this, slotIndex, Qt::DirectConnection);
    // Must follow setNamePattern(), because the name is made from the pattern.
    giveAutomaticName();
}

Tag::~Tag() = default;

QList<Tag *> Tag::tags() const
{
    return {const_cast<Tag *>(this)};
}

QList<Tag *> Tag::activeTags() const
{
    if (isEnabled())
        return {const_cast<Tag *>(this)};
    return {};
}

// Built by recursion up the parents at each call, so the cost grows with depth and name length;
// label() keeps a cached form. A tag without a parent gives its bare name.
QString Tag::path() const
{
    const ServerItem *parent = parentItem();
    return parent ? parent->path() + QLatin1Char('/') + name() : name();
}

namespace {

// The members of a tag object, in the ascending order of the object's keys.
enum TagKey { KeyAccess, KeyAddress, KeyByteOrder, KeyByteOrderEnabled, KeyComment, KeyDeviceType,
              // KeyBitFrom and KeyBitTo stand between KeyEnabled and KeyName because their key
              // texts begin with "extract". A new member has to go where its text sorts, here and
              // in memberKey() alike.
              KeyEnabled, KeyBitFrom, KeyBitTo, KeyName, KeyPollingPeriod, KeyPriority, KeyReadFunc,
              KeyRequestDelay, KeyServerType, KeyBitExtraction, KeyWriteFunc, TagKeyCount };
// Guards the count and the place of the name only; the order of the other places has to be kept by
// hand.
static_assert(TagKeyCount == Tag::Members::Count && KeyName == Tag::Members::NamePlace, "one place per member");

using Found = std::array<const QVariant *, TagKeyCount>;

// The object's value of every tag member (nullptr for an absent one), found in
// one walk: the object and the table are both in key order.
Found tagMembers(const QVariantMap &object)
{
    // The entries point into object, so the result is valid only as long as the map lives
    // unchanged.
    Found found{};
    int key = 0;
    for (auto it = object.cbegin(); it != object.cend() && key < TagKeyCount; ++it) {
        // A written tag has every member: the next key is usually the one.
        if (it.key() == Tag::memberKey(key)) {
            found[key++] = &it.value();
            continue;
        }
        int order = 0;
        // Skips the members that sort before the object's key, since they are absent. With the
        // keys "address", "foo" and "name", the first skips place 0 and fills place 1, "foo" moves
        // on to place 9 and stops there because it sorts before "name", and "name" then matches
        // place 9 directly.
        while (key < TagKeyCount && (order = it.key().compare(Tag::memberKey(key))) > 0)
            ++key;
        // An order other than 0 means the object's key is unknown to the tag; it is passed over
        // while the table's place stays for the next key.
        if (key < TagKeyCount && order == 0)
            found[key++] = &it.value();
    }
    return found;
}

const QVariant &member(const Found &found, TagKey key)
{
    // Shared invalid variant, so that the function can return a reference for an absent member
    // too; the converters then yield empty, 0 or false.
    static const QVariant absent;
    return found[key] ? *found[key] : absent;
}

} // namespace

// The texts are in ascending order, which both the walk in tagMembers() and the appending in
// save() rely on. The place is not checked: it must lie in 0..TagKeyCount-1.
const QString &Tag::memberKey(int place)
{
    static const QString keys[TagKeyCount] = {
        QStringLiteral("access"),           QStringLiteral("address"),
        QStringLiteral("byteorder"),        QStringLiteral("byteorder_enabled"),
        QStringLiteral("comment"),          QStringLiteral("device_type"),
        QStringLiteral("enabled"),          QStringLiteral("extract_bit_from"),
        QStringLiteral("extract_bit_to"),   QStringLiteral("name"),
        QStringLiteral("polling_period"),   QStringLiteral("priority"),
        QStringLiteral("read_func"),        QStringLiteral("request_delay"),
        QStringLiteral("server_type"),      QStringLiteral("use_bit_extraction"),
        QStringLiteral("write_func"),
    };
    return keys[place];
}

// A caller reading keys in their usual order can pass the expected place as hint and is spared the
// search. Any hint is allowed, as a wrong or out-of-range one merely leads to the full search; an
// unknown key gives -1.
int Tag::memberPlace(const QString &key, int hint)
{
    if (hint >= 0 && hint < TagKeyCount && key == memberKey(hint))
        return hint;
    for (int place = 0; place < TagKeyCount; ++place) {
        if (key == memberKey(place))
            return place;
    }
    return -1;
}

bool Tag::load(const QVariantMap &object)
{
    return loadFound(tagMembers(object));
}

// An invalid variant counts as an absent member, so it takes the default without a warning. The
// pointers collected here refer to members, which outlives the call to loadFound().
bool Tag::load(const Members &members)
{
    Found found{};
    for (int place = 0; place < TagKeyCount; ++place) {
        if (members.values[place].isValid())
            found[place] = &members.values[place];
    }
    return loadFound(found);
}

// Absent members are applied too, as empty, 0 or false, so loading over an existing tag leaves no
// old setting behind except the name, which an empty text keeps. Unknown type and access names
// fall back to defaults, and the result is true in each case.
bool Tag::loadFound(const Found &found)
{
    // Without propagation: enabling a tag while loading must not switch on a parent that is
    // configured as disabled.
    setEnabled(toBool(member(found, KeyEnabled)), false);
    // Usually the name the loader gave the tag already: nothing to look up then.
    const QString newName = toText(member(found, KeyName));
    if (!newName.isEmpty() && newName != name())
        setName(newName);
    setAddressText(toText(member(found, KeyAddress)));
    setPriority(toInt(member(found, KeyPriority)));
    setPeriod(toInt(member(found, KeyPollingPeriod)));
    const QString serverType = toText(member(found, KeyServerType));
    setServerType(serverTypeFromName(serverType));
    const QString deviceType = toText(member(found, KeyDeviceType));
    setDeviceType(deviceTypeFromName(deviceType));
    setByteOrder(toText(member(found, KeyByteOrder)));
    setByteOrderEnabled(toBool(member(found, KeyByteOrderEnabled)));
    const QString accessText = toText(member(found, KeyAccess));
    setAccess(accessFromName(accessText));
    setComment(toText(member(found, KeyComment)));
    setReadFunction(toInt(member(found, KeyReadFunc)));
    setWriteFunction(toInt(member(found, KeyWriteFunc)));
    setRequestDelay(toInt(member(found, KeyRequestDelay)));
    setUseBitExtraction(toBool(member(found, KeyBitExtraction)));
    setFirstBit(toInt(member(found, KeyBitFrom)));
    // Set after the first bit, so the last bit decides when the two contradict each other. With 16
    // bits, from 8 and to 5: setFirstBit(8) raises the last bit to 8 if it was lower, then
    // setLastBit(5) pulls the first down, leaving 5 to 5.
    setLastBit(toInt(member(found, KeyBitTo)));

    // The path is only made for a name that calls for a warning.
    if ((found[KeyServerType] && serverType != serverTypeName(m_serverType))
        || (found[KeyDeviceType] && deviceType != deviceTypeName(m_deviceType))
        || (found[KeyAccess] && accessText != accessName(m_access))) {
        const QString itemPath = path();
        warnUnknownName(itemPath, found[KeyServerType], memberKey(KeyServerType), serverTypeName(m_serverType));
        warnUnknownName(itemPath, found[KeyDeviceType], memberKey(KeyDeviceType), deviceTypeName(m_deviceType));
        warnUnknownName(itemPath, found[KeyAccess], memberKey(KeyAccess), accessName(m_access));
    }
    return true;
}

// Fills every place of members. Types and access are written as names; a number outside its range
// becomes "Invalid", which reads back as the default, int32 or ReadOnly. The tag's own period goes
// under "polling_period", where loadFound() expects it.
void Tag::saveMembers(Members *members) const
{
    auto &values = members->values;
    values[KeyAccess] = accessName(m_access);
    values[KeyAddress] = m_addressText;
    values[KeyByteOrder] = byteOrder();
    values[KeyByteOrderEnabled] = isByteOrderEnabled();
    values[KeyComment] = comment();
    values[KeyDeviceType] = deviceTypeName(m_deviceType);
    values[KeyEnabled] = isEnabled();
    values[KeyBitFrom] = m_firstBit;
    values[KeyBitTo] = m_lastBit;
    values[KeyName] = name();
    values[KeyPollingPeriod] = period();
    values[KeyPriority] = priority();
    values[KeyReadFunc] = readFunction();
    values[KeyRequestDelay] = m_requestDelay;
    values[KeyServerType] = serverTypeName(m_serverType);
    values[KeyBitExtraction] = m_bitExtraction;
    values[KeyWriteFunc] = writeFunction();
}

QVariantMap Tag::save() const
{
    Members members;
    saveMembers(&members);
    // Inserted in key order, each at the end: no search and no rebalancing walk.
    QVariantMap object;
    for (int place = 0; place < TagKeyCount; ++place)
        object.insert(object.cend(), memberKey(place), std::move(members.values[place]));
    return object;
}

// The kind is checked before the cast, so a tag without a parent, or below an item of another
// kind, yields nullptr and callers have to test for it.
Device *Tag::device() const
{
    ServerItem *parent = parentItem();
    return parent && parent->type() == DeviceKind ? static_cast<Device *>(parent) : nullptr;
}

QString Tag::deviceTypeName(int type)
{
    // Shared texts: every saved tag asks for its names.
    static const QString names[] = {QStringLiteral("bit"),     QStringLiteral("int16"),
                                    QStringLiteral("uint16"),  QStringLiteral("int32"),
                                    QStringLiteral("uint32"),  QStringLiteral("float32"),
                                    QStringLiteral("float64")};
    return type >= 0 && type < typeCount ? names[type] : invalidName();
}

// An unknown or empty name counts as int32; loadFound() notices the substitution by comparing the
// name of the result with the text it read.
int Tag::deviceTypeFromName(const QString &name)
{
    const int index = indexOfName(deviceTypes, name);
    return index >= 0 ? index : DeviceInt32;
}

// A bit counts as one byte; a number outside the table gives 0.
int Tag::deviceTypeBytes(int type)
{
    return type >= 0 && type < typeCount ? deviceTypes[type].bytes : 0;
}

QString Tag::serverTypeName(int type)
{
    static const QString names[] = {QStringLiteral("bool"),    QStringLiteral("int16"),
                                    QStringLiteral("uint16"),  QStringLiteral("int32"),
                                    QStringLiteral("uint32"),  QStringLiteral("float32"),
                                    QStringLiteral("float64")};
    return type >= 0 && type < typeCount ? names[type] : invalidName();
}

int Tag::serverTypeFromName(const QString &name)
{
    const int index = indexOfName(serverTypes, name);
    return index >= 0 ? index : ServerInt32;
}

// An unknown server type maps to VtNull instead of reading past the table.
int Tag::variantTypeOf(int serverType)
{
    return serverType >= 0 && serverType < typeCount ? serverTypes[serverType].variantType
                                                     : VtNull;
}

QString Tag::accessName(int access)
{
    static const QString names[] = {QStringLiteral("ReadOnly"), QStringLiteral("WriteOnly"),
                                    QStringLiteral("ReadWrite")};
    return access >= ReadOnly && access <= ReadWrite ? names[access] : invalidName();
}

// An unknown or empty name becomes ReadOnly, so a misspelt access never makes a tag writeable.
int Tag::accessFromName(const QString &name)
{
    for (int i = ReadOnly; i <= ReadWrite; ++i) {
        if (name == QLatin1String(accessNames[i]))
            return i;
    }
    return ReadOnly;
}

// Bit flags, so ReadWrite is the two rights combined. A number outside the enumeration counts as
// readable here, whereas accessAllowsRead() answers false for it.
int Tag::accessRightsOf(int access)
{
    switch (access) {
    case WriteOnly:
        return Writeable;
    case ReadWrite:
        return Readable | Writeable;
    default:
        return Readable;
    }
}

bool Tag::accessAllowsRead(int access)
{
    return access == ReadOnly || access == ReadWrite;
}

bool Tag::accessAllowsWrite(int access)
{
    return access == WriteOnly || access == ReadWrite;
}

// State numbers without a case of their own give QualityUncertain, so a new state code needs an
// entry here to be reported more exactly.
int Tag::qualityOfState(int state)
{
    switch (state) {
    case StateOk:
        return QualityGood;
    case StateModbusError:
        return QualityBad;
    case StateConfigError:
        return QualityConfigError;
    case StatePortError:
        return QualityNotConnected;
    case StateTimeout:
        return QualityCommFailure;
    default:
        return QualityUncertain;
    }
}

QString Tag::qualityName(int quality)
{
    switch (quality) {
    case QualityGood:
        return QStringLiteral("OPC_QUALITY_GOOD");
    case QualityBad:
        return QStringLiteral("OPC_QUALITY_BAD");
    case QualityConfigError:
        return QStringLiteral("OPC_QUALITY_CONFIG_ERROR");
    case QualityNotConnected:
        return QStringLiteral("OPC_QUALITY_NOT_CONNECTED");
    case QualityCommFailure:
        return QStringLiteral("OPC_QUALITY_COMM_FAILURE");
    case QualityUncertain:
        return QStringLiteral("OPC_QUALITY_UNCERTAIN");
    default:
        return QString();
    }
}

// 0 stands both for address 0 and for a text that is no address; parseAddress() tells the two
// apart. There is no 16-bit limit here: "0x10000" gives 65536.
quint32 Tag::addressFromText(const QString &text)
{
    quint32 value = 0;
    return addressNumber(text, &value) ? value : 0;
}

// Accepts 0 to 65535 and leaves address untouched on failure. "FFFFh" passes, "65536" does not.
bool Tag::parseAddress(const QString &text, quint32 *address)
{
    quint32 value = 0;
    if (!addressNumber(text, &value) || value > 0xFFFF)
        return false;
    *address = value;
    return true;
}

// A non-empty reason puts the tag into the configuration error state at once and holds it there,
// since storePollState() turns later successes into that error. An empty reason lifts the refusal
// but leaves the state as it is until the next one is stored.
void Tag::setClientRefusal(const QString &reason)
{
    {
        // The inner block ends this lock before setState() runs: that takes the same mutex, which
        // is not recursive, and would otherwise deadlock.
        const std::lock_guard<std::mutex> guard(itemLock());
        m_refusal = reason;
    }
    // Raised after the text is in place; the release store pairs with the acquire load in
    // clientRefusal(), so a reader that sees the flag finds the reason that goes with it.
    m_refused.store(!reason.isEmpty(), std::memory_order_release);
    if (!reason.isEmpty())
        setState(StateConfigError, QStringLiteral("Config error(%1)").arg(reason));
}

QString Tag::clientRefusal() const
{
    // The usual case, no refusal, is answered from the flag without taking the lock, which matters
    // because each successful poll asks.
    if (!m_refused.load(std::memory_order_acquire))
        return QString();
    const std::lock_guard<std::mutex> guard(itemLock());
    return m_refusal;
}

void Tag::setPollState(int code, const QString &text)
{
    storePollState(code, text);
    emit stateChanged();
}

// Only success is replaced by a standing refusal; real errors such as a timeout keep their own
// code and text. No signal is sent, so a caller can store the value as well before emitting
// stateChanged().
void Tag::storePollState(int code, const QString &text)
{
    if (code == StateOk) {
        const QString refusal = clientRefusal();
        if (!refusal.isEmpty()) {
            storeState(StateConfigError, QStringLiteral("Config error(%1)").arg(refusal));
            return;
        }
    }
    storeState(code, text);
}

QString Tag::invalidAddressText(const QString &text)
{
    return QStringLiteral("Config error(invalid address '%1')").arg(text);
}

int Tag::period() const
{
    return intAttribute(AttrPeriod);
}

void Tag::setPeriod(int ms)
{
    setIntAttribute(AttrPeriod, ms);
}

QString Tag::byteOrder() const
{
    return m_byteOrder;
}

void Tag::setByteOrder(const QString &order)
{
    setTextAttribute(AttrByteOrder, m_byteOrder, order);
}

bool Tag::isByteOrderEnabled() const
{
    return intAttribute(AttrByteOrderEnabled) != 0;
}

void Tag::setByteOrderEnabled(bool enabled)
{
    setIntAttribute(AttrByteOrderEnabled, enabled ? 1 : 0);
}

QString Tag::comment() const
{
    return m_comment;
}

void Tag::setComment(const QString &comment)
{
    setTextAttribute(AttrComment, m_comment, comment);
}

int Tag::readFunction() const
{
    return intAttribute(AttrReadFunc);
}

void Tag::setReadFunction(int function)
{
    setIntAttribute(AttrReadFunc, function);
}

int Tag::writeFunction() const
{
    return intAttribute(AttrWriteFunc);
}

void Tag::setWriteFunction(int function)
{
    setIntAttribute(AttrWriteFunc, function);
}

// Keeps first <= last by moving the other end along. With 16 bits, setFirstBit(20) stores 15 and
// raises a lower last bit to 15.
void Tag::setFirstBit(int bit)
{
    const int bits = bitCount();
    if (bit > bits - 1)
        bit = bits - 1;
    m_firstBit = bit;
    if (m_lastBit < bit)
        m_lastBit = bit;
}

// Counterpart of setFirstBit(): for a range of 8 to 12, setLastBit(5) also moves the first bit,
// giving 5 to 5.
void Tag::setLastBit(int bit)
{
    const int bits = bitCount();
    if (bit > bits)
        bit = bits;
    m_lastBit = bit;
    if (bit < m_firstBit)
        m_firstBit = bit;
}

QVariant Tag::value() const
{
    const std::shared_lock<std::shared_mutex> guard(m_valueLock);
    return m_value;
}

QDateTime Tag::timeStamp() const
{
    const std::shared_lock<std::shared_mutex> guard(m_valueLock);
    // 0 marks a tag that has not received a valid value yet and is returned as an invalid date,
    // not as the start of 1970.
    return m_timeStamp == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(m_timeStamp);
}

// An invalid value replaces the old one but keeps the time stamp, which thus tells when the last
// valid value came.
void Tag::setValue(const QVariant &value)
{
    QVariant copy = value;
    {
        const std::unique_lock<std::shared_mutex> guard(m_valueLock);
        // After the swap, copy holds the old value, which is destroyed outside the lock, so
        // freeing a large one does not hold up readers.
        m_value.swap(copy);
        if (value.isValid())
            m_timeStamp = QDateTime::currentMSecsSinceEpoch();
    }
    // Emitted after the block has released the lock: a directly connected slot that calls value()
    // would otherwise wait for the lock its own thread holds.
    emit valueChanged(value);
}

// Leaves the time stamp and raw data alone and sends no signal. The old value is freed after the
// unlock, because empty is declared before the guard and so is destroyed after it.
void Tag::clearValue()
{
    QVariant empty;
    const std::unique_lock<std::shared_mutex> guard(m_valueLock);
    m_value.swap(empty);
}

// The value is visible to readers before the write has been carried out. The time stamp stays, as
// nothing was received from the device, and valueChanged() is not emitted.
void Tag::setValueAndRequestWrite(const QVariant &value, const WriteCompletion &completion)
{
    QVariant copy = value;
    {
        const std::unique_lock<std::shared_mutex> guard(m_valueLock);
        m_value.swap(copy);
    }
    emit writeRequest(value, completion);
}

QByteArray Tag::rawData() const
{
    const std::shared_lock<std::shared_mutex> guard(m_valueLock);
    return m_rawData;
}

void Tag::setRawData(const QByteArray &data)
{
    QByteArray copy = data;
    const std::unique_lock<std::shared_mutex> guard(m_valueLock);
    m_rawData.swap(copy);
}

QStringList Tag::messageLines() const
{
    // An element-wise copy: sharing the list itself with the reader would let the
    // next append (in a worker thread) decide on the list's sharing from a relaxed
    // reference count, which is not a hand-over between threads.
    const std::lock_guard<std::mutex> guard(itemLock());
    QStringList copy;
    copy.reserve(m_messageLines.size());
    for (const QString &line : m_messageLines)
        copy.append(line);
    return copy;
}

// Takes effect with the next appended line; lines already kept are not trimmed here.
void Tag::setMessageLineLimit(int limit)
{
    m_messageLineLimit.store(limit, std::memory_order_relaxed);
}

void Tag::appendModbusMessage(const QString &line)
{
    const int limit = messageLineLimit();
    const std::lock_guard<std::mutex> guard(itemLock());
    m_messageLines.append(line);
    // With a limit of 3 and a fourth line just added, the excess is 1 and the oldest line goes. A
    // limit of 0 or below keeps no lines.
    const qsizetype excess = m_messageLines.size() - qMax(limit, 0);
    if (excess > 0)
        m_messageLines.remove(0, excess);
}

QString Tag::ddeName(const QString &service) const
{
    const Device *parentDevice = device();
    const ServerItem *parentPort = parentDevice ? parentDevice->parentItem() : nullptr;
    // The arguments are filled in by one call, so a "%1" inside a name is not taken for a
    // placeholder. Service S, port P, device D and tag T give "S|P_D!T"; without a device both
    // middle names are empty, giving "S|_!T".
    return QStringLiteral("%1|%2_%3!%4")
        .arg(service, parentPort ? parentPort->name() : QString(),
             parentDevice ? parentDevice->name() : QString(), name());
}

namespace {

// Relaxed access is enough, as the number stands alone and no other data is published through it.
std::atomic<int> s_loggingMode{0};
thread_local Tag::ValueSink *t_valueSink = nullptr;
thread_local Tag::BlockSource *t_blockSource = nullptr;

} // namespace

int Tag::loggingMode()
{
    return s_loggingMode.load(std::memory_order_relaxed);
}

void Tag::setLoggingMode(int mode)
{
    s_loggingMode.store(mode, std::memory_order_relaxed);
}

// Returns the previous sink so that a caller can put it back when done. It applies to the calling
// thread only, and the pointer is not owned: the sink must outlive its use or be replaced first.
Tag::ValueSink *Tag::setValueSink(ValueSink *sink)
{
    return std::exchange(t_valueSink, sink);
}

Tag::BlockSource *Tag::setBlockSource(BlockSource *source)
{
    return std::exchange(t_blockSource, source);
}

Tag::ValueSink *Tag::valueSink()
{
    return t_valueSink;
}

Tag::BlockSource *Tag::blockSource()
{
    return t_blockSource;
}

// As setValue(), but without the signal, which is left to the caller; an invalid value keeps the
// old time stamp here too.
void Tag::storeValue(const QVariant &value)
{
    QVariant copy = value;
    const bool valid = value.isValid();
    // The clock is read before the lock is taken: readers wait only for the swap.
    const qint64 stamp = valid ? QDateTime::currentMSecsSinceEpoch() : 0;
    const std::unique_lock<std::shared_mutex> guard(m_valueLock);
    m_value.swap(copy);
    if (valid)
        m_timeStamp = stamp;
}

// Keeps the time stamp and sends no signal, so a written value does not pass for a freshly read
// one.
void Tag::storeWrittenValue(const QVariant &value)
{
    QVariant copy = value;
    const std::unique_lock<std::shared_mutex> guard(m_valueLock);
    m_value.swap(copy);
}

// Gathers the decoding settings into a value of its own, so that the codec needs no access to the
// tag. With the byte order switched off, its text stays at the layout's default.
TagCodec::Layout Tag::layout() const
{
    TagCodec::Layout layout;
    layout.deviceType = deviceType();
    layout.byteOrderEnabled = isByteOrderEnabled();
    // The string is only looked up when it applies: every poll builds a layout.
    if (layout.byteOrderEnabled)
        layout.byteOrder = byteOrder();
    layout.bitExtraction = useBitExtraction();
    layout.firstBit = firstBit();
    layout.lastBit = lastBit();
    return layout;
}

QByteArray Tag::label() const
{
    // Read before the path is made: if a name changes in between, the label is stored under the
    // older number and the next call builds it again, instead of keeping an outdated path as
    // current.
    const quint64 generation = nameGeneration();
    const std::lock_guard<std::mutex> guard(itemLock());
    if (m_labelGeneration != generation) {
        m_label = path().toLocal8Bit();
        m_labelGeneration = generation;
    }
    return m_label;
}
