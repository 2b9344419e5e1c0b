#include "malloctuning.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kTunables = "GLIBC_TUNABLES";
constexpr const char *kCacheCount = "glibc.malloc.tcache_count";

} // namespace

std::string tunedMallocTunables(const char *current)
{
    const std::string value = current ? current : "";
    // Tunables are name=value pairs parted by colons.
    for (std::size_t start = 0; start <= value.size();) {
        const std::size_t end = std::min(value.find(':', start), value.size());
        const std::string pair = value.substr(start, end - start);
        if (pair.compare(0, std::strlen(kCacheCount) + 1, std::string(kCacheCount) + "=") == 0)
            return std::string();
        start = end + 1;
    }
    return (value.empty() ? std::string() : value + ":") + kCacheCount + "=0";
}

void restartWithMallocTuning(char **argv)
{
    // A program run with raised rights has its tunables cut by the C library: a restart
    // would find none again, and again.
    if (::getauxval(AT_SECURE) != 0)
        return;
    const char *current = std::getenv(kTunables);
    const std::string tuned = tunedMallocTunables(current);
    if (tuned.empty())
        return;
    // The program's own path, not /proc/self/exe: the kernel names a process after the file
    // it ran, and ps, pgrep, top and the bus's peer lists would show "exe". A program file
    // replaced or removed since the start (an upgrade) reads "... (deleted)": run as we are.
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path - 1)
        return;
    path[length] = '\0';
    if (::access(path, X_OK) != 0)
        return;
    const std::string saved = current ? current : "";
    if (::setenv(kTunables, tuned.c_str(), 1) != 0)
        return;
    ::execv(path, argv);
    // Not restarted (no /proc, for one): run as we are, with the environment as it was.
    if (current)
        ::setenv(kTunables, saved.c_str(), 1);
    else
        ::unsetenv(kTunables);
}
