#pragma once

#include "dde/ddeml.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>

class QDBusServiceWatcher;
struct DdeInstance;

// The bus side of one instance: serves the conversations of every client on the
// instance's connection. Lives in the instance's thread, so the bus delivers the calls,
// and with them the callback, there.
class DdeBusAdaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.polvane.DDE.Server")

public:
    DdeBusAdaptor(DdeInstance *instance, const QDBusConnection &connection);
    ~DdeBusAdaptor() override;
    Q_DISABLE_COPY_MOVE(DdeBusAdaptor)

    QDBusConnection connection() const { return m_connection; }
    // Ends every conversation (with the disconnect notification where wanted).
    void endAll();
    // Gives the waiting transactions of conversation (null: of all) to the callback
    // again; false for a conversation that is not one of this instance's.
    bool enable(HCONV conversation);

public slots:
    qulonglong Connect(const QString &topic);
    QByteArray Request(qulonglong conversation, const QString &item, uint format);
    uint Poke(qulonglong conversation, const QString &item, uint format, const QByteArray &data);
    void Advise(qulonglong conversation, const QString &item, uint format);
    uint Execute(qulonglong conversation, const QByteArray &command);
    void Disconnect(qulonglong conversation);

private:
    // The service the current call was addressed to, or empty (with an error reply sent).
    QString calledService();
    // The caller's conversation, or null (with an error reply sent).
    DdeConversation *ownConversation(qulonglong id);
    bool validName(const QString &name, const char *what);
    HDDEDATA call(UINT type, UINT format, DdeConversation *conversation, const QString &s1,
                  const QString &s2, HDDEDATA data);
    // Queues a request or poke of the current bus call on the conversation, whose reply
    // is sent when the callback has answered it, and runs the queue unless it waits.
    void submit(DdeConversation *conversation, UINT type, const QString &item, UINT format, const QByteArray &data);
    // Runs the conversation's waiting transactions until the callback blocks one.
    void run(DdeConversation *conversation);
    void end(DdeConversation *conversation, bool notify);
    void onPeerGone(const QString &peer);

    DdeInstance *m_instance = nullptr;
    QDBusConnection m_connection;
    QDBusServiceWatcher *m_watcher = nullptr;
    QHash<qulonglong, DdeConversation *> m_conversations;
    qulonglong m_nextConversation = 1;
};
