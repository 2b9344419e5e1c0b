#pragma once

#include "service_p.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusVariant>

// One value record of the DataChange signal: (item id, type, value, quality, file time).
struct BusItemValue
{
    QString itemId;
    ushort vt = 0;
    QDBusVariant value;
    ushort quality = 0;
    qulonglong time = 0;
};
Q_DECLARE_METATYPE(BusItemValue)

class QDBusArgument;
QDBusArgument &operator<<(QDBusArgument &arg, const BusItemValue &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, BusItemValue &v);

// Serves one client over the bus; lives in the bus thread. Every call must come from
// the peer the object was made for.
class BusClientAdaptor : public QObject, protected QDBusContext, public ClientSink
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.polvane.OPC.Client")

public:
    BusClientAdaptor(ToolkitClient *client, const QDBusConnection &connection, const QString &peer,
                     const QString &path);
    ~BusClientAdaptor() override;
    Q_DISABLE_COPY_MOVE(BusClientAdaptor)

    void updatesPending() override;
    void stateChanged(int operation, int state, const QString &reason) override;

public slots:
    QStringList Browse(const QString &branch, QStringList &leaves);
    ushort GetItemProperties(const QString &item, uint &accessRights);
    ushort Read(const QString &item, ushort vt, QDBusVariant &value, ushort &quality, qulonglong &time);
    void Write(const QString &item, const QDBusVariant &value);
    uint GetStatus(QString &reason, QString &vendor, ushort &major, ushort &minor, ushort &build);
    void Subscribe(const QStringList &items);
    void Unsubscribe(const QStringList &items);

private:
    bool fromPeer();
    bool reply(const OpResult &result);
    void flush();

    ToolkitClient *m_client = nullptr; // not owned: the client owns this adaptor
    QDBusConnection m_connection;
    QString m_peer;
    QString m_path;
    QElapsedTimer m_sinceFlush;
    QTimer m_refreshTimer;
};
