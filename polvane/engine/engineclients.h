#pragma once

#include <QList>

class Tag;

// A client interface (the bus services with their OPC and DDE servers, the MQTT
// publisher, ...) as the engine sees them: each one in the engine's list is told of
// the active tags of the whole configuration before the ports start, and told when
// polling stops. Called in the user-interface thread.
class EngineClients
{
public:
    virtual ~EngineClients() = default;
    virtual void engineStarting(const QList<Tag *> &activeTags) = 0;
    virtual void engineStopping() = 0;
};
