#pragma once

// The toolkit's core: tags, namespace, cache and client state, with no transport in it.
// The bus transport (dbusclient.cpp) is one user of ToolkitClient's operations; another
// transport would be another.

#include "opctoolkit/opctoolkit.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

struct TagRecord
{
    QString itemId;
    loRealTag handle = 0;
    unsigned rights = 0;
    VARTYPE canonical = VT_EMPTY;
    ComVariant value;
    FILETIME time;
    WORD quality = OPC_QUALITY_NOT_CONNECTED;
};

struct NamespaceNode
{
    std::map<QString, std::unique_ptr<NamespaceNode>> branches;
    std::set<QString> leaves;
};

struct ValueUpdate
{
    QString itemId;
    ComVariant value;
    WORD quality = 0;
    FILETIME time;
};

// What a transport does for a client when the core has something for it. Called with
// the service's mutex held: post, do not work.
class ClientSink
{
public:
    virtual void updatesPending() = 0;
    virtual void stateChanged(int operation, int state, const QString &reason) = 0;

protected:
    ~ClientSink() = default;
};

struct ClientState
{
    std::vector<bool> subscribed; // by tag id
    std::vector<ValueUpdate> pending;
    bool signalled = false;       // updatesPending sent, pending not taken yet
    ClientSink *sink = nullptr;
    int state = 0;
    QString reason;
};

struct ServiceCore
{
    QMutex mutex;
    loDriver driver{};
    unsigned maxTags = 0;
    bool alive = true;
    std::vector<TagRecord> tags; // tag id n is tags[n - 1]
    QHash<QString, loTagId> byItemId;
    NamespaceNode root;
    std::vector<ClientState *> clients;
};

struct loService
{
    std::shared_ptr<ServiceCore> core;
};

// The outcome of a client operation.
struct OpResult
{
    enum Code { Ok, UnknownItem, BadRights, InvalidArgument, TypeMismatch, Overflow, ServiceGone, WriteFailed };
    Code code = Ok;
    QString message;
    bool ok() const { return code == Ok; }
};

// The answer to a client write; called once, in any thread.
using WriteAnswer = std::function<void(const OpResult &result)>;

struct loWriteRequest
{
    WriteAnswer answer;
};

// The object that serves one client. Reference counted; the last Release calls the
// release notification.
class ToolkitClient final : public IBusObject
{
public:
    ToolkitClient(loService *service, const loVendorInfo *vendor, loReleaseNotify release, void *arg);
    Q_DISABLE_COPY_MOVE(ToolkitClient)

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT BusExport(const QDBusConnection &connection, const QString &client, QString *objectPath) override;

    // Client operations, callable from any thread.
    OpResult browse(const QString &branch, QStringList *branches, QStringList *leaves) const;
    OpResult properties(const QString &itemId, VARTYPE *canonical, unsigned *rights) const;
    // vt VT_EMPTY: the canonical type. An empty cached value stays empty.
    OpResult read(const QString &itemId, VARTYPE vt, ComVariant *value, WORD *quality, FILETIME *time) const;
    // answer is called once with the outcome: at once for a write refused here or taken
    // by a driver that answers at once, later for one that answers when the write has
    // been carried out (ldWriteTagAsync).
    void write(const QString &itemId, const VARIANT &value, WriteAnswer answer);
    OpResult status(int *state, QString *reason) const;
    // Subscribing queues the items' current values as the first notification.
    OpResult subscribe(const QStringList &itemIds, bool on);
    // Takes up to max (0: all) pending updates, oldest first.
    std::vector<ValueUpdate> takePending(unsigned max, bool *more);
    unsigned refreshRate() const;
    unsigned maxBatch() const;
    const loVendorInfo &vendor() const { return m_vendor; }
    QString vendorText() const { return m_vendorText; }

    // For the core: state changes addressed to this client.
    ServiceCore *core() const { return m_core.get(); }
    ClientState *state() { return &m_state; }
    void attachSink(ClientSink *sink);

private:
    ~ToolkitClient() override;
    // Caller holds the mutex.
    const TagRecord *findTag(const QString &itemId, loTagId *id, OpResult *error) const;

    QAtomicInt m_refs{1};
    std::shared_ptr<ServiceCore> m_core;
    loService *m_service = nullptr;
    loVendorInfo m_vendor{};
    QString m_vendorText;
    loReleaseNotify m_release = nullptr;
    void *m_releaseArg = nullptr;
    ClientState m_state;
    QObject *m_transport = nullptr; // the bus adaptor, when exported
};

// Caller holds the mutex.
void queueUpdate(ClientState *client, const TagRecord &tag);
// The bus transport's adaptor for a client; defined in dbusclient.cpp.
QObject *createBusAdaptor(ToolkitClient *client, const QDBusConnection &connection,
                          const QString &peer, QString *objectPath);
void destroyBusAdaptor(QObject *adaptor);
