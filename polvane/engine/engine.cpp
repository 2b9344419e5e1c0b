#include "engine.h"
#include "portthread.h"
#include "processedrelay.h"
#include "worker.h"

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "frame/debuglog.h"
#include "modbus/portlink.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>

namespace {

// The descriptors a polling port holds: its connection, and the wake-up descriptor of
// the event loop of each of its two threads (the port thread and the worker). While
// the ports are opened, a port holds two: its connection and its opener thread's.
constexpr long DescriptorsPerPort = 3;
// Kept free for what the program opens while it polls: the files it saves, its log,
// the session bus, the clients' connections.
constexpr long ReservedDescriptors = 64;

// The soft limit of open descriptors and how many of them are free now; false when
// there is no limit to keep to, or the open ones cannot be counted.
bool descriptorRoom(long *limit, long *free)
{
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return false;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    long open = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++open;
    }
    closedir(dir);
    *limit = long(rl.rlim_cur);
    // The list holds the directory's own descriptor too.
    *free = *limit - (open - 1);
    return true;
}

// Takes out of ports, from the first one the open-files limit has no room for, every
// port that would not fit, and returns them. A thread that cannot get a descriptor for
// its event loop ends the whole program, so a port is only started where all of its
// descriptors fit, with some to spare.
QList<Port *> takeWhatDoesNotFit(QList<Port *> *ports, long *limit)
{
    long free = 0;
    if (!descriptorRoom(limit, &free))
        return {};
    long room = free - ReservedDescriptors;
    qsizetype fit = 0;
    for (; fit < ports->size(); ++fit) {
        // An open connection is reopened in its place: it takes no new descriptor.
        const long needed = DescriptorsPerPort - (ports->at(fit)->isOpen() ? 1 : 0);
        if (room < needed)
            break;
        room -= needed;
    }
    const QList<Port *> left = ports->mid(fit);
    ports->resize(fit);
    return left;
}

// The ports left out are not polled in this run; they and their tags say why.
void reportNoRoom(const QList<Port *> &ports, long limit, qsizetype started)
{
    const QString reason = QStringLiteral("Config error(not started: the open-files limit of %1 leaves no room "
                                          "for this port; raise it, for example with ulimit -n, and start again)")
                               .arg(limit);
    PV_ERR(QStringLiteral("%1 of %2 ports not started: the open-files limit of %3 leaves no room for them")
               .arg(ports.size())
               .arg(ports.size() + started)
               .arg(limit));
    for (Port *port : ports) {
        PV_ERR(QStringLiteral("port '%1' not started: no room left under the open-files limit").arg(port->name()));
        port->setState(ServerItem::StateConfigError, reason);
        for (Tag *tag : port->activeTags())
            tag->setState(ServerItem::StateConfigError, reason);
    }
}

} // namespace

Engine::Engine(QObject *parent)
    : QObject(parent)
    , m_processedRelay(new ProcessedRelay(this))
{
    // The statistics need no fresher count: a fast engine then wakes this thread a
    // few times per interval instead of once per request.
    m_processedRelay->setInterval(ProcessedInterval);
    connect(m_processedRelay, &ProcessedRelay::processed, this, &Engine::requestsProcessed);
}

Engine::~Engine()
{
    stop();
    // Threads whose deferred deletion has not run yet are freed with the engine.
    destroyRetiredThreads();
}

void Engine::addClient(EngineClients *client)
{
    Q_ASSERT(!m_running);
    if (client && !m_clients.contains(client))
        m_clients.append(client);
}

void Engine::removeClient(EngineClients *client)
{
    Q_ASSERT(!m_running);
    m_clients.removeAll(client);
}

void Engine::setClients(EngineClients *clients)
{
    m_clients.clear();
    addClient(clients);
}

void Engine::destroyRetiredThreads()
{
    // Every worker is told to end before the first destruction waits for one; each cuts
    // its exchange in progress short, so none waits out a time-out.
    const QList<QPointer<PortThread>> retired = std::exchange(m_retired, {});
    for (const QPointer<PortThread> &thread : retired) {
        if (thread)
            thread->worker()->finish();
    }
    for (const QPointer<PortThread> &thread : retired)
        delete thread.data();
}

void Engine::reapRetiredThreads()
{
    // A retired thread goes once its loop and its worker have both ended, so that its
    // destruction never waits on a device.
    for (qsizetype i = m_retired.size() - 1; i >= 0; --i) {
        PortThread *thread = m_retired.at(i).data();
        if (!thread) {
            m_retired.removeAt(i);
        } else if (thread->isFinished() && thread->worker()->isFinished()) {
            m_retired.removeAt(i);
            delete thread;
        }
    }
}

