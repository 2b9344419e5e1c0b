#include "sessionbuswatcher.h"

#include <QtDBus/QDBusConnection>

SessionBusWatcher::SessionBusWatcher(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // libdbus hands the end of a connection to its owner as this local signal.
        m_watching = bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                                 QStringLiteral("org.freedesktop.DBus.Local"),
                                 QStringLiteral("Disconnected"), this, SLOT(onDisconnected()));
    }
    // A bus that the environment names but that is gone already (it ended while we were
    // starting, or between the two calls above) is lost as well: say so once the event
    // loop runs, as for a bus that goes later.
    if ((!m_watching || !bus.isConnected()) && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
        m_watching = true;
        QMetaObject::invokeMethod(this, &SessionBusWatcher::onDisconnected, Qt::QueuedConnection);
    }
}

void SessionBusWatcher::onDisconnected()
{
    if (m_lost)
        return;
    m_lost = true;
    emit lost();
}
