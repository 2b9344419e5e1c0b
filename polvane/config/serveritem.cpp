#include "serveritem.h"

#include <atomic>
#include "modbuserror.h"
#include "tag.h"

#include <QMetaMethod>

#include <algorithm>
#include <utility>

namespace {

// Control characters go the way of blanks: a name ends up in item ids and topic
// names of the client interfaces, which refuse them (a NUL even cuts the id short).
bool isNameSeparator(QChar c)
{
    return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('\\')
        || c.category() == QChar::Other_Control;
}

// addChild() names the children it makes itself: while it creates one, the
// constructor's automatic name is put off. The constructor still takes the
// number the name would have carried (the counters advance as ever, so later
// automatic names do not change); the name is made only when the child keeps it.
constexpr int NoNumber = -1;
thread_local bool t_automaticNamePutOff = false;
thread_local int t_automaticNumber = NoNumber;

const QString &placeholder()
{
    static const QString text = QStringLiteral("%1");
    return text;
}

// The decimal digits of a non-negative number, written backwards from end;
// returns the first digit's place.
char16_t *writeDecimal(char16_t *end, unsigned number)
{
    do {
        *--end = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    return end;
}

void registerItemMetaType()
{
    static const int id = qRegisterMetaType<ServerItem *>("ServerItem*");
    Q_UNUSED(id);
}

} // namespace

ServerItem::ServerItem(ServerItem *parent)
    : m_parent(parent)
{
    registerItemMetaType();
}

ServerItem::~ServerItem()
{
    m_childrenByName.clear();
    const QList<ServerItem *> children = std::exchange(m_children, {});
    qDeleteAll(children);
}

bool ServerItem::insertChildren(int position, int count)
{
    if (position < 0 || position > childCount() || count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        ServerItem *item = createChild();
        if (!item)
            return false;
        m_children.insert(position, item);
        enterChild(item);
    }
    return true;
}

void ServerItem::removeAllChildren()
{
    removeChildren(0, childCount());
}

bool ServerItem::removeChildren(int position, int count)
{
    if (position < 0 || count < 0 || position > childCount() - count)
        return false;
    for (int i = 0; i < count; ++i) {
        ServerItem *item = m_children.takeAt(position);
        forgetChild(item);
        delete item;
    }
    return true;
}

QString ServerItem::uniqueName(const QString &pattern)
{
    if (!m_parent)
        return pattern;
    static const QString placeholder = QStringLiteral("%1");
    // A pattern without a placeholder would give the same candidate for ever.
    if (!pattern.contains(placeholder)) {
        if (!m_parent->m_childrenByName.contains(pattern))
            return pattern;
        return uniqueName(pattern + placeholder);
    }
    // Only the last placeholder is the counter's: a name the user typed with a
    // "%1" in it keeps it when a number is appended.
    const qsizetype at = pattern.lastIndexOf(placeholder);
    int &counter = m_parent->m_nameCounters[pattern];
    for (;;) {
        QString candidate = pattern;
        candidate.replace(at, placeholder.size(), QString::number(counter));
        ++counter;
        if (!m_parent->m_childrenByName.contains(candidate))
            return candidate;
    }
}

int ServerItem::takeAutomaticNumber(const QString &pattern)
{
    // As uniqueName(), but every candidate is looked up from a buffer on the
    // stack: no text is made for names that are thrown away.
    const qsizetype at = pattern.lastIndexOf(placeholder());
    constexpr qsizetype BufferSize = 128;
    constexpr qsizetype DigitsMax = 10;
    if (!m_parent || at < 0 || pattern.size() - placeholder().size() + DigitsMax > BufferSize)
        return NoNumber;
    const qsizetype tail = pattern.size() - at - placeholder().size();
    int &counter = m_parent->m_nameCounters[pattern];
    if (counter < 0)
        return NoNumber;
    char16_t buffer[BufferSize];
    for (;;) {
        const int number = counter;
        char16_t digits[DigitsMax];
        const char16_t *first = writeDecimal(digits + DigitsMax, static_cast<unsigned>(number));
        const qsizetype digitCount = digits + DigitsMax - first;
        char16_t *out = buffer;
        // constData(), not utf16(): that one would copy a literal pattern to the heap.
        const char16_t *text = reinterpret_cast<const char16_t *>(pattern.constData());
        out = std::copy_n(text, at, out);
        out = std::copy_n(first, digitCount, out);
        out = std::copy_n(text + at + placeholder().size(), tail, out);
        ++counter;
        const QString candidate = QString::fromRawData(reinterpret_cast<const QChar *>(buffer), out - buffer);
        if (!m_parent->m_childrenByName.contains(candidate))
            return number;
    }
}

QString ServerItem::stateString(int state, int errorCode) const
{
    switch (state) {
    case StateModbusError:
        return QStringLiteral("%1 (%2)").arg(modbusErrorText(errorCode)).arg(errorCode);
    case StateConfigError:
        return QStringLiteral("Config error(invalid access type)");
    case StatePortError:
        return QStringLiteral("Port/Link error");
    case StateTimeout:
        return QStringLiteral("Timeout error");
    default:
        return QStringLiteral("No error");
    }
}

QString ServerItem::sanitizeName(const QString &text)
{
    // Most names are fine as they are: they keep sharing the text they came in.
    if (std::none_of(text.cbegin(), text.cend(), isNameSeparator))
        return text;
    QString result;
    result.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (isNameSeparator(c)) {
            if (!inRun)
                result += QLatin1Char('_');
            inRun = true;
        } else {
            result += c;
            inRun = false;
        }
    }
    return result;
}

