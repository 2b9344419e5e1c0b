#pragma once

// Our OPC server toolkit: registration of the server class, and the service that holds
// tags, the namespace, the value cache and the clients. Every operation returns 0 on
// success and a non-zero error number (from <cerrno>) on failure.

#include "com/com.h"

#include <QtCore/QString>

// Registration flags: none are defined; any non-zero value is refused (EINVAL).

// Writes the session-bus activation file for the class: a file named after the bus name
// of progId (comBusNameForProgId) in $XDG_DATA_HOME/dbus-1/services (default
// ~/.local/share/dbus-1/services; the folder is created), whose Exec runs exePath with
// "-Embedding". exePath is in the local 8-bit code page and must be absolute; it is
// quoted in the file so that blanks, quotes and shell characters in it stay part of the
// path. A path holding control characters cannot be written safely and is refused. The
// file is replaced atomically.
// Errors: EINVAL for a null argument, a ProgID without a bus name, a relative path or
// one with control characters, non-zero flags; EIO when the file cannot be written.
int loServerRegister(const GUID *clsid, const char *progId, const char *description,
                     const char *exePath, int flags);

// Removes the activation file written by loServerRegister. Removing a registration that
// is not there succeeds: afterwards the class is not registered, which is what was asked.
// Errors: EINVAL for a null argument or a ProgID without a bus name; EIO when the file
// exists and cannot be removed.
int loServerUnregister(const GUID *clsid, const char *progId);

// The activation file loServerRegister writes for progId, given the environment now.
QString loServerActivationFile(const char *progId);
