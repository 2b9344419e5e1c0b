#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <mutex>

class Tag;

// Base of every node of the configuration tree: the root (Server), ports, devices
// and tags. An item owns its children (not through QObject parenthood: the tree
// keeps its own ordered list and name index), keeps its attributes as named
// properties (property()/setProperty() by name, stored compactly in the item),
// and carries the run-time state of its last operation.
//
// Threads: the tree is built and edited in the user-interface thread. While the
// engine polls, a port's worker thread calls setState() and reads attributes, and
// the user-interface thread reads the state for display. The state fields (code,
// highlight, text, error count) are guarded by a lock of the item, so every
// accessor below is safe from any thread; stateInfo() gives all four at once.
// Attributes and the tree structure are only changed in the user-interface
// thread while the engine is stopped.
class ServerItem : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerItem)
    // The attributes answer property() and setProperty() by name like dynamic
    // properties: a variant of the attribute's type once set, an invalid one
    // before; an invalid value unsets. Each kind declares its own the same way;
    // a name no kind knows becomes a dynamic property as usual.
    Q_PROPERTY(QVariant enabled READ enabledProperty WRITE setEnabledProperty)
    Q_PROPERTY(QVariant priority READ priorityProperty WRITE setPriorityProperty)
    Q_PROPERTY(QVariant polling_period READ pollingPeriodProperty WRITE setPollingPeriodProperty)

public:
    enum Kind { ServerKind = 1, PortKind = 2, DeviceKind = 3, TagKind = 4 };

    enum StateCode {
        StateOk = 1,
        StateModbusError = 2,
        StateConfigError = 3,
        StatePortError = 4,
        StateTimeout = 5,
    };

    enum Highlight { HighlightNotRun = 1, HighlightGood = 2, HighlightFailed = 3 };

    // A consistent copy of the state fields.
    struct StateInfo
    {
        int state = StateOk;
        int highlight = HighlightNotRun;
        QString stateText;
        int errorCount = 0;
    };

    explicit ServerItem(ServerItem *parent = nullptr);
    ~ServerItem() override;

    // Tree queries, overridden by each kind.
    virtual QList<Tag *> tags() const = 0;
    virtual QList<Tag *> activeTags() const = 0;
    virtual QString path() const = 0;
    // Reads the item from a configuration object; wrong member types are
    // converted, absent members read as empty, 0 or false.
    virtual bool load(const QVariantMap &object) = 0;
    virtual QVariantMap save() const = 0;
    // Creates count new children at position; false when position is outside
    // 0..childCount() or count is negative.
    virtual bool insertChildren(int position, int count);
    virtual void removeAllChildren();
    // Destroys count children from position; false when the range is outside
    // the children.
    virtual bool removeChildren(int position, int count);
    // The first name made from pattern (its "%1" replaced by a counter of the
    // parent) that no sibling has. Counters are never reset, so names are not
    // reused after deletion. Without a parent the pattern itself.
    virtual QString uniqueName(const QString &pattern);
    virtual int type() const = 0;
    // A new item of the next lower kind with this item as parent (not yet
    // inserted), or nullptr for a tag.
    virtual ServerItem *createChild() = 0;
    // "No error", "%1 (%2)" with the Modbus library's text for errorCode, or the
    // fixed text of the other codes.
    virtual QString stateString(int state, int errorCode) const;

    // Whitespace, "/" and "\" runs become a single "_".
    static QString sanitizeName(const QString &text);

    QString name() const { return m_name; }
    // Grows whenever a name or a place in a tree changes, so that paths computed
    // from names can be cached.
    static quint64 nameGeneration();
    // Stores the sanitised text; a name a sibling already has gets a number
    // appended (Pump -> Pump0, then Pump1, ...). An empty text keeps the item's
    // name: no item is ever left without one.
    void setName(const QString &text);
    QString namePattern() const { return m_namePattern; }
    bool isNameFree(const QString &text) const;

    ServerItem *parentItem() const { return m_parent; }
    ServerItem *child(int index) const;
    int childCount() const { return static_cast<int>(m_children.size()); }
    const QList<ServerItem *> &children() const { return m_children; }
    ServerItem *childByName(const QString &name) const;
    int row() const;

    // Creates a child named name (when the name is free, else it keeps its
    // automatic name) at position (clamped into 0..childCount()), or nullptr
    // when name is empty.
    ServerItem *addChild(const QString &name, int position);
    // Inserts an item made elsewhere (its parent must be this item).
    void insertChild(int position, ServerItem *item);
    // Moves every child of donor, in order, below this item, which has none, and
    // takes the donor's name counters: a tree built apart (a file read before the
    // old tree is given up) takes the place of this item's.
    void takeChildrenOf(ServerItem *donor);
    // Starts this item's name counters where another item's stand.
    void copyNameCounters(const ServerItem &from) { m_nameCounters = from.m_nameCounters; }
    bool canMoveChildUp(const ServerItem *child) const;
    bool canMoveChildDown(const ServerItem *child) const;
    void moveChildUp(ServerItem *child);
    void moveChildDown(ServerItem *child);

    // Sets "enabled". With propagation, enabling also enables the parent (only
    // the parent, and without propagation); disabling disables every child that
    // is not a tag, recursively. Tags keep their own flag.
    void setEnabled(bool enabled, bool propagate);
    bool isEnabled() const;
    int priority() const;
    void setPriority(int priority);
    int pollingPeriod() const;
    void setPollingPeriod(int ms);

    // State. setState() updates highlight and error count; the caller sets the
    // text first (or uses the overload that sets both under one lock).
    int state() const;
    int highlight() const;
    QString stateText() const;
    int errorCount() const;
    StateInfo stateInfo() const;
    void setStateText(const QString &text);
    void setState(int code);
    void setState(int code, const QString &text);
    // setState() without the signal: the caller emits stateChanged() when what goes
    // with the state (a read's value) is in place too.
    void storeState(int code, const QString &text);
    // State 1, highlight 1, no errors, "No error", for this item and every item
    // below it.
    void resetState();
    // Sets only the state code: no highlight, no error count, no signal.
    void setStateCode(int code)
    {
        const std::lock_guard<std::mutex> guard(m_stateMutex);
        m_state = code;
    }
    // One more failed operation below this item.
    void countError()
    {
        const std::lock_guard<std::mutex> guard(m_stateMutex);
        ++m_errorCount;
    }

