#pragma once

#include "engine/engineclients.h"

#include <QtCore/QObject>

#include <memory>

class DDEServer;
class OPCServer;

// Joins the OPC and DDE servers to the engine's start and stop. The OPC switches are
// those of the configuration loaded at start-up (a process launched for a client is
// forced on); the DDE switch is read from the settings at every start and stop.
// Called in the user-interface thread.
class ClientInterfaces : public QObject, public EngineClients
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientInterfaces)

public:
    ClientInterfaces(bool opcEnabledAtStart, bool opcForcedAtStart, QObject *parent = nullptr);
    ~ClientInterfaces() override;

    // Starts (or restarts) the OPC service and makes the DDE server, as switched.
    void engineStarting(const QList<Tag *> &activeTags) override;
    // Stops the OPC service (a forced start is then forgotten) and, when DDE is on,
    // destroys the DDE server.
    void engineStopping() override;

    // Without a session bus nobody can reach the OPC and DDE servers, and the OPC class
    // cannot be registered: then the starts make neither, and the further client
    // interfaces (MQTT) serve alone. On by default.
    void setBusServicesAvailable(bool available) { m_busServicesAvailable = available; }
    bool busServicesAvailable() const { return m_busServicesAvailable; }

    bool opcEnabledAtStart() const { return m_opcEnabledAtStart; }
    bool opcForcedAtStart() const { return m_opcForcedAtStart; }
    // The OPC server once made; it lives as long as this object.
    OPCServer *opcServer() const { return m_opcServer; }
    DDEServer *ddeServer() const { return m_ddeServer.get(); }
    // True while an OPC client is connected (asked before a stop).
    bool hasClients() const;
    // A further client interface (the MQTT publisher), told of every start after the OPC
    // and DDE servers and of every stop before them. Not owned; it must outlive this object
    // or be removed first.
    void addClients(EngineClients *more);
    void removeClients(EngineClients *more);

private:
    bool m_opcEnabledAtStart = false;
    bool m_opcForcedAtStart = false;
    bool m_busServicesAvailable = true;
    OPCServer *m_opcServer = nullptr; // child
    std::unique_ptr<DDEServer> m_ddeServer;
    QList<EngineClients *> m_more;
};
