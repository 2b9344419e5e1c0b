#pragma once

#include <QMetaType>
#include <QString>

// The character format of a serial line: 8N1, 7E2, ...
struct SerialPortProtocol
{
    int dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stopBits = 1;

    // Data bits, parity letter and stop bits with no separator: "8N2".
    QString protocolText() const;
    // The format of a text such as "8N2"; false for anything else.
    static bool fromText(const QString &text, SerialPortProtocol *protocol);
    // Bits on the line per character: start bit, data bits, parity bit, stop bits.
    int bitsPerCharacter() const;

    friend bool operator==(const SerialPortProtocol &a, const SerialPortProtocol &b)
    {
        return a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits;
    }
    friend bool operator!=(const SerialPortProtocol &a, const SerialPortProtocol &b) { return !(a == b); }
};

// The line on which a device answered: port name as the system lists it, speed and
// character format. Two settings are the same key when port, speed and format text
// are equal; ordered by port, then speed, then format text.
struct SerialPortSettings
{
    QString port;
    int speed = 0;
    SerialPortProtocol protocol;

    friend bool operator==(const SerialPortSettings &a, const SerialPortSettings &b)
    {
        return a.port == b.port && a.speed == b.speed && a.protocol.protocolText() == b.protocol.protocolText();
    }
    friend bool operator!=(const SerialPortSettings &a, const SerialPortSettings &b) { return !(a == b); }
    friend bool operator<(const SerialPortSettings &a, const SerialPortSettings &b);
};

Q_DECLARE_METATYPE(SerialPortProtocol)
Q_DECLARE_METATYPE(SerialPortSettings)