signals:
    void stateChanged();
    // Relay of the children's modified(); the items never raise it themselves.
    void modified();

protected:
    // The named attributes of all kinds. The integer ones (flags included) are
    // kept where worker threads can read them without a lock or a lookup; the
    // kinds keep the others in members of their own. Every attribute has a bit
    // that says whether it was ever set, so that one never set reads as an
    // invalid value through property().
    enum Attribute {
        AttrEnabled, AttrPriority, AttrPollingPeriod, AttrAddress, AttrReadFunc, AttrWriteFunc,
        AttrByteOrderEnabled, AttrPeriod, AttrPortType, AttrBaudrate, AttrStopbits, AttrDatabits,
        IntAttributeCount,
        AttrSerialName = IntAttributeCount, AttrParity, AttrIpAddress, AttrProducer, AttrByteOrder,
        AttrComment, AttributeCount
    };
    static_assert(AttributeCount <= 32, "one bit per attribute");

    int intAttribute(Attribute which) const { return m_ints[which].load(std::memory_order_relaxed); }
    // Stores an integer attribute. One that was never set and would be set to 0
    // is left unset: it reads the same, and a large tree does not pay for
    // attributes nobody set.
    void setIntAttribute(Attribute which, int value);
    bool hasAttribute(Attribute which) const { return (m_attributesSet & (1u << which)) != 0; }
    // Marks an attribute set (true) or unset; the caller stores the value.
    void markAttribute(Attribute which, bool set);
    // The property form of an attribute: the value once set, else invalid.
    template <typename T>
    QVariant attributeProperty(Attribute which, const T &value) const
    {
        return hasAttribute(which) ? QVariant::fromValue(value) : QVariant();
    }
    QVariant intProperty(Attribute which) const { return attributeProperty(which, intAttribute(which)); }
    QVariant boolProperty(Attribute which) const { return attributeProperty(which, intAttribute(which) != 0); }
    // Writes of setProperty(): an invalid value unsets, anything else is stored
    // as the attribute's type.
    void setIntProperty(Attribute which, const QVariant &value);
    void setBoolProperty(Attribute which, const QVariant &value);
    // Text attributes the kinds keep in a member: as setIntAttribute() (an empty
    // text never set stays unset) and as setIntProperty().
    void setTextAttribute(Attribute which, QString &member, const QString &value);
    void setTextProperty(Attribute which, QString &member, const QVariant &value);

    void setNamePattern(const QString &pattern) { m_namePattern = pattern; }
    // Names the item from its pattern; called by the constructors of the kinds.
    void giveAutomaticName();
    // Room for count children in all, for loaders that know how many come.
    void reserveChildren(int count) { m_children.reserve(count); }
    // Connects a new child's modified() to ours; the kinds call it in createChild().
    void adoptChild(ServerItem *child);
    // Removes every child from the list and the name index and deletes it once
    // the event loop runs; the detached items no longer have a parent.
    void detachAllChildrenLater();
    // Lock of the state fields; kinds use it for their own small shared fields.
    std::mutex &itemLock() const { return m_stateMutex; }

private:
    QVariant enabledProperty() const { return boolProperty(AttrEnabled); }
    void setEnabledProperty(const QVariant &value) { setBoolProperty(AttrEnabled, value); }
    QVariant priorityProperty() const { return intProperty(AttrPriority); }
    void setPriorityProperty(const QVariant &value) { setIntProperty(AttrPriority, value); }
    QVariant pollingPeriodProperty() const { return intProperty(AttrPollingPeriod); }
    void setPollingPeriodProperty(const QVariant &value) { setIntProperty(AttrPollingPeriod, value); }

    void enterChild(ServerItem *child);
    void forgetChild(ServerItem *child);
    // The number uniqueName(pattern) would fill in, the parent's counter advanced
    // as uniqueName() does, without making the name; -1 when pattern has no
    // placeholder or the item no parent.
    int takeAutomaticNumber(const QString &pattern);

    std::array<std::atomic<int>, IntAttributeCount> m_ints{};
    quint32 m_attributesSet = 0;
    QString m_namePattern = QStringLiteral("Object");
    ServerItem *m_parent = nullptr;
    QList<ServerItem *> m_children;
    QMap<QString, ServerItem *> m_childrenByName;
    QMap<QString, int> m_nameCounters;
    QString m_name;

    mutable std::mutex m_stateMutex;
    int m_state = StateOk;
    int m_highlight = HighlightNotRun;
    QString m_stateText;
    int m_errorCount = 0;
};

// Item pointers travel in variants under the type name "ServerItem*"; the first
// item made registers it (QMetaType::fromName("ServerItem*") finds it then).
