#pragma once

#include <QString>

// The texts of the error numbers the Modbus layer leaves in items: libmodbus's numbers
// for exception replies and invalid replies (from kModbusErrorBase up), system error
// numbers otherwise. The texts are libmodbus's, so that a state text reads the same
// whichever layer made it. Safe from any thread.
constexpr int kModbusErrorBase = 112345678; // libmodbus's MODBUS_ENOBASE

QString modbusErrorText(int errnum);