namespace {

std::atomic<quint64> s_nameGeneration{0};

} // namespace

quint64 ServerItem::nameGeneration()
{
    return s_nameGeneration.load(std::memory_order_acquire);
}

void ServerItem::setName(const QString &text)
{
    const QString oldName = m_name;
    QString candidate = sanitizeName(text);
    // An item without a name is skipped, with all below it, by the next load: an
    // empty name keeps the one the item has (or gives it its automatic one).
    if (candidate.isEmpty()) {
        if (!m_name.isEmpty())
            return;
        candidate = uniqueName(m_namePattern);
    }
    if (m_parent) {
        ServerItem *holder = m_parent->m_childrenByName.value(candidate, nullptr);
        if (holder && holder != this)
            candidate = uniqueName(candidate + QStringLiteral("%1"));
    }
    m_name = candidate;
    if (m_name != oldName)
        s_nameGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (m_parent && m_name != oldName) {
        auto it = m_parent->m_childrenByName.find(oldName);
        if (it != m_parent->m_childrenByName.end() && it.value() == this) {
            m_parent->m_childrenByName.erase(it);
            m_parent->m_childrenByName.insert(m_name, this);
        }
    }
}

bool ServerItem::isNameFree(const QString &text) const
{
    if (!m_parent)
        return true;
    ServerItem *holder = m_parent->m_childrenByName.value(text, nullptr);
    return !holder || holder == this;
}

ServerItem *ServerItem::child(int index) const
{
    return index >= 0 && index < childCount() ? m_children.at(index) : nullptr;
}

ServerItem *ServerItem::childByName(const QString &name) const
{
    return m_childrenByName.value(name, nullptr);
}

int ServerItem::row() const
{
    return m_parent ? static_cast<int>(m_parent->m_children.indexOf(this)) : -1;
}

