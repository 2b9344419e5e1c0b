#include "sessionbuswatcher.h"

#include <QtDBus/QDBusConnection>

SessionBusWatcher::SessionBusWatcher(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No bus at start (none named, or the address leads nowhere): there is nothing to lose,
    // and the bus services stay off for the life of the process.
    m_available = bus.isConnected();
    if (!m_available)
        return;
    // libdbus hands the end of a connection to its owner as this local signal.
    m_watching = bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                             QStringLiteral("org.freedesktop.DBus.Local"),
                             QStringLiteral("Disconnected"), this, SLOT(onDisconnected()));
    // A bus that went between the two calls above is lost as well: say so once the
    // event loop runs, as for a bus that goes later.
    if (!m_watching || !bus.isConnected()) {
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
