#pragma once

#include "engineclients.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <map>
#include <vector>

class Port;
class PortThread;
class ProcessedRelay;
class Server;
class Tag;

// What runs in run mode: one port thread per enabled port that has active tags.
// Start and stop are called in the user-interface thread.
class Engine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Engine)

public:
    struct Options
    {
        bool clearQueue = false;        // drop what is still queued at every tick
        bool relayProcessed = true;     // relay the processed requests (counter mode)
    };
    // The longest requestsProcessed() waits after the first request of a burst, ms.
    static constexpr int ProcessedInterval = 5;

    explicit Engine(QObject *parent = nullptr);
    ~Engine() override;

    // The client interfaces told of every start and stop (bus services, MQTT, ...):
    // told of a start in the order they were added, of a stop in the reverse order,
    // so that a client added after another sees the tags after it and lets go of
    // them before it. Not owned; a client must outlive the engine or be removed
    // first. Changed only while the engine is stopped.
    void addClient(EngineClients *client);
    void removeClient(EngineClients *client);
    QList<EngineClients *> clients() const { return m_clients; }
    // Replaces the list with the one client (none for nullptr).
    void setClients(EngineClients *clients);

    // Resets the ports' states, opens them (each in a thread of its own, waiting once
    // for all) and starts their threads. Port threads of the previous run that are
    // not destroyed yet are destroyed first: their workers may still be inside an
    // exchange on the connections that the start closes and reopens.
    void start(Server *root, const Options &options);
    // Ends every port thread's loop and waits for them (promptly: the loops do no
    // I/O), then tells every worker to end, cutting short the exchange it is in (see
    // exchangeinterrupt.h); what is queued is dropped with the thread. It never waits
    // on a device: each port thread is destroyed from the event loop once its worker
    // has ended. Connections stay open until the next start.
    void stop();
    bool isRunning() const { return m_running; }
    // Waits for the stopped runs' workers to end (each as soon as its exchange in
    // progress is cut short) and destroys their threads. Call before the tree loses
    // items: until then a worker of a stopped run may still be reading one of its tags.
    void releaseStopped() { destroyRetiredThreads(); }
    // True while threads of a stopped run are still ending.
    bool hasStoppedThreads() const { return !m_retired.isEmpty(); }

    // The running port threads, in the order of the statistics report.
    QList<PortThread *> portThreads() const;

signals:
    // Requests of any port were processed: count of them since the last signal (only
    // when Options::relayProcessed). One signal per ProcessedInterval at most, however
    // many requests the ports finish meanwhile.
    void requestsProcessed(quint64 count);

private:
    // Opens the ports in parallel; true for each that opened.
    std::vector<bool> openPorts(const QList<Port *> &ports);
    void startPort(Port *port, bool opened, const Options &options);
    void destroyRetiredThreads();
    void reapRetiredThreads();

    QList<EngineClients *> m_clients;
    ProcessedRelay *m_processedRelay = nullptr;
    std::map<Port *, PortThread *> m_portThreads;
    // Threads of stopped runs, until their workers have ended.
    QList<QPointer<PortThread>> m_retired;
    bool m_running = false;
};
