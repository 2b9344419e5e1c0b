/*
 * Adds and removes the server's class entry through the toolkit, both times under the class id
 * below; a non-zero return code is logged as its strerror text, and callers learn no more than
 * success or failure.
 */
#include "serverregistration.h"
#include "frame/debuglog.h"

#include "opctoolkit/opctoolkit.h"

#include <cstring>

namespace ServerRegistration {

// {6B7E3C2A-5D41-4F0E-9A8B-2C1D0E4F7A93}
const CLSID clsid = {0x6b7e3c2a, 0x5d41, 0x4f0e, {0x9a, 0x8b, 0x2c, 0x1d, 0x0e, 0x4f, 0x7a, 0x93}};

bool registerServer(const QString &serverCommand)
{
    // Held in a named variable so that the pointer from constData() lasts through the call.
    const QByteArray command = serverCommand.toLocal8Bit();
    const int rc = loServerRegister(&clsid, progId, description, command.constData(), 0);
    if (rc != 0)
        PV_ERR(QStringLiteral("loServerRegister failed: %1").arg(QString::fromLocal8Bit(std::strerror(rc))));
    return rc == 0;
}

bool unregisterServer()
{
    const int rc = loServerUnregister(&clsid, progId);
    if (rc != 0)
        PV_ERR(QStringLiteral("loServerUnregister failed: %1").arg(QString::fromLocal8Bit(std::strerror(rc))));
    return rc == 0;
}

} // namespace ServerRegistration
