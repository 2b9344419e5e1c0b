#include "classfactory.h"

#include "opcserver.h"

#include <stdexcept>

namespace {

const loVendorInfo vendorInfo{0, 2, 1, 0, "Velmora Modbus OPC-DA Server"};

} // namespace

ClassFactory::ClassFactory(OPCServer *server)
    : m_server(server)
{
    if (!server)
        throw std::runtime_error("Null server!");
}

ClassFactory::~ClassFactory() = default;

bool ClassFactory::hasClients() const
{
    QMutexLocker lock(&m_lock);
    return m_clients.loadAcquire() > 0;
}

HRESULT ClassFactory::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory *>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef()
{
    QMutexLocker lock(&m_lock);
    return ULONG(++m_references);
}

ULONG ClassFactory::Release()
{
    // The server owns the factory: the count is kept for nothing and never frees it.
    QMutexLocker lock(&m_lock);
    return 1;
}

HRESULT ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        AddRef();
    else
        Release();
    return S_OK;
}

HRESULT ClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **ppv)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    AddRef();
    // Called through COM: nothing may leave as an exception. A failure before the client
    // exists is a refused client, as when the toolkit refuses it.
    IUnknown *client = nullptr;
    try {
        // The server's lock keeps its service alive until the new client is set up: a
        // stop in the user-interface thread waits for it.
        QMutexLocker serviceLock(&m_server->m_cacheLock);
        if (!m_server->m_service
            || loClientCreate(m_server->m_service, &client, 0, &vendorInfo, &ClassFactory::clientReleased, this) != 0) {
            Release();
            return E_OUTOFMEMORY;
        }
        m_clients.ref();
        const HRESULT hr = client->QueryInterface(riid, ppv);
        if (SUCCEEDED(hr))
            loSetState(m_server->m_service, client, loOP_OPERATE, OPC_STATUS_RUNNING, "Running");
        // The caller keeps the reference QueryInterface gave it; a failed one leaves none,
        // and the client goes (and is counted down) here.
        client->Release();
        return hr;
    } catch (...) {
        // The client (counted down by its release) and any reference given out go.
        if (*ppv) {
            static_cast<IUnknown *>(*ppv)->Release();
            *ppv = nullptr;
        }
        if (client)
            client->Release();
        Release();
        return E_OUTOFMEMORY;
    }
}

void ClassFactory::clientReleased(void *arg, loService *, IUnknown *)
{
    static_cast<ClassFactory *>(arg)->m_clients.deref();
}
