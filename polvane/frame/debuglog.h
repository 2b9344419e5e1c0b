#pragma once

// The one short way for the program's code to write a diagnostic message.
//
//   PV_INFO(QStringLiteral("add tag '%1' with period %2").arg(name).arg(period));
//   PV_ERR(tr("fail open port '%1', %2").arg(name, reason));
//
// The message is only built when its level is let through by the diagnostic sink,
// so a switched-off level costs one load of the flag word. Source file, function,
// line and class are filled in for the sink's line format.

#include <QString>

namespace polvane::diag {

enum Level : int {
    Error = 1,
    Warning = 2,
    Info = 4,
    User1 = 32,
    User2 = 64,
};

// True when a message of this level would be shown. Safe from any thread.
bool levelEnabled(int level);

// Writes a message with the sink's prefix through the toolkit's message functions.
// `function` is the compiler's pretty function name; the class is taken from it.
void write(int level, const char *file, const char *function, int line, const QString &message);

// Writes the message at fatal level; the sink prints it and ends the process.
[[noreturn]] void fatal(const char *file, const char *function, int line, const QString &message);

} // namespace polvane::diag

#define PV_LOG(level, message)                                                             \
    do {                                                                                   \
        if (::polvane::diag::levelEnabled(level))                                          \
            ::polvane::diag::write((level), __FILE__, Q_FUNC_INFO, __LINE__, (message));   \
    } while (false)

#define PV_ERR(message) PV_LOG(::polvane::diag::Error, message)
#define PV_WARN(message) PV_LOG(::polvane::diag::Warning, message)
#define PV_INFO(message) PV_LOG(::polvane::diag::Info, message)
#define PV_FATAL(message) ::polvane::diag::fatal(__FILE__, Q_FUNC_INFO, __LINE__, (message))
