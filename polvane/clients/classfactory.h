#pragma once

#include "com/com.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QMutex>

struct loService;
class OPCServer;

// The class object through which client programs reach the OPC server: every
// CreateInstance attaches one toolkit client to the server's running service and counts
// it until the toolkit reports it released. Called by the COM layer in its bus thread.
// Owned by the OPCServer; reference counting never frees it.
class ClassFactory final : public IClassFactory
{
public:
    // A null server is a programming error: throws std::runtime_error("Null server!").
    explicit ClassFactory(OPCServer *server);
    ~ClassFactory() override;
    Q_DISABLE_COPY_MOVE(ClassFactory)

    bool hasClients() const;

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override;
    HRESULT LockServer(BOOL lock) override;

private:
    // The toolkit's release notification; service is stale after a service restart and
    // is never looked at.
    static void clientReleased(void *arg, loService *service, IUnknown *client);

    mutable QMutex m_lock;
    int m_references = 0;
    QAtomicInt m_clients{0};
    OPCServer *m_server = nullptr;
};
