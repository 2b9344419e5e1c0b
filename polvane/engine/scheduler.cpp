/*
 * Turns elapsed time and the state of the worker's queue into requests. start() arms the timers,
 * timerEvent() maps a timer's id back to its period, and tick() offers that period's reads; period
 * 0 reaches the same tick() through the worker's drained signal. m_running gates both paths, so an
 * event arriving after stop() offers nothing. Requests pass to the worker, which frees them.
 */
#include "scheduler.h"
#include "request.h"
#include "worker.h"

#include "config/tag.h"
#include "frame/debuglog.h"

#include <QTimerEvent>

Scheduler::Scheduler(Worker *worker)
    : m_worker(worker)
{
    setObjectName(QStringLiteral("scheduler"));
}

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::addTag(Tag *tag)
{
    if (!tag)
        return;
    // A negative period joins group 0: -5 is polled back to back like 0.
    const int period = qMax(0, tag->period());
    // Looked up before the append below, whose operator[] creates the group and would hide that it
    // is new.
    const bool newGroup = m_periodGroups.find(period) == m_periodGroups.end();
    if (m_running && newGroup && period > 0)
        startTimerFor(period);
    PV_INFO(QStringLiteral("add tag '%1' with period %2 to scheduler").arg(tag->name()).arg(period));
    m_periodGroups[period].append(tag);
    // Comes after the append because startContinuous() ticks at once and must find the tag; a
    // timer fires only later, from the event loop.
    if (m_running && newGroup && period <= 0)
        startContinuous();
}

void Scheduler::clear()
{
    // Must come first: stop() walks the groups to find the tags to disconnect.
    stop();
    m_periodGroups.clear();
}

void Scheduler::startTimerFor(int period)
{
    if (m_periodToTimer.count(period))
        return;
    const int id = startTimer(qMax(0, period), Qt::PreciseTimer);
    if (id == 0) {
        PV_ERR(QStringLiteral("cannot start a timer of %1 ms").arg(period));
        return;
    }
    m_timerToPeriod[id] = period;
    m_periodToTimer[period] = id;
}

void Scheduler::start()
{
    PV_INFO(QStringLiteral("starting scheduler"));
    for (const auto &group : m_periodGroups) {
        for (Tag *tag : group.second)
            connect(tag, &Tag::writeRequest, this, &Scheduler::onTagWriteRequest, Qt::AutoConnection);
    }
    for (const auto &group : m_periodGroups) {
        if (group.first > 0)
            startTimerFor(group.first);
    }
    m_running = true;
    if (m_periodGroups.count(0))
        startContinuous();
}

void Scheduler::startContinuous()
{
    // Queued: the queue runs empty in the worker thread; a drain from clearQueue()
    // in this thread must not re-enter a tick either.
    connect(m_worker, &Worker::queueDrained, this, &Scheduler::onQueueDrained,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    // Primes the cycle: the worker reports a drained queue only after requests were in it, so
    // period-0 tags alone would otherwise never start.
    tick(0);
}

void Scheduler::onQueueDrained()
{
    if (m_running && m_periodGroups.count(0))
        tick(0);
}

// Leaves both timer maps empty, so a repeated call kills no timer. PortThread depends on this: it
// stops the scheduler in its own thread, then again from its destructor.
void Scheduler::stop()
{
    PV_INFO(QStringLiteral("stopping scheduler"));
    m_running = false;
    for (const auto &timer : m_timerToPeriod)
        killTimer(timer.first);
    for (const auto &group : m_periodGroups) {
        for (Tag *tag : group.second)
            disconnect(tag, &Tag::writeRequest, this, &Scheduler::onTagWriteRequest);
    }
    m_timerToPeriod.clear();
    m_periodToTimer.clear();
    disconnect(m_worker, &Worker::queueDrained, this, &Scheduler::onQueueDrained);
}

void Scheduler::timerEvent(QTimerEvent *event)
{
    if (!m_running)
        return;
    const auto found = m_timerToPeriod.find(event->timerId());
    if (found == m_timerToPeriod.end()) {
        PV_ERR(QStringLiteral("there's no tags belonging to timer '%1'").arg(event->timerId()));
        return;
    }
    tick(found->second);
}

void Scheduler::tick(int period)
{
    PV_INFO(QStringLiteral("###processing tags with %1 period###").arg(period));
    // Period 0 is only offered when the queue has run empty: nothing to clear, and
    // clearing could drop what another period's tick has just offered.
    if (m_clearQueueOnTick && period > 0)
        m_worker->clearQueue();
    const auto group = m_periodGroups.find(period);
    if (group == m_periodGroups.end())
        return;
    for (Tag *tag : group->second) {
        // Checked at every tick, so a tag disabled during the run is skipped from the next tick on
        // and its group stays unchanged.
        if (!tag->isEnabled() || !Tag::accessAllowsRead(tag->access()))
            continue;
        auto *request = new Request;
        request->setTag(tag);
        // If this tag's previous read is still queued, the worker drops the new one and counts it
        // as dropped.
        m_worker->addRequest(request);
    }
}

void Scheduler::onTagWriteRequest(const QVariant &value, const WriteCompletion &completion)
{
    // sender() is set only while a signal is being delivered; a plain call finds no tag and fails
    // the completion.
    auto *tag = qobject_cast<Tag *>(sender());
    if (!tag || !Tag::accessAllowsWrite(tag->access())) {
        completion.complete(false, QStringLiteral("the tag takes no writes"));
        return;
    }
    auto *request = new Request;
    request->setType(Request::Write);
    request->setTag(tag);
    // The value the client sent, carried by the signal: the tag's own value may
    // already have been replaced by a poll that finished in between.
    request->setValue(value);
    request->setCompletion(completion);
    m_worker->addRequest(request);
}
