#include "worker.h"
#include "blockread.h"
#include "pollingpriority.h"
#include "request.h"
#include "valuebatch.h"

#include "config/device.h"
#include "config/tag.h"
#include "frame/debuglog.h"

#include <QMetaMethod>

bool Worker::LowerPriority::operator()(const Request *a, const Request *b) const
{
    // Max-heap: "lower" comes out later. Among equal priorities the later offer is
    // the lower one, so the heap hands them out first come, first served.
    if (a->priority() != b->priority())
        return a->priority() < b->priority();
    return a->sequence() > b->sequence();
}

Worker::Worker(QObject *parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("worker"));
    m_clock.start();
}

Worker::~Worker()
{
    stop();
    wait();
    // QThread::wait() synchronises inside Qt, out of ThreadSanitizer's sight; this
    // acquire pairs with the release at the end of run().
    (void)m_ended.load(std::memory_order_acquire);
    // Requests are plain data for the queue: nothing else refers to them, so they
    // are freed here rather than left to an event loop that has ended.
    std::vector<Request *> left;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        left = takeAllLocked();
    }
    qDeleteAll(left);
}

void Worker::run()
{
    pollingpriority::lowerCurrentThread();
    execute();
    m_ended.store(true, std::memory_order_release);
}

void Worker::addRequest(Request *request)
{
    if (!request)
        return;
    {
        std::unique_lock<std::shared_mutex> stats(m_statsLock);
        ++m_scheduledCount;
    }
    Request *dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        const bool read = request->requestType() == Request::Read && request->tag();
        if (read && m_queuedReads.count(request->tag())) {
            std::unique_lock<std::shared_mutex> stats(m_statsLock);
            ++m_droppedCount;
            dropped = request;
        } else if (m_queue.size() < static_cast<size_t>(QueueLimit)) {
            request->setSequence(m_nextSequence++);
            m_queue.push(request);
            if (read)
                m_queuedReads.insert(request->tag());
        } else {
            std::unique_lock<std::shared_mutex> stats(m_statsLock);
            ++m_droppedCount;
            dropped = request;
        }
        ++m_wakeups;
    }
    m_wakeup.notify_one();
    delete dropped;
}

std::vector<Request *> Worker::takeAllLocked()
{
    std::vector<Request *> taken;
    taken.reserve(m_queue.size());
    m_queuedReads.clear();
    while (!m_queue.empty()) {
        taken.push_back(m_queue.top());
        m_queue.pop();
    }
    return taken;
}

void Worker::clearQueue()
{
    static const QMetaMethod drainedSignal = QMetaMethod::fromSignal(&Worker::queueDrained);
    std::vector<Request *> dropped;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        PV_INFO(QStringLiteral("*** dropping %1 requests").arg(m_queue.size()));
        if (!m_queue.empty()) {
            std::unique_lock<std::shared_mutex> stats(m_statsLock);
            m_droppedCount += m_queue.size();
        }
        dropped = takeAllLocked();
    }
    qDeleteAll(dropped);
    if (!dropped.empty() && isSignalConnected(drainedSignal))
        emit queueDrained();
}

int Worker::queueLength() const
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return static_cast<int>(m_queue.size());
}

QList<Worker::QueuedRequest> Worker::queuedRequests() const
{
    Queue copy;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        copy = m_queue;
    }
    QList<QueuedRequest> requests;
    requests.reserve(static_cast<qsizetype>(copy.size()));
    for (; !copy.empty(); copy.pop()) {
        const Request *request = copy.top();
        requests.append({request->requestType(), request->tag(), request->value(), request->priority()});
    }
    return requests;
}

void Worker::stop()
{
    m_running.store(false);
    m_interrupt.trigger();
    clearQueue();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        ++m_wakeups;
    }
    m_wakeup.notify_one();
}

void Worker::finish()
{
    m_running.store(false);
    m_interrupt.trigger();
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        ++m_wakeups;
    }
    m_wakeup.notify_one();
}