ServerItem *ServerItem::addChild(const QString &name, int position)
{
    if (name.isEmpty())
        return nullptr;
    if (position < 0 || position > childCount())
        position = childCount();
    t_automaticNamePutOff = true;
    t_automaticNumber = NoNumber;
    ServerItem *item = createChild();
    t_automaticNamePutOff = false;
    if (!item)
        return nullptr;
    if (item->isNameFree(name)) {
        // A free name that needs no sanitising is the name: setName() would only
        // look it up again.
        if (item->m_name.isEmpty() && std::none_of(name.cbegin(), name.cend(), isNameSeparator)) {
            item->m_name = name;
            s_nameGeneration.fetch_add(1, std::memory_order_acq_rel);
        } else {
            item->setName(name);
        }
    } else if (item->m_name.isEmpty()) {
        // The child keeps the automatic name it took the number of.
        if (t_automaticNumber == NoNumber) {
            item->giveAutomaticName();
        } else {
            QString automatic = item->m_namePattern;
            automatic.replace(automatic.lastIndexOf(placeholder()), placeholder().size(),
                              QString::number(t_automaticNumber));
            item->setName(automatic);
        }
    }
    m_children.insert(position, item);
    enterChild(item);
    return item;
}

void ServerItem::insertChild(int position, ServerItem *item)
{
    Q_ASSERT(item && item->m_parent == this);
    if (!item)
        return;
    if (position < 0 || position > childCount())
        position = childCount();
    m_children.insert(position, item);
    enterChild(item);
}

void ServerItem::takeChildrenOf(ServerItem *donor)
{
    Q_ASSERT(donor && donor != this && m_children.isEmpty());
    if (!donor || donor == this || !m_children.isEmpty())
        return;
    static const int modifiedIndex = QMetaMethod::fromSignal(&ServerItem::modified).methodIndex();
    donor->m_childrenByName.clear();
    const QList<ServerItem *> moved = std::exchange(donor->m_children, {});
    m_children.reserve(moved.size());
    for (ServerItem *child : moved) {
        QMetaObject::disconnect(child, modifiedIndex, donor, modifiedIndex);
        child->m_parent = this;
        adoptChild(child);
        m_children.append(child);
        enterChild(child);
    }
    m_nameCounters = donor->m_nameCounters;
}

bool ServerItem::canMoveChildUp(const ServerItem *child) const
{
    return m_children.indexOf(child) > 0;
}

bool ServerItem::canMoveChildDown(const ServerItem *child) const
{
    const qsizetype index = m_children.indexOf(child);
    return index >= 0 && index < m_children.size() - 1;
}

void ServerItem::moveChildUp(ServerItem *child)
{
    const qsizetype index = m_children.indexOf(child);
    if (index > 0)
        m_children.swapItemsAt(index, index - 1);
}

void ServerItem::moveChildDown(ServerItem *child)
{
    const qsizetype index = m_children.indexOf(child);
    if (index >= 0 && index < m_children.size() - 1)
        m_children.swapItemsAt(index, index + 1);
}

void ServerItem::setEnabled(bool enabled, bool propagate)
{
    setIntAttribute(AttrEnabled, enabled ? 1 : 0);
    if (!propagate)
        return;
    if (enabled) {
        if (m_parent)
            m_parent->setEnabled(true, false);
        return;
    }
    for (ServerItem *item : std::as_const(m_children)) {
        if (item->type() != TagKind)
            item->setEnabled(false, true);
    }
}

bool ServerItem::isEnabled() const
{
    return intAttribute(AttrEnabled) != 0;
}

int ServerItem::priority() const
{
    return intAttribute(AttrPriority);
}

void ServerItem::setPriority(int priority)
{
    setIntAttribute(AttrPriority, priority);
}

int ServerItem::pollingPeriod() const
{
    return intAttribute(AttrPollingPeriod);
}

void ServerItem::setPollingPeriod(int ms)
{
    setIntAttribute(AttrPollingPeriod, ms);
}

int ServerItem::state() const
{
    const std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_state;
}

int ServerItem::highlight() const
{
    const std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_highlight;
}

QString ServerItem::stateText() const
{
    const std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_stateText;
}

int ServerItem::errorCount() const
{
    const std::lock_guard<std::mutex> guard(m_stateMutex);
    return m_errorCount;
}

ServerItem::StateInfo ServerItem::stateInfo() const
{
    const std::lock_guard<std::mutex> guard(m_stateMutex);
    return StateInfo{m_state, m_highlight, m_stateText, m_errorCount};
}

