#pragma once

#include "com/com.h"

#include <QString>

// The identity under which the OPC server class is registered and served.
namespace ServerRegistration {

extern const CLSID clsid;
constexpr const char *progId = "Velmora.OPC.Modbus.1";
constexpr const char *description = "Velmora Modbus OPC/DDE server";

// Registers the class so that a client asking for it starts `serverCommand` (the
// program's absolute path) with "-Embedding". True on success.
bool registerServer(const QString &serverCommand);
bool unregisterServer();

} // namespace ServerRegistration