void Worker::execute()
{
    static const QMetaMethod drainedSignal = QMetaMethod::fromSignal(&Worker::queueDrained);
    // The values of this thread's reads are announced in batches (see ValueBatch).
    ValueBatch values;
    Tag::ValueSink *const previousSink = Tag::setValueSink(&values);
    m_interrupt.watch();
    while (m_running.load()) {
        Request *request = nullptr;
        bool drained = false;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            if (m_wakeups == 0 && !values.isEmpty()) {
                // Nothing to do right now: what is held goes out before the wait.
                lock.unlock();
                values.flush();
                lock.lock();
            }
            m_wakeup.wait(lock, [this] { return m_wakeups > 0; });
            --m_wakeups;
            if (m_queue.empty())
                continue;
            request = m_queue.top();
            m_queue.pop();
            if (request->requestType() == Request::Read)
                m_queuedReads.erase(request->tag());
            drained = m_queue.empty();
        }
        BlockRead::Span block;
        std::vector<Request *> joined;
        if (!drained && request->requestType() == Request::Read && BlockRead::spanOf(request->tag(), &block)) {
            // The device's limits are looked up outside the queue lock.
            const BlockRead::Limits limits = BlockRead::limitsOf(request->tag()->device(), block.function);
            std::lock_guard<std::mutex> lock(m_queueLock);
            joined = takeBlockLocked(request, &block, limits);
            drained = m_queue.empty();
        }
        // Said before the exchange, so that new requests are ready when it ends.
        if (drained && isSignalConnected(drainedSignal))
            emit queueDrained();

        if (joined.empty()) {
            processOne(request, values);
            continue;
        }
        BlockRead shared(request->tag()->device(), block);
        Tag::BlockSource *const previousSource = Tag::setBlockSource(&shared);
        std::vector<Tag *> tags{request->tag()};
        processOne(request, values);
        for (Request *member : joined) {
            // A stop ends the block too: nothing runs after the exchange it cut short.
            if (!m_running.load()) {
                std::unique_lock<std::shared_mutex> stats(m_statsLock);
                ++m_droppedCount;
                stats.unlock();
                delete member;
                continue;
            }
            tags.push_back(member->tag());
            processOne(member, values);
        }
        Tag::setBlockSource(previousSource);
        // A block cut short by a stop teaches nothing about the device.
        if (!ExchangeInterrupt::cutShort())
            shared.learn(tags);
    }
    ExchangeInterrupt::unwatch();
    // Before the loop ends: the tags may go once the worker has ended.
    values.flush();
    Tag::setValueSink(previousSink);
}

std::vector<Request *> Worker::takeBlockLocked(Request *first, BlockRead::Span *block,
                                               const BlockRead::Limits &limits)
{
    // How far behind the first read joining reads are looked for: a block holds at
    // most 125 registers, so a few hundred reads of the same priority cover it.
    constexpr size_t LookAhead = 256;
    const Device *device = first->tag()->device();
    std::vector<Request *> candidates;
    std::vector<BlockRead::Span> spans;
    std::vector<Request *> passed;
    while (!m_queue.empty() && candidates.size() + passed.size() < LookAhead) {
        Request *next = m_queue.top();
        // Nothing joins from behind a write or a request of another priority: the
        // block must never make them wait longer than they would have.
        if (next->requestType() != Request::Read || next->priority() != first->priority())
            break;
        m_queue.pop();
        BlockRead::Span span;
        if (BlockRead::spanOf(next->tag(), &span) && next->tag()->device() == device
            && span.function == block->function) {
            candidates.push_back(next);
            spans.push_back(span);
        } else {
            passed.push_back(next);
        }
    }
    std::vector<Request *> joined;
    std::vector<bool> taken(candidates.size(), false);
    for (size_t index : BlockRead::grow(*block, spans, limits))
        taken[index] = true;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (taken[i]) {
            joined.push_back(candidates[i]);
            m_queuedReads.erase(candidates[i]->tag());
        } else {
            passed.push_back(candidates[i]);
        }
    }
    // Back where they were: the sequence keeps their order among equals.
    for (Request *request : passed)
        m_queue.push(request);
    // Each joined read was offered with a wake-up of its own.
    m_wakeups -= qMin(m_wakeups, static_cast<int>(joined.size()));
    return joined;
}

