/*
 * Turns a Report Slave ID reply into readable text: bytes 11 FF 41 42 00 43 (hex) give "AB".
 */
#include "foundeddevice.h"

namespace {

QString latin1UpToZero(const QByteArray &bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

} // namespace

QString FoundedDevice::identificationText() const
{
    return latin1UpToZero(reply.size() > 2 ? reply.mid(2) : reply);
}

QString FoundedDevice::identificationWithoutHead() const
{
    return latin1UpToZero(reply.mid(2));
}
