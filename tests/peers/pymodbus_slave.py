#!/usr/bin/python3
"""An independent Modbus slave for the tests, on pymodbus.

TCP: binds 127.0.0.1 on the given port (0 picks a free one) and prints "port=N".
RTU: opens the given serial device (a pty link made by socat) and prints "ready".
Tables are zero unless set with --hr/--ir/--co/--di ADDR=V1,V2,...; the slave answers
only its --unit (given once or more; the units share the tables) on RTU and any unit on
TCP. Ends on SIGTERM or after --max-seconds.
"""
import argparse
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                 ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer

SIZE = 1000


def table(entries):
    values = [0] * SIZE
    for entry in entries or []:
        addr, _, items = entry.partition("=")
        for i, v in enumerate(items.split(",")):
            values[int(addr, 0) + i] = int(v, 0)
    return ModbusSequentialDataBlock(0, values)


async def run(args):
    slave = ModbusSlaveContext(hr=table(args.hr), ir=table(args.ir), co=table(args.co),
                               di=table(args.di), zero_mode=True)
    if args.tcp is not None:
        context = ModbusServerContext(slaves=slave, single=True)
        server = ModbusTcpServer(context, address=("127.0.0.1", args.tcp))
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        print(f"port={server.server.sockets[0].getsockname()[1]}", flush=True)
    else:
        context = ModbusServerContext(slaves={unit: slave for unit in args.unit or [1]}, single=False)
        server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=args.rtu,
                                    baudrate=19200, ignore_missing_slaves=True)
        await server.start()
        task = None
        print("ready", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), timeout=args.max_seconds)
    except asyncio.TimeoutError:
        pass
    if task:
        task.cancel()
    await server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tcp", type=int)
    parser.add_argument("--rtu")
    parser.add_argument("--unit", type=int, action="append")
    parser.add_argument("--max-seconds", type=float, default=120)
    for name in ("hr", "ir", "co", "di"):
        parser.add_argument(f"--{name}", action="append")
    args = parser.parse_args()
    if (args.tcp is None) == (args.rtu is None):
        parser.error("give --tcp PORT or --rtu DEVICE")
    logging.basicConfig(level=logging.CRITICAL)
    asyncio.run(run(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
