#pragma once
// Reads what a slave on loopback TCP holds on a connection of its own, past the
// program's own code: the check that a write really reached the device.

#include "modbusext/modbusext.h"

#include <QList>

#include <cstdint>

using Registers = QList<quint16>;

// Registers from address, or (bit true) one coil; empty when the read failed.
inline Registers slaveHolds(int tcpPort, int address, int count, bool bit = false)
{
    modbus_t *ctx = modbusext::modbus_new_tcp("127.0.0.1", tcpPort);
    Registers out;
    if (!ctx)
        return out;
    modbusext::modbus_set_slave(ctx, 1);
    if (modbusext::modbus_connect(ctx) == 0) {
        if (bit) {
            uint8_t b = 0xAA;
            if (modbusext::modbus_read_bits(ctx, address, 1, &b) == 1)
                out.append(b);
        } else {
            Registers regs(count);
            if (modbusext::modbus_read_registers(ctx, address, count, regs.data()) == count)
                out = regs;
        }
        modbusext::modbus_close(ctx);
    }
    modbusext::modbus_free(ctx);
    return out;
}
