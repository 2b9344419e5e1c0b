#pragma once

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

// A session bus of the test's own: a dbus-daemon started with --nofork, stopped when
// this object goes. Tests run alike under dbus-run-session and without any bus.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    Q_DISABLE_COPY_MOVE(PrivateBus)

    // Starts the daemon with env (the bus reads its activation folders from it). False
    // when it does not come up within a few seconds.
    bool start(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Makes this bus the process's session bus; call before the first use of
    // QDBusConnection::sessionBus().
    void makeSessionBus() const;
    // Ends the daemon now, as when a script's dbus-run-session finishes.
    void stop();
    QString address() const { return m_address; }
    // The environment for a child process that should talk to this bus.
    QProcessEnvironment clientEnvironment() const;

private:
    QProcess m_daemon;
    QString m_address;
};
