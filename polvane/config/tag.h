#pragma once

#include "serveritem.h"
#include "tagcodec.h"
#include "writecompletion.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QVariant>

#include <array>
#include <atomic>
#include <shared_mutex>

class Device;

// One value of one device: where it lives on the device (address text, Modbus
// functions, device type, bit field), how it is published (server type, access),
// its polling attributes, and its current value with time stamp.
//
// Threads: the value and its time stamp (and the raw bytes of the last exchange)
// are guarded by the tag's read-write lock: value() takes the read side,
// setValue() and setValueAndRequestWrite() the write side, and the signals are
// emitted after the lock is released. The message lines are guarded by the item
// lock. The configuration fields are only changed while the engine is stopped.
class Tag : public ServerItem
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tag)
    Q_PROPERTY(QVariant period READ periodProperty WRITE setPeriodProperty)
    Q_PROPERTY(QVariant byteorder READ byteOrderProperty WRITE setByteOrderProperty)
    Q_PROPERTY(QVariant byteorder_enabled READ byteOrderEnabledProperty WRITE setByteOrderEnabledProperty)
    Q_PROPERTY(QVariant comment READ commentProperty WRITE setCommentProperty)
    Q_PROPERTY(QVariant read_func READ readFuncProperty WRITE setReadFuncProperty)
    Q_PROPERTY(QVariant write_func READ writeFuncProperty WRITE setWriteFuncProperty)

