// Preloaded into a program to make its file system calls fail as a full or failing
// disk makes them fail, on the files a test names and on no others.
//
//   POLVANE_FAIL_CALL   write, fsync (fsync and fdatasync) or rename
//   POLVANE_FAIL_ERRNO  the error: ENOSPC, EIO, EDQUOT or a number (default ENOSPC)
//   POLVANE_FAIL_PATH   only calls on a path containing this text fail (for rename:
//                       either name); without it nothing fails
//   POLVANE_FAIL_AFTER  write only: the bytes that may still be written to such files,
//                       in all, before writes fail; the write that crosses the limit
//                       is cut short at it, as on a disk that fills up (default 0)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

std::atomic<long long> s_written{0};

const char *setting(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool failing(const char *call)
{
    const char *chosen = setting("POLVANE_FAIL_CALL");
    return chosen && setting("POLVANE_FAIL_PATH") && std::strcmp(chosen, call) == 0;
}

int failureCode()
{
    const char *name = setting("POLVANE_FAIL_ERRNO");
    if (!name || std::strcmp(name, "ENOSPC") == 0)
        return ENOSPC;
    if (std::strcmp(name, "EIO") == 0)
        return EIO;
    if (std::strcmp(name, "EDQUOT") == 0)
        return EDQUOT;
    const int code = std::atoi(name);
    return code > 0 ? code : ENOSPC;
}

bool chosenPath(const char *path)
{
    const char *part = setting("POLVANE_FAIL_PATH");
    return path && part && std::strstr(path, part);
}

bool chosenDescriptor(int fd)
{
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return chosenPath(path);
}

template<typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int fail()
{
    errno = failureCode();
    return -1;
}

} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    using Write = ssize_t (*)(int, const void *, size_t);
    static const Write next = real<Write>("write");
    if (size > 0 && failing("write") && chosenDescriptor(fd)) {
        const char *after = setting("POLVANE_FAIL_AFTER");
        const long long limit = after ? std::atoll(after) : 0;
        const long long room = limit - s_written.load();
        if (room <= 0)
            return fail();
        if (static_cast<long long>(size) > room)
            size = static_cast<size_t>(room);
        const ssize_t written = next(fd, data, size);
        if (written > 0)
            s_written += written;
        return written;
    }
    return next(fd, data, size);
}

extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const Sync next = real<Sync>("fsync");
    if (failing("fsync") && chosenDescriptor(fd))
        return fail();
    return next(fd);
}

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync next = real<Sync>("fdatasync");
    if (failing("fsync") && chosenDescriptor(fd))
        return fail();
    return next(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    using Rename = int (*)(const char *, const char *);
    static const Rename next = real<Rename>("rename");
    if (failing("rename") && (chosenPath(from) || chosenPath(to)))
        return fail();
    return next(from, to);
}
