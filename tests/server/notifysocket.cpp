/*
 * Binds a datagram socket in a temporary folder and drains it on demand into a growing list that
 * the lookups search. Nothing is read in the background: indexOf() and count() call received()
 * first, so polling them is what picks up new messages.
 */
#include "notifysocket.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket()
{
    m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("notify")));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path so that the zeroed address keeps a terminating NUL.
    if (!m_dir.isValid() || static_cast<size_t>(m_path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, m_path.constData(), static_cast<size_t>(m_path.size()));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

NotifySocket::~NotifySocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QList<QByteArray> NotifySocket::received()
{
    char buffer[4096];
    ssize_t size;
    // The socket is non-blocking, so recv() returns -1 once the queue is empty.
    while (m_fd >= 0 && (size = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0) {
        for (const QByteArray &line : QByteArray(buffer, static_cast<qsizetype>(size)).split('\n')) {
            if (!line.isEmpty())
                m_received.append(line);
        }
    }
    return m_received;
}

int NotifySocket::indexOf(const QByteArray &assignment, int from)
{
    return static_cast<int>(received().indexOf(assignment, from));
}

int NotifySocket::count(const QByteArray &assignment)
{
    return static_cast<int>(received().count(assignment));
}
