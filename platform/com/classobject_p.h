#pragma once

#include "com/com.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusObjectPath>

class QDBusServiceWatcher;

// The bus side of one class-object registration. Lives in the bus thread; the bus
// delivers its calls there, and the factory and the clients' objects are used there.
class ClassObjectAdaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.polvane.Com.ClassObject")

public:
    ClassObjectAdaptor(const QDBusConnection &connection, IClassFactory *factory);
    ~ClassObjectAdaptor() override;
    Q_DISABLE_COPY_MOVE(ClassObjectAdaptor)

    // Releases every client's object and the factory, and leaves the bus.
    void shutdown();

public slots:
    // iid in registry form; empty asks for IUnknown. Gives the path of the client's object.
    QDBusObjectPath CreateInstance(const QString &iid);
    // Lets a client give up its object before it leaves the bus.
    void ReleaseInstance(const QDBusObjectPath &path);

private:
    void onClientGone(const QString &client);
    void releaseClientObject(const QString &client, const QString &path);

    QDBusConnection m_connection;
    IClassFactory *m_factory = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    // Client's unique name -> (object path -> the reference the client holds).
    QHash<QString, QHash<QString, IUnknown *>> m_objects;
};
