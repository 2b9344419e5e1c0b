#include "signalwatcher.h"

#include <QtCore/QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int WatchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe the handler writes to; -1 while no watcher is installed.
std::atomic<int> s_writeFd{-1};
int s_readFd = -1;
struct sigaction s_previous[3];

// Async-signal-safe: one write of one byte, errno kept for the code it interrupted. A
// full pipe drops the byte; the ones already in it are enough to wake the loop.
void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = s_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (s_writeFd.load() >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    s_readFd = fds[0];
    s_writeFd.store(fds[1]);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(WatchedSignals); ++i)
        ::sigaction(WatchedSignals[i], &action, &s_previous[i]);

    m_notifier = new QSocketNotifier(s_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    m_valid = true;
}

SignalWatcher::~SignalWatcher()
{
    if (!m_valid)
        return;
    for (size_t i = 0; i < std::size(WatchedSignals); ++i)
        ::sigaction(WatchedSignals[i], &s_previous[i], nullptr);
    delete m_notifier;
    const int writeFd = s_writeFd.exchange(-1);
    ::close(writeFd);
    ::close(s_readFd);
    s_readFd = -1;
}

void SignalWatcher::readPipe()
{
    unsigned char bytes[32];
    ssize_t count;
    while ((count = ::read(s_readFd, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == SIGHUP)
                emit reloadRequested();
            else
                emit terminateRequested(bytes[i]);
        }
    }
}
