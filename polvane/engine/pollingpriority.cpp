#include "pollingpriority.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace pollingpriority {

#if defined(Q_OS_LINUX)

namespace {

long currentThreadId()
{
    return ::syscall(SYS_gettid);
}

} // namespace

int niceness(long threadId)
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, id_t(threadId ? threadId : currentThreadId()));
    return errno ? 0 : value;
}

void lowerCurrentThread()
{
    // The process id names the main thread; a thread inherits the niceness of the one
    // that made it, so the target is counted from the main thread, not from our own.
    const int target = std::min(niceness(::getpid()) + Steps, 19);
    ::setpriority(PRIO_PROCESS, id_t(currentThreadId()), target);
}

#else

int niceness(long)
{
    return 0;
}

void lowerCurrentThread()
{
}

#endif

} // namespace pollingpriority
