#!/usr/bin/python3
"""A virtual multi-drop serial line for the device search tests.

Makes one pseudo terminal for the master (the program under test) and one per slave, each
with a link in --dir: "master" and the names given with --slave NAME=ADDRESS. A request
the master writes reaches the slave of its address (first byte) when that slave's line has
the master's speed and stop bits at that moment; what a slave writes reaches the master
under the same condition, so a slave is only found at the speed and format it listens at.
(A pseudo terminal keeps the speed and the stop bits it is given; data bits and parity it
does not.) Slaves hear only their own requests, as behind an addressing transceiver: a
libmodbus slave takes the frame that follows a request for another slave as that slave's
reply and ignores it, which on a line with silent addresses would hide it from a search.

Prints "ready" once every link exists; ends on SIGTERM or after --max-seconds.
"""
import argparse
import os
import select
import signal
import sys
import termios
import time
import tty


def open_pty(path):
    master, slave = os.openpty()
    tty.setraw(slave)
    if os.path.lexists(path):
        os.unlink(path)
    os.symlink(os.ttyname(slave), path)
    os.set_blocking(master, False)
    # The slave end stays open here too, so that the master never reads end-of-file
    # while no program has the line open.
    return master, slave


def line_mode(fd):
    attrs = termios.tcgetattr(fd)
    return attrs[4], attrs[5], attrs[2] & termios.CSTOPB


def send(fd, data):
    try:
        os.write(fd, data)
    except (BlockingIOError, OSError):
        pass  # nobody reads that line: the bytes are lost, as on a real one


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--slave", action="append", default=[])
    parser.add_argument("--max-seconds", type=float, default=120)
    args = parser.parse_args()

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    master, _ = open_pty(os.path.join(args.dir, "master"))
    slaves = {}
    for entry in args.slave:
        name, _, address = entry.partition("=")
        slaves[open_pty(os.path.join(args.dir, name))[0]] = int(address)
    print("ready", flush=True)

    poller = select.poll()
    for fd in [master] + list(slaves):
        poller.register(fd, select.POLLIN)
    deadline = time.monotonic() + args.max_seconds
    while not stop and time.monotonic() < deadline:
        try:
            events = poller.poll(200)
        except InterruptedError:
            continue
        for fd, _ in events:
            try:
                data = os.read(fd, 4096)
            except (BlockingIOError, OSError):
                continue
            if not data:
                continue
            if fd == master:
                mode = line_mode(master)
                for slave, address in slaves.items():
                    if data[0] == address and line_mode(slave) == mode:
                        send(slave, data)
            elif line_mode(fd) == line_mode(master):
                send(master, data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
