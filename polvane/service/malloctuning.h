#pragma once

#include <string>

// The C library's allocator, set for a program that polls for months with a thread per
// port (the server and the window alike). glibc keeps up to seven freed blocks of each small size in a cache of the thread
// that freed them, for that thread's next allocation. Here values and requests are made in
// one thread and freed in another, so those caches fill, block size by block size, with
// blocks their thread rarely asks for again: a couple of hundred threads made the resident
// memory creep up for hours. The caches are turned off by a tunable the C library reads
// only when a program starts, so the program starts itself once more with it set.

// Called first thing in main(). Returns only when no restart was needed or it failed. The
// environment's own setting (GLIBC_TUNABLES naming glibc.malloc.tcache_count, for example
// 7, glibc's default) is kept, and so is every other tunable.
void restartWithMallocTuning(char **argv);

// The GLIBC_TUNABLES value to start with, given the current one (null when unset); empty
// when the current value already sets the size of the caches.
std::string tunedMallocTunables(const char *current);
