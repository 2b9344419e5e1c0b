#pragma once
// What every harness shares: a check that stops the run on a broken rule (libFuzzer then
// keeps the input as a crash), and the application object some of the code below needs.

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: broken rule: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

// A QCoreApplication for the whole run, made on first use (the settings format and
// the translations want one).
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "polvane-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

} // namespace fuzzcheck

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : fuzzcheck::fail(#condition, __FILE__, __LINE__))