public:
    enum DeviceType { DeviceBit = 0, DeviceInt16, DeviceUInt16, DeviceInt32, DeviceUInt32,
                      DeviceFloat32, DeviceFloat64 };
    enum ServerType { ServerBool = 0, ServerInt16, ServerUInt16, ServerInt32, ServerUInt32,
                      ServerFloat32, ServerFloat64 };
    enum AccessType { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };

    // OPC variant types, access rights and qualities.
    enum VariantType { VtNull = 1, VtI2 = 2, VtI4 = 3, VtR4 = 4, VtR8 = 5, VtBool = 11,
                       VtUi2 = 18, VtUi4 = 19 };
    enum AccessRights { Readable = 1, Writeable = 2 };
    enum Quality { QualityBad = 0, QualityConfigError = 4, QualityNotConnected = 8,
                   QualityCommFailure = 24, QualityUncertain = 64, QualityGood = 192 };

    static constexpr int DefaultMessageLineLimit = 10000;

    explicit Tag(ServerItem *parent);
    ~Tag() override;

    QList<Tag *> tags() const override;
    QList<Tag *> activeTags() const override;
    QString path() const override;
    bool load(const QVariantMap &object) override;
    QVariantMap save() const override;
    int type() const override { return TagKind; }

    // The members of a tag object, one value per key (absent ones invalid), for
    // the configuration file's reader and writer, which go without a map. Their
    // places follow the keys' ascending order, the order of a written object.
    struct Members
    {
        static constexpr int Count = 17;
        static constexpr int NamePlace = 9;
        std::array<QVariant, Count> values;
    };
    static const QString &memberKey(int place);
    // The place of a tag member's key, looked for from `hint` on first (the
    // place after the last key, in a written object); -1 for other keys.
    static int memberPlace(const QString &key, int hint);
    // As load(const QVariantMap &) and save().
    bool load(const Members &members);
    void saveMembers(Members *members) const;
    ServerItem *createChild() override { return nullptr; }

    Device *device() const;

    // Tables of the enumerations. Names convert exactly and case-sensitively;
    // an unknown name gives int32 (types) or ReadOnly (access); an unknown
    // number gives "Invalid".
    static QString deviceTypeName(int type);
    static int deviceTypeFromName(const QString &name);
    static int deviceTypeBytes(int type);
    static QString serverTypeName(int type);
    static int serverTypeFromName(const QString &name);
    static int variantTypeOf(int serverType);
    static QString accessName(int access);
    static int accessFromName(const QString &name);
    static int accessRightsOf(int access);
    static bool accessAllowsRead(int access);
    static bool accessAllowsWrite(int access);
    static int qualityOfState(int state);
    // Empty for a number that is none of the six qualities.
    static QString qualityName(int quality);
    // Protocol address of an address text: "0x" prefixed or "h" suffixed
    // hexadecimal, else decimal; 0 for anything else.
    static quint32 addressFromText(const QString &text);
    // The same forms, but false for text that is none of them or names an address
    // beyond the 16 bits of a Modbus request (the request would carry another one).
    static bool parseAddress(const QString &text, quint32 *address);
    // The state text of a tag whose address text is no address.
    static QString invalidAddressText(const QString &text);

    int deviceType() const { return m_deviceType; }
    void setDeviceType(int type) { m_deviceType = type; }
    int serverType() const { return m_serverType; }
    void setServerType(int type) { m_serverType = type; }
    int access() const { return m_access; }
    void setAccess(int access) { m_access = access; }
    int variantType() const { return variantTypeOf(m_serverType); }
    int accessRights() const { return accessRightsOf(m_access); }
    int quality() const { return qualityOfState(state()); }

    QString addressText() const { return m_addressText; }
    void setAddressText(const QString &text)
    {
        m_addressText = text;
        m_addressValid = parseAddress(text, &m_address);
        if (!m_addressValid)
            m_address = addressFromText(text);
    }
    quint32 address() const { return m_address; }
    // False when the address text is no address: the tag is then never read or
    // written (it would reach another register) and reports a configuration error.
    bool hasValidAddress() const { return m_addressValid; }

    // A client interface that cannot serve the tag says why here; while it stands, a
    // good poll leaves the tag in the configuration error state with that reason (the
    // value is still read for the others). An empty reason clears it. Any thread.
    void setClientRefusal(const QString &reason);
    QString clientRefusal() const;
    // The state to set after an exchange that ended in code with text: a good one
    // becomes the configuration error of a client refusal while there is one.
    void setPollState(int code, const QString &text);
    // setPollState() without the signal (see ServerItem::storeState()).
    void storePollState(int code, const QString &text);

    int period() const;
    void setPeriod(int ms);
    QString byteOrder() const;
    void setByteOrder(const QString &order);
    bool isByteOrderEnabled() const;
    void setByteOrderEnabled(bool enabled);
    QString comment() const;
    void setComment(const QString &comment);
    int readFunction() const;
    void setReadFunction(int function);
    int writeFunction() const;
    void setWriteFunction(int function);

    int requestDelay() const { return m_requestDelay; }
    void setRequestDelay(int ms) { m_requestDelay = ms; }
    int responseTime() const { return m_responseTime.load(std::memory_order_relaxed); }
    void setResponseTime(int ms) { m_responseTime.store(ms, std::memory_order_relaxed); }

    // Bit field extraction; the limits are clamped against the current device
    // type (set the type first): first to bits - 1, last to bits.
    bool useBitExtraction() const { return m_bitExtraction; }
    void setUseBitExtraction(bool on) { m_bitExtraction = on; }
    int firstBit() const { return m_firstBit; }
    void setFirstBit(int bit);
    int lastBit() const { return m_lastBit; }
    void setLastBit(int bit);

    // Current value and the local time at which it was last set to a valid value.
    QVariant value() const;
    QDateTime timeStamp() const;
    void setValue(const QVariant &value);
    // A client's write: stores value as the tag's value (time stamp untouched)
    // and emits writeRequest(value). The request carries the value itself: a
    // poll of this tag that finishes before the write is queued replaces the
    // stored value, so whoever queues the write must write the value of the
    // signal, never re-read value(). completion travels with the request and is
    // answered when the write has been carried out or has failed (see
    // WriteCompletion). Safe from any thread.
    void setValueAndRequestWrite(const QVariant &value, const WriteCompletion &completion = WriteCompletion());
    QByteArray rawData() const;
    void setRawData(const QByteArray &data);

    // Recent traffic and error lines, newest last, at most messageLineLimit().
    QStringList messageLines() const;
    int messageLineLimit() const { return m_messageLineLimit.load(std::memory_order_relaxed); }
    void setMessageLineLimit(int limit);

    // For the exchanges of the Modbus layer (modbus/tagexchange.h): clearValue() empties
    // the value without a signal (a read in progress), storeValue() is setValue()
    // without the signal, storeWrittenValue() keeps the value of a write without a signal
    // and leaves the time stamp that of the last read.
    void clearValue();
    void storeValue(const QVariant &value);
    void storeWrittenValue(const QVariant &value);
    TagCodec::Layout layout() const;
    // The path in the local 8-bit code page: the label of the tag's exchanges.
    QByteArray label() const;
    // Traffic lines of the tags: 0 all exchanges, 1 failed exchanges only.
    static int loggingMode();
    static void setLoggingMode(int mode);

    // "service|port_device!tag", the tag's name for DDE clients.
    QString ddeName(const QString &service) const;

    // Where a thread that reads many tags back to back (a port's worker) puts the
    // valueChanged() of its reads (the Modbus layer's read of a tag), to emit them together later: the threads of the
    // queued receivers are then woken once per batch instead of once per read.
    // While a sink is set for the calling thread, read() hands it the value of a good
    // read that follows a valid value; the value that comes back after a failure and
    // the empty value of a failure are still emitted at once, after read() has had
    // the sink emit what it holds, so that every receiver sees each tag's values in
    // order. The state is never held. The sink must emit what it holds before its
    // tags can go.
    class ValueSink
    {
    public:
        virtual ~ValueSink() = default;
        virtual void hold(Tag *tag, const QVariant &value) = 0;
        // Emits every held value, oldest first, in the calling thread.
        virtual void flush() = 0;
    };
    // For the calling thread; returns the sink it replaces (nullptr: none).
    static ValueSink *setValueSink(ValueSink *sink);
    static ValueSink *valueSink();

    // Where a thread that reads several tags in one exchange (a port's worker) keeps
    // that exchange: while a source is set for the calling thread, read() takes the
    // tag's part of it instead of an exchange of its own, and does everything else
    // (state, value, time, traffic and error lines) as for a read alone.
    class BlockSource
    {
    public:
        virtual ~BlockSource() = default;
        // True when the exchange that serves `tag` has already been made.
        virtual bool holds(const Tag *tag) const = 0;
        // The state code of the exchange, with the tag's registers or bit in raw as
        // DeviceExchange::read() gives them; -1 when the tag is to be read alone.
        virtual int read(const Tag *tag, QByteArray &raw, int &error) = 0;
    };
    // For the calling thread; returns the source it replaces (nullptr: none).
    static BlockSource *setBlockSource(BlockSource *source);
    static BlockSource *blockSource();

