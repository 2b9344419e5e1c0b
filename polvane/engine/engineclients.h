#pragma once

#include <QList>

class Tag;

// The client interfaces (OPC and DDE servers) as the engine sees them: told of the
// active tags of the whole configuration before the ports start, and told when
// polling stops. Called in the user-interface thread.
class EngineClients
{
public:
    virtual ~EngineClients() = default;
    virtual void engineStarting(const QList<Tag *> &activeTags) = 0;
    virtual void engineStopping() = 0;
};