void Engine::start(Server *root, const Options &options)
{
    if (m_running || !root)
        return;
    destroyRetiredThreads();
    PV_INFO(QStringLiteral("tags count = %1").arg(root->tagCount()));
    const QList<Port *> ports = root->ports();
    // States are reset before the clients are given the tags: a tag they cannot serve
    // keeps the state that says so.
    for (Port *port : ports) {
        port->resetState();
        // Every run starts with its devices in service and their demotions uncounted.
        for (int i = 0; i < port->childCount(); ++i) {
            if (auto *device = qobject_cast<Device *>(port->child(i)))
                device->resetSetAside();
        }
    }
    if (!m_clients.isEmpty()) {
        const QList<Tag *> active = root->activeTags();
        for (EngineClients *client : std::as_const(m_clients))
            client->engineStarting(active);
    }

    QStringList portNames;
    for (Port *port : ports)
        portNames.append(port->name());
    PV_INFO(QStringLiteral("portNames = %1").arg(portNames.join(QStringLiteral(", "))));

    QList<Port *> toOpen;
    for (Port *port : ports) {
        if (!port->isEnabled())
            PV_INFO(QStringLiteral("port '%1' disabled").arg(port->name()));
        else if (port->activeTags().isEmpty())
            PV_INFO(QStringLiteral("port '%1' has no active tags").arg(port->name()));
        else
            toOpen.append(port);
    }
    long limit = 0;
    const QList<Port *> noRoom = takeWhatDoesNotFit(&toOpen, &limit);
    if (!noRoom.isEmpty())
        reportNoRoom(noRoom, limit, toOpen.size());
    const std::vector<bool> opened = openPorts(toOpen);
    for (qsizetype i = 0; i < toOpen.size(); ++i)
        startPort(toOpen.at(i), opened.at(size_t(i)), options);
    m_running = true;
}

std::vector<bool> Engine::openPorts(const QList<Port *> &ports)
{
    // Each port is (re)opened in a thread of its own and the start waits once for all
    // of them: unreachable devices cost one connect time-out together, not one each.
    const size_t count = size_t(ports.size());
    std::vector<std::atomic<bool>> results(count);
    std::vector<std::unique_ptr<QThread>> openers;
    openers.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Port *port = ports.at(qsizetype(i));
        std::atomic<bool> *result = &results[i];
        openers.emplace_back(QThread::create([port, result] {
            PortLink &link = PortLink::of(port);
            if (link.isOpen())
                link.close();
            result->store(link.open(), std::memory_order_release);
        }));
        openers.back()->setObjectName(QStringLiteral("open ") + port->name());
        openers.back()->start();
    }
    for (const std::unique_ptr<QThread> &opener : openers)
        opener->wait();
    std::vector<bool> opened(count);
    for (size_t i = 0; i < count; ++i)
        opened[i] = results[i].load(std::memory_order_acquire);
    return opened;
}

void Engine::startPort(Port *port, bool opened, const Options &options)
{
    const QList<Tag *> active = port->activeTags();
    if (!opened) {
        // The port keeps its thread: every poll tries to open it again, so polling
        // recovers when the device comes back. Until then its tags carry the port
        // error, which clients see as "not connected".
        PV_ERR(QStringLiteral("fail open port '%1', %2").arg(port->name(), port->stateText()));
        const QString text = port->stateString(ServerItem::StatePortError, 0);
        for (Tag *tag : active)
            tag->setState(ServerItem::StatePortError, text);
    } else {
        PV_INFO(QStringLiteral("begin port '%1'").arg(port->name()));
    }

    auto *thread = new PortThread(this);
    // Destroyed once its loop and its worker have both ended (reapRetiredThreads).
    connect(thread->worker(), &QThread::finished, this, &Engine::reapRetiredThreads, Qt::QueuedConnection);
    // Counted in the worker's thread; the relay hands the counts over in bursts. The
    // relay outlives every worker: the threads are destroyed before the engine's
    // children.
    if (options.relayProcessed) {
        ProcessedRelay *relay = m_processedRelay;
        connect(thread, &PortThread::requestProcessed, relay, [relay] { relay->add(); }, Qt::DirectConnection);
    }
    m_portThreads[port] = thread;
    thread->setPort(port);
    thread->setClearQueue(options.clearQueue);
    thread->start();
}

void Engine::stop()
{
    if (!m_running)
        return;
    PV_INFO(QStringLiteral("stopping engine"));
    for (auto client = m_clients.crbegin(); client != m_clients.crend(); ++client)
        (*client)->engineStopping();
    // All loops are told to end before the first wait: they end promptly, since they
    // only serve timers and queued slots. The workers are then told to end too; each
    // cuts short the exchange it is in, and its port thread, destroyed once it has
    // ended, drops what is still queued.
    for (const auto &entry : m_portThreads)
        entry.second->quit();
    for (const auto &entry : m_portThreads)
        entry.second->wait();
    for (const auto &entry : m_portThreads) {
        entry.second->worker()->finish();
        m_retired.append(entry.second);
    }
    m_portThreads.clear();
    m_running = false;
    // Workers that were idle may have ended already.
    QMetaObject::invokeMethod(this, &Engine::reapRetiredThreads, Qt::QueuedConnection);
}

QList<PortThread *> Engine::portThreads() const
{
    QList<PortThread *> threads;
    for (const auto &entry : m_portThreads)
        threads.append(entry.second);
    return threads;
}
