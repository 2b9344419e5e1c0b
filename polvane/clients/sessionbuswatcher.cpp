#include "sessionbuswatcher.h"

#include <QtDBus/QDBusConnection>

SessionBusWatcher::SessionBusWatcher(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // libdbus hands the end of a connection to its owner as this local signal.
    m_watching = bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                             QStringLiteral("org.freedesktop.DBus.Local"),
                             QStringLiteral("Disconnected"), this, SLOT(onDisconnected()));
}

void SessionBusWatcher::onDisconnected()
{
    if (m_lost)
        return;
    m_lost = true;
    emit lost();
}
