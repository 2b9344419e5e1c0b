#pragma once

#include "serveritem.h"
#include "tag.h"

#include <QByteArray>
#include <QStringList>

#include <map>
#include <set>

class Port;

// One Modbus slave reached through its parent port; its children are the tags.
// It remembers the template it was made from: adding or removing tags by hand
// turns the template id into "custom".
class Device : public ServerItem
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Device)
    Q_PROPERTY(QVariant address READ addressProperty WRITE setAddressProperty)
    Q_PROPERTY(QVariant producer READ producerProperty WRITE setProducerProperty)

public:
    explicit Device(ServerItem *parent);
    ~Device() override;

    QList<Tag *> tags() const override;
    QList<Tag *> activeTags() const override;
    QString path() const override;
    // Replaces the tags by those of the object. The old tags leave the tree at
    // once and are deleted when the event loop runs.
    bool load(const QVariantMap &object) override;
    QVariantMap save() const override;
    // As load() and save() for readers and writers that take the tags one by one:
    // the object without its "tags" member, and the tags as members.
    bool load(const QVariantMap &object, const Tag::Members *const *tags, int count);
    QVariantMap saveAttributes() const;
    bool insertChildren(int position, int count) override;
    bool removeChildren(int position, int count) override;
    int type() const override { return DeviceKind; }
    ServerItem *createChild() override;

    Port *port() const;

    int address() const;
    void setAddress(int address);
    QString producer() const;
    void setProducer(const QString &producer);

    QString templateId() const { return m_templateId; }
    void setTemplateId(const QString &id);
    bool isFullTemplate() const { return m_fullTemplate; }
    void setFullTemplate(bool full) { m_fullTemplate = full; }
    // Takes the tags, template id and full-template flag of a template's device
    // object and keeps this device's name and common attributes.
    bool applyTemplate(const QVariantMap &deviceObject);

    // Merged reads: whether the engine reads adjacent tags of the device in one
    // request, the most registers such a request may ask for (bits count sixteen to
    // a register), and how many registers no tag asked for may be read to join two
    // tags. Changed only while the engine is stopped.
    bool blockReads() const { return m_blockReads; }
    void setBlockReads(bool on) { m_blockReads = on; }
    int maxBlockRegisters() const { return m_maxBlockRegisters; }
    void setMaxBlockRegisters(int count);
    int maxBlockGap() const { return m_maxBlockGap; }
    void setMaxBlockGap(int count);

    // What the engine learned of the blocks the device takes, per read function:
    // addresses a block must not cross, and the largest block that was answered.
    // Kept for the device's life, never saved. Any thread.
    struct BlockLimits
    {
        std::set<int> boundaries;
        int largestAnswered = 0;
    };
    BlockLimits blockLimits(int function) const;
    // Adds boundaries; true when one of them was new.
    bool addBlockBoundaries(int function, const std::set<int> &boundaries);
    void noteBlockAnswered(int function, int count);
    void forgetBlockLimits();

    // Result of the last Modbus operation made through the device; written by
    // the thread that runs it, safe to read from any thread.
    QByteArray rawData() const;
    void setRawData(const QByteArray &data);
    int responseTime() const;
    void setResponseTime(int ms);

    // Raw exchanges of the device editor; not saved.
    QString lastRawRequest() const { return m_lastRawRequest; }
    void setLastRawRequest(const QString &request) { m_lastRawRequest = request; }
    QStringList rawResponseLines() const { return m_rawResponseLines; }
    void appendRawResponseLine(const QString &line) { m_rawResponseLines.append(line); }
    void clearRawResponseLines() { m_rawResponseLines.clear(); }

    // A device that stops answering is set aside while polling: after demoteAfter()
    // time-outs in a row (0: never) its requests are not sent for demoteForMs(), then
    // one request probes it. Changed only while the engine is stopped.
    static constexpr int DefaultDemoteAfter = 3;
    static constexpr int DefaultDemoteForMs = 10000;
    int demoteAfter() const { return m_demoteAfter.load(std::memory_order_relaxed); }
    void setDemoteAfter(int count);
    int demoteForMs() const { return m_demoteForMs.load(std::memory_order_relaxed); }
    void setDemoteForMs(int ms);

    // The set-aside state of a run, kept by the port's worker thread on its steady
    // clock (`nowMs`); resetSetAside() at engine start, before the worker runs.
    // isSetAside() is false once the time is up: the next exchange is the probe.
    enum class Demotion { None, SetAside, SetAsideAgain, Back };
    bool isSetAside(qint64 nowMs) const;
    // Takes the state code of an exchange made with the device.
    Demotion noteExchange(int state, qint64 nowMs);
    // The state text of a request that was not sent.
    QString setAsideText() const;
    void countSetAsideRequest();
    void resetSetAside();
    // Any thread: how often the device was set aside in this run, and how many of its
    // requests were not sent meanwhile.
    quint64 demotionCount() const { return m_demotions.load(std::memory_order_relaxed); }
    quint64 setAsideRequestCount() const { return m_setAsideRequests.load(std::memory_order_relaxed); }

signals:
    void deviceTemplateChanged(const QString &id);

private:
    QVariant addressProperty() const { return intProperty(AttrAddress); }
    void setAddressProperty(const QVariant &value) { setIntProperty(AttrAddress, value); }
    QVariant producerProperty() const { return attributeProperty(AttrProducer, m_producer); }
    void setProducerProperty(const QVariant &value) { setTextProperty(AttrProducer, m_producer, value); }

    // The common attributes: name, address, enabled, priority, polling period,
    // producer.
    void loadCommon(const QVariantMap &object);
    void beginLoad(const QVariantMap &object, qsizetype tagCount);

    QString m_producer;
    std::atomic<int> m_demoteAfter{DefaultDemoteAfter};
    std::atomic<int> m_demoteForMs{DefaultDemoteForMs};
    // Worker thread only (see isSetAside()).
    int m_timeoutsInARow = 0;
    bool m_setAside = false;
    qint64 m_setAsideUntil = 0;
    std::atomic<quint64> m_demotions{0};
    std::atomic<quint64> m_setAsideRequests{0};
    QByteArray m_rawData;
    int m_responseTime = 0;
    QString m_templateId;
    bool m_loading = false;
    QString m_lastRawRequest;
    QStringList m_rawResponseLines;
    bool m_fullTemplate = false;
    bool m_blockReads = true;
    int m_maxBlockRegisters = 125;
    int m_maxBlockGap = 0;
    std::map<int, BlockLimits> m_blockLimits; // guarded by the item lock
};
