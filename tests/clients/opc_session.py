#!/usr/bin/python3
"""An OPC client on the session bus, driven line by line by the tests.

  opc_session.py BUSNAME
      takes a client object of its own, prints {"path": ...}; then reads one JSON array
      per line from stdin and answers each with one JSON line:
        ["Browse", branch]  ["GetItemProperties", item]  ["Read", item, vt]
        ["Write", item, {"b"|"i"|"u"|"d"|"s": value}]  ["GetStatus"]
        ["Subscribe", [items]]  ["Create"] (another client object on this connection)
        ["Wait", item, value]   runs the main loop until a DataChange record of item with
                                that value arrived (20 s at most); answers every record
                                of the item received so far, oldest first
        ["States"]              the StateChanged signals received so far
      {"ok": true, "result": ...} or {"ok": false, "error": dbus error name}.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'peers'))

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

from busclient import answer_lines

IFACE = 'org.polvane.OPC.Client'
TYPES = {'b': dbus.Boolean, 'i': dbus.Int32, 'u': dbus.UInt32, 'd': dbus.Double, 's': dbus.String}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = sys.argv[1]
    factory = dbus.Interface(bus.get_object(name, '/ClassObject'), 'org.polvane.Com.ClassObject')
    try:
        path = factory.CreateInstance('')
    except dbus.exceptions.DBusException as e:
        print(json.dumps({'path': None, 'error': e.get_dbus_name()}), flush=True)
        path = None
    else:
        print(json.dumps({'path': str(path)}), flush=True)

    records = []
    states = []

    # Kept as the bus gave them: the answer is made plain once (plain() of a plain
    # boolean would give a number).
    def on_change(batch):
        records.extend(batch)

    def on_state(op, state, reason):
        states.append([int(op), int(state), str(reason)])

    def client():
        return dbus.Interface(bus.get_object(name, path, introspect=False), IFACE)

    if path:
        bus.add_signal_receiver(on_change, 'DataChange', IFACE, name, path)
        bus.add_signal_receiver(on_state, 'StateChanged', IFACE, name, path)

    def wait(item, value):
        loop = GLib.MainLoop()
        seen = lambda: any(r[0] == item and r[2] == value for r in records)

        def check():
            if seen():
                loop.quit()
                return False
            return True
        GLib.timeout_add(5, check)
        GLib.timeout_add_seconds(20, loop.quit)
        loop.run()
        return [r for r in records if r[0] == item]

    def states_now():
        ctx = GLib.MainContext.default()
        while ctx.iteration(False):
            pass
        return states

    calls = {
        'Browse': lambda b: client().Browse(b, signature='s'),
        'GetItemProperties': lambda i: client().GetItemProperties(i, signature='s'),
        'Read': lambda i, vt=0: client().Read(i, dbus.UInt16(vt), signature='sq'),
        'Write': lambda i, v: client().Write(i, TYPES[next(iter(v))](next(iter(v.values())), variant_level=1), signature='sv'),
        'GetStatus': lambda: client().GetStatus(),
        'Subscribe': lambda items: client().Subscribe(dbus.Array(items, signature='s'), signature='as'),
        'Create': lambda: factory.CreateInstance(''),
        'Wait': wait,
        'States': states_now,
    }
    answer_lines(calls)


main()