void Worker::processOne(Request *request, ValueBatch &values)
{
    static const QMetaMethod processedSignal = QMetaMethod::fromSignal(&Worker::requestProcessed);
    const bool ok = runRequest(request, values);
    if (values.isDue())
        values.flush();
    Tag *tag = request->tag();
    if (ExchangeInterrupt::cutShort()) {
        // Cut short by a stop: as if it had still been queued.
        {
            std::unique_lock<std::shared_mutex> stats(m_statsLock);
            ++m_droppedCount;
        }
        delete request;
        return;
    }
    {
        std::unique_lock<std::shared_mutex> stats(m_statsLock);
        ++m_processedCount;
        if (ok)
            m_window.add(tag ? static_cast<quint64>(qMax(0, tag->responseTime())) : 0);
        else
            ++m_failedCount;
    }
    // After the lock is released: a receiver reached directly (the port thread's
    // relay is one) may read the counters, which take the same lock.
    if (isSignalConnected(processedSignal))
        emit requestProcessed();
    // Executed requests are freed here, in the thread that ran them: nothing else
    // refers to a request once it has left the queue.
    delete request;
}

bool Worker::runRequest(Request *request, ValueBatch &values)
{
    Tag *tag = request->tag();
    Device *device = tag ? tag->device() : nullptr;
    if (!device)
        return request->process();
    if (device->isSetAside(m_clock.elapsed())) {
        // The tag's empty value follows the values read before it.
        values.flush();
        device->countSetAsideRequest();
        request->refuse(device->setAsideText());
        return false;
    }
    const bool ok = request->process();
    // A request cut short by a stop says nothing about the device.
    if (ExchangeInterrupt::cutShort())
        return ok;
    switch (device->noteExchange(request->exchangeState(), m_clock.elapsed())) {
    case Device::Demotion::SetAside:
        PV_ERR(QStringLiteral("device '%1' set aside for %2 ms after %3 time-outs in a row")
                   .arg(device->path())
                   .arg(device->demoteForMs())
                   .arg(device->demoteAfter()));
        break;
    case Device::Demotion::SetAsideAgain:
        PV_INFO(QStringLiteral("device '%1' did not answer its probe, set aside again").arg(device->path()));
        break;
    case Device::Demotion::Back:
        PV_INFO(QStringLiteral("device '%1' answers again").arg(device->path()));
        break;
    case Device::Demotion::None:
        break;
    }
    return ok;
}

quint64 Worker::scheduledCount() const
{
    std::shared_lock<std::shared_mutex> stats(m_statsLock);
    return m_scheduledCount;
}

quint64 Worker::processedCount() const
{
    std::shared_lock<std::shared_mutex> stats(m_statsLock);
    return m_processedCount;
}

quint64 Worker::failedCount() const
{
    std::shared_lock<std::shared_mutex> stats(m_statsLock);
    return m_failedCount;
}

quint64 Worker::droppedCount() const
{
    std::shared_lock<std::shared_mutex> stats(m_statsLock);
    return m_droppedCount;
}

quint64 Worker::minProcessingTime() const
{
    std::shared_lock<std::shared_mutex> stats(m_statsLock);
    return m_window.min();
}

quint64 Worker::maxProcessingTime() const
{
    std::shared_lock<std::shared_mutex> stats(m_statsLock);
    return m_window.max();
}

quint64 Worker::averageProcessingTime() const
{
    std::shared_lock<std::shared_mutex> stats(m_statsLock);
    return m_window.average();
}
