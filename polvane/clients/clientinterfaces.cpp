#include "clientinterfaces.h"

#include "ddeserver.h"
#include "frame/appsettings.h"
#include "opcserver.h"

ClientInterfaces::ClientInterfaces(bool opcEnabledAtStart, bool opcForcedAtStart, QObject *parent)
    : QObject(parent)
    , m_opcEnabledAtStart(opcEnabledAtStart)
    , m_opcForcedAtStart(opcForcedAtStart)
{
}

ClientInterfaces::~ClientInterfaces()
{
    m_ddeServer.reset();
    delete m_opcServer;
}

bool ClientInterfaces::hasClients() const
{
    return m_opcServer && m_opcServer->hasClients();
}

void ClientInterfaces::engineStarting(const QList<Tag *> &activeTags)
{
    if (m_busServicesAvailable && (m_opcEnabledAtStart || m_opcForcedAtStart)) {
        if (m_opcServer) {
            m_opcServer->stopService();
            m_opcServer->startService(activeTags);
        } else {
            m_opcServer = new OPCServer(activeTags, this);
        }
    }

    // A server left from a run whose stop had DDE off serves the tags of that run: it
    // goes, and a new one serves this run when DDE is on.
    m_ddeServer.reset();
    if (m_busServicesAvailable && AppSettings::instance()->dde_enabled)
        m_ddeServer = std::make_unique<DDEServer>(QLatin1String(DDEServer::ServiceName), activeTags);
    for (EngineClients *more : std::as_const(m_more))
        more->engineStarting(activeTags);
}

void ClientInterfaces::addClients(EngineClients *more)
{
    if (more && !m_more.contains(more))
        m_more.append(more);
}

void ClientInterfaces::removeClients(EngineClients *more)
{
    m_more.removeAll(more);
}

void ClientInterfaces::engineStopping()
{
    for (EngineClients *more : std::as_const(m_more))
        more->engineStopping();
    if ((m_opcEnabledAtStart || m_opcForcedAtStart) && m_opcServer) {
        m_opcServer->stopService();
        // A process launched for a client returns to the user's own setting.
        m_opcForcedAtStart = false;
        AppSettings::instance()->opc_forced = false;
    }
    if (AppSettings::instance()->dde_enabled)
        m_ddeServer.reset();
}