void ServerItem::setStateText(const QString &text)
{
    // Shared texts are swapped in, never assigned: the old text is released
    // by the inline reference counting after the lock, which ThreadSanitizer
    // can follow (the toolkit's out-of-line assignment it cannot).
    QString copy = text;
    const std::lock_guard<std::mutex> guard(m_stateMutex);
    m_stateText.swap(copy);
}

void ServerItem::setState(int code)
{
    {
        const std::lock_guard<std::mutex> guard(m_stateMutex);
        m_highlight = code == StateOk ? HighlightGood : HighlightFailed;
        if (code != StateOk)
            ++m_errorCount;
        m_state = code;
    }
    emit stateChanged();
}

void ServerItem::setState(int code, const QString &text)
{
    storeState(code, text);
    emit stateChanged();
}

void ServerItem::storeState(int code, const QString &text)
{
    QString copy = text;
    const std::lock_guard<std::mutex> guard(m_stateMutex);
    m_stateText.swap(copy);
    m_highlight = code == StateOk ? HighlightGood : HighlightFailed;
    if (code != StateOk)
        ++m_errorCount;
    m_state = code;
}

void ServerItem::resetState()
{
    QString text = QStringLiteral("No error");
    {
        const std::lock_guard<std::mutex> guard(m_stateMutex);
        m_state = StateOk;
        m_highlight = HighlightNotRun;
        m_errorCount = 0;
        m_stateText.swap(text);
    }
    emit stateChanged();
    for (ServerItem *item : std::as_const(m_children))
        item->resetState();
}

void ServerItem::giveAutomaticName()
{
    if (t_automaticNamePutOff) {
        t_automaticNamePutOff = false;
        t_automaticNumber = takeAutomaticNumber(m_namePattern);
        if (t_automaticNumber != NoNumber)
            return;
    }
    setName(uniqueName(m_namePattern));
}

void ServerItem::adoptChild(ServerItem *child)
{
    // By method index, as a tree of many items makes one such relay per item: the
    // index form needs no slot object of its own.
    static const int modifiedIndex = QMetaMethod::fromSignal(&ServerItem::modified).methodIndex();
    QMetaObject::connect(child, modifiedIndex, this, modifiedIndex);
}

void ServerItem::setIntAttribute(Attribute which, int value)
{
    if (value == 0 && !hasAttribute(which))
        return;
    m_ints[which].store(value, std::memory_order_relaxed);
    markAttribute(which, true);
}

void ServerItem::markAttribute(Attribute which, bool set)
{
    if (set)
        m_attributesSet |= 1u << which;
    else
        m_attributesSet &= ~(1u << which);
}

void ServerItem::setIntProperty(Attribute which, const QVariant &value)
{
    m_ints[which].store(value.toInt(), std::memory_order_relaxed);
    markAttribute(which, value.isValid());
}

void ServerItem::setBoolProperty(Attribute which, const QVariant &value)
{
    m_ints[which].store(value.toBool() ? 1 : 0, std::memory_order_relaxed);
    markAttribute(which, value.isValid());
}

void ServerItem::setTextAttribute(Attribute which, QString &member, const QString &value)
{
    if (value.isEmpty() && !hasAttribute(which))
        return;
    member = value;
    markAttribute(which, true);
}

void ServerItem::setTextProperty(Attribute which, QString &member, const QVariant &value)
{
    member = value.toString();
    markAttribute(which, value.isValid());
}

void ServerItem::detachAllChildrenLater()
{
    m_childrenByName.clear();
    const QList<ServerItem *> children = std::exchange(m_children, {});
    for (ServerItem *item : children) {
        item->m_parent = nullptr;
        item->deleteLater();
    }
}

void ServerItem::enterChild(ServerItem *child)
{
    s_nameGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_childrenByName.insert(child->m_name, child);
}

void ServerItem::forgetChild(ServerItem *child)
{
    s_nameGeneration.fetch_add(1, std::memory_order_acq_rel);
    auto it = m_childrenByName.find(child->m_name);
    if (it != m_childrenByName.end() && it.value() == child)
        m_childrenByName.erase(it);
}
