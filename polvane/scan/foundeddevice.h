#pragma once

#include "serialportsettings.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>

// One slave found by the device search.
struct FoundedDevice
{
    SerialPortSettings settings; // the line settings under which it answered
    int address = 0;             // 1 to 247
    int function = 0;            // 17: Report Slave ID answered; 3: the register read answered
    quint16 value = 0;           // the register read by function 3; 0 for a function-17 find
    // Function 17: the reply's data exactly as received (slave id byte, run indicator,
    // identification bytes); empty for a function-3 find.
    QByteArray reply;

    // The identification as the diagnostic log shows it: the reply from its third byte
    // on (from its first when it has two bytes or fewer), as Latin-1 up to the first
    // zero byte.
    QString identificationText() const;
    // The identification as the results and the append warnings show it: the reply
    // without its first two bytes, as Latin-1 up to the first zero byte; empty for a
    // reply of two bytes or fewer.
    QString identificationWithoutHead() const;
};

Q_DECLARE_METATYPE(FoundedDevice)

// Finds by line settings, then by slave address.
using FoundedDevices = QMap<SerialPortSettings, QMap<int, FoundedDevice>>;