signals:
    void valueChanged(const QVariant &value);
    void modbusMessage(const QString &line);
    // See setValueAndRequestWrite(): value is the value to write, completion the
    // answer whoever carries the write out gives.
    void writeRequest(const QVariant &value, const WriteCompletion &completion);

public slots:
    void appendModbusMessage(const QString &line);

private:
    bool loadFound(const std::array<const QVariant *, Members::Count> &found);
    QVariant periodProperty() const { return intProperty(AttrPeriod); }
    void setPeriodProperty(const QVariant &value) { setIntProperty(AttrPeriod, value); }
    QVariant byteOrderProperty() const { return attributeProperty(AttrByteOrder, m_byteOrder); }
    void setByteOrderProperty(const QVariant &value) { setTextProperty(AttrByteOrder, m_byteOrder, value); }
    QVariant byteOrderEnabledProperty() const { return boolProperty(AttrByteOrderEnabled); }
    void setByteOrderEnabledProperty(const QVariant &value) { setBoolProperty(AttrByteOrderEnabled, value); }
    QVariant commentProperty() const { return attributeProperty(AttrComment, m_comment); }
    void setCommentProperty(const QVariant &value) { setTextProperty(AttrComment, m_comment, value); }
    QVariant readFuncProperty() const { return intProperty(AttrReadFunc); }
    void setReadFuncProperty(const QVariant &value) { setIntProperty(AttrReadFunc, value); }
    QVariant writeFuncProperty() const { return intProperty(AttrWriteFunc); }
    void setWriteFuncProperty(const QVariant &value) { setIntProperty(AttrWriteFunc, value); }

    int bitCount() const { return 8 * deviceTypeBytes(m_deviceType); }

    int m_deviceType = DeviceFloat32;
    int m_serverType = ServerFloat32;
    int m_access = ReadOnly;

    mutable std::shared_mutex m_valueLock;
    QVariant m_value;
    // Milliseconds since the epoch, 0 for none: taking the local time of every
    // polled value is costly, so it is converted when somebody asks for it.
    qint64 m_timeStamp = 0;
    QByteArray m_rawData;

    QString m_byteOrder;
    QString m_comment;
    QString m_addressText = QStringLiteral("0");
    quint32 m_address = 0;
    bool m_addressValid = true;
    std::atomic<bool> m_refused{false};
    QString m_refusal; // guarded by the item lock
    int m_requestDelay = 1;
    std::atomic<int> m_responseTime{0};
    QStringList m_messageLines;
    bool m_bitExtraction = false;
    int m_firstBit = 0;
    int m_lastBit = 0;
    std::atomic<int> m_messageLineLimit{DefaultMessageLineLimit};
    mutable QByteArray m_label;
    mutable quint64 m_labelGeneration = ~quint64(0);
};
