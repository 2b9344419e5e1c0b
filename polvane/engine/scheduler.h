#pragma once

#include "config/writecompletion.h"

#include <QList>
#include <QObject>
#include <QVariant>

#include <map>

class Tag;
class Worker;

// A port's request producer: one repeating timer per distinct polling period; each
// tick offers a read request for every enabled readable tag of that period to the
// worker. It also turns the tags' write requests into write requests for the worker.
// Lives in the port thread and never does Modbus I/O itself.
//
// Period 0 means "as often as the link allows": its tags have no timer but are
// offered again each time the worker's queue runs empty, so they are polled
// back to back without piling up requests that would only be dropped (and
// without spinning the port thread).
class Scheduler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Scheduler)

public:
    explicit Scheduler(Worker *worker);
    ~Scheduler() override;

    void addTag(Tag *tag);
    // stop(), then forget every tag.
    void clear();
    void setClearQueue(bool on) { m_clearQueueOnTick = on; }
    bool isRunning() const { return m_running; }
    // The tags of each period, in the order they were added.
    const std::map<int, QList<Tag *>> &periodGroups() const { return m_periodGroups; }
    int timerCount() const { return static_cast<int>(m_timerToPeriod.size()); }

public slots:
    void start();
    void stop();
    // A tag's writeRequest(value, completion): queue a write of exactly that value,
    // which answers completion when it has run (or fails it at once for a tag that
    // takes no writes).
    void onTagWriteRequest(const QVariant &value, const WriteCompletion &completion);
    // The worker's queue ran empty: offer the period-0 tags again.
    void onQueueDrained();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void startTimerFor(int period);
    void startContinuous();
    void tick(int period);

    Worker *m_worker = nullptr;
    std::map<int, QList<Tag *>> m_periodGroups;
    std::map<int, int> m_timerToPeriod;
    std::map<int, int> m_periodToTimer;
    bool m_running = false;
    bool m_clearQueueOnTick = false;
};
