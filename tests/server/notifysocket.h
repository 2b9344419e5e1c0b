#pragma once
// The service manager's end of sd_notify, as systemd makes it: a datagram socket in a
// folder of its own, named to the service by NOTIFY_SOCKET. Each datagram is one message
// of newline-separated assignments ("READY=1", "WATCHDOG=1", ...).

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QTemporaryDir>

class NotifySocket
{
public:
    NotifySocket();
    ~NotifySocket();
    Q_DISABLE_COPY_MOVE(NotifySocket)

    bool isValid() const { return m_fd >= 0; }
    // The value for NOTIFY_SOCKET.
    QByteArray path() const { return m_path; }
    // Every assignment received so far, in order (reads what is waiting).
    QList<QByteArray> received();
    // Index of the first assignment equal to `assignment` at or after `from`, or -1.
    int indexOf(const QByteArray &assignment, int from = 0);
    int count(const QByteArray &assignment);

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_fd = -1;
    QList<QByteArray> m_received;
};
