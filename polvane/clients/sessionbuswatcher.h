#pragma once

#include <QtCore/QObject>

// Tells when the process's session-bus connection is gone: the bus daemon ended (the
// script's dbus-run-session finished, the user logged out). The clients of our OPC and
// DDE servers reach us through that bus only, so from then on nobody can reach them.
class SessionBusWatcher : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionBusWatcher)

public:
    explicit SessionBusWatcher(QObject *parent = nullptr);

    // False when the process had no session bus at start.
    bool isWatching() const { return m_watching; }
    // True when the session bus could be reached at start: the OPC and DDE servers can
    // serve. Without it they stay off; polling and the other clients need no bus.
    bool isAvailable() const { return m_available; }

signals:
    // Emitted once, in the thread of this object.
    void lost();

private slots:
    void onDisconnected();

private:
    bool m_available = false;
    bool m_watching = false;
    bool m_lost = false;
};
