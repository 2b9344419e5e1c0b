#pragma once

#include "modbusext/modbusext.h"

#include <memory>

// A connection of the Modbus layer that is closed and freed when it goes.
struct ContextDeleter
{
    void operator()(modbus_t *ctx) const
    {
        modbusext::modbus_close(ctx);
        modbusext::modbus_free(ctx);
    }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;
