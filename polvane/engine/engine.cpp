#include "engine.h"
#include "portthread.h"

#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "frame/debuglog.h"

#include <utility>

Engine::Engine(QObject *parent)
    : QObject(parent)
{
}

Engine::~Engine()
{
    stop();
    // Threads whose deferred deletion has not run yet are freed with the engine.
    destroyRetiredThreads();
}

void Engine::destroyRetiredThreads()
{
    // Each destruction stops its worker and waits for the exchange in progress.
    const QList<QPointer<PortThread>> retired = std::exchange(m_retired, {});
    for (const QPointer<PortThread> &thread : retired)
        delete thread.data();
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
    for (Port *port : ports)
        port->resetState();
    if (m_clients)
        m_clients->engineStarting(root->activeTags());

    QStringList portNames;
    for (Port *port : ports)
        portNames.append(port->name());
    PV_INFO(QStringLiteral("portNames = %1").arg(portNames.join(QStringLiteral(", "))));

    for (Port *port : ports)
        startPort(port, options);
    m_running = true;
}

void Engine::startPort(Port *port, const Options &options)
{
    if (!port->isEnabled()) {
        PV_INFO(QStringLiteral("port '%1' disabled").arg(port->name()));
        return;
    }
    const QList<Tag *> active = port->activeTags();
    if (active.isEmpty()) {
        PV_INFO(QStringLiteral("port '%1' has no active tags").arg(port->name()));
        return;
    }
    if (port->isOpen())
        port->close();
    if (!port->open()) {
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
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (options.relayProcessed)
        connect(thread, &PortThread::requestProcessed, this, &Engine::requestProcessed, Qt::QueuedConnection);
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
    if (m_clients)
        m_clients->engineStopping();
    for (const auto &entry : m_portThreads) {
        entry.second->quit();
        entry.second->wait();
        m_retired.append(entry.second);
    }
    m_portThreads.clear();
    m_running = false;
}

QList<PortThread *> Engine::portThreads() const
{
    QList<PortThread *> threads;
    for (const auto &entry : m_portThreads)
        threads.append(entry.second);
    return threads;
}
