/*
 * Turns a character format into its three-character text and back, counts its bits on the line,
 * and orders line settings with that text as the last key.
 */
#include "serialportsettings.h"

QString SerialPortProtocol::protocolText() const
{
    return QStringLiteral("%1%2%3").arg(dataBits).arg(QLatin1Char(parity)).arg(stopBits);
}

bool SerialPortProtocol::fromText(const QString &text, SerialPortProtocol *protocol)
{
    if (text.size() != 3 || !protocol)
        return false;
    // A non-digit gives -1 here, which the check below refuses; the caller's format is written
    // only once all three characters have passed.
    const int data = text.at(0).digitValue();
    const char parity = text.at(1).toLatin1();
    const int stop = text.at(2).digitValue();
    if ((data != 5 && data != 6 && data != 7 && data != 8) || (parity != 'N' && parity != 'E' && parity != 'O')
        || (stop != 1 && stop != 2))
        return false;
    *protocol = SerialPortProtocol{data, parity, stop};
    return true;
}

int SerialPortProtocol::bitsPerCharacter() const
{
    // 8N1 makes 10 bits, 8E1 makes 11.
    return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits;
}

bool operator<(const SerialPortSettings &a, const SerialPortSettings &b)
{
    if (a.port != b.port)
        return a.port < b.port;
    if (a.speed != b.speed)
        return a.speed < b.speed;
    return a.protocol.protocolText() < b.protocol.protocolText();
}
