#pragma once

#include "engineclients.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <map>

class Port;
class PortThread;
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
        bool relayProcessed = true;     // relay every processed request (counter mode)
    };

    explicit Engine(QObject *parent = nullptr);
    ~Engine() override;

    void setClients(EngineClients *clients) { m_clients = clients; }

    // Resets the ports' states, opens them and starts their threads. Port threads of
    // the previous run that still wait for their deferred destruction are destroyed
    // first: their workers may still be inside an exchange on the connections that
    // the start closes and reopens.
    void start(Server *root, const Options &options);
    // Ends every port thread's loop and waits for it; the threads are destroyed
    // when the event loop next runs, after their workers have finished the
    // request in progress. Connections stay open until the next start.
    void stop();
    bool isRunning() const { return m_running; }

    // The running port threads, in the order of the statistics report.
    QList<PortThread *> portThreads() const;

signals:
    // A request of any port was processed (only when Options::relayProcessed).
    void requestProcessed();

private:
    void startPort(Port *port, const Options &options);
    void destroyRetiredThreads();

    EngineClients *m_clients = nullptr;
    std::map<Port *, PortThread *> m_portThreads;
    // Threads of stopped runs, until their deferred destruction has run.
    QList<QPointer<PortThread>> m_retired;
    bool m_running = false;
};
