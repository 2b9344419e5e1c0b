#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class QTimer;

// Tells the service manager how the service stands (sd_notify): ready once polling and
// the client interfaces are up, stopping, reloading, and the watchdog's pings. Without
// NOTIFY_SOCKET (not started by systemd with Type=notify) every call does nothing.
// Lives in the main thread: the pings come from its event loop, so a loop that hangs
// stops pinging and systemd restarts the service.
class SystemdNotifier : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemdNotifier)

public:
    explicit SystemdNotifier(QObject *parent = nullptr);
    ~SystemdNotifier() override;

    // True when the environment names a notification socket.
    bool isActive() const { return m_active; }
    // The interval of the watchdog's pings in milliseconds (half of the interval systemd
    // gives), or 0 when the watchdog is off.
    int watchdogIntervalMs() const { return m_watchdogIntervalMs; }

    // READY=1 (with the status text, when one is given); starts the watchdog's pings.
    void ready(const QString &status = QString());
    // RELOADING=1; ready() again when the reload is done.
    void reloading();
    // STOPPING=1; the pings end.
    void stopping();
    // STATUS=..., shown by systemctl status.
    void status(const QString &text);

private:
    void send(const QByteArray &state);
    void ping();

    bool m_active = false;
    int m_watchdogIntervalMs = 0;
    QTimer *m_watchdog = nullptr;
};
