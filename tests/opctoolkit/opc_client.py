#!/usr/bin/python3
"""A client of the OPC client objects, driven by the tests.

  opc_client.py BUSNAME session ITEM COUNT
      browse, read, write and error cases as JSON lines; then subscribe to ITEM, print
      "subscribed", and print every DataChange record until COUNT arrived (or 30 s).
  opc_client.py BUSNAME hold
      take a client object, print its path, keep it until stdin closes.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'peers'))

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

from busclient import plain

IFACE = 'org.polvane.OPC.Client'


def out(**kw):
    print(json.dumps(kw), flush=True)


def call(fn, *args):
    try:
        return {'ok': True, 'result': fn(*args)}
    except dbus.exceptions.DBusException as e:
        return {'ok': False, 'error': e.get_dbus_name()}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name, mode = sys.argv[1], sys.argv[2]
    factory = dbus.Interface(bus.get_object(name, '/ClassObject'), 'org.polvane.Com.ClassObject')
    path = factory.CreateInstance('')
    out(path=str(path))
    if mode == 'hold':
        sys.stdin.readline()
        return
    item, count = sys.argv[3], int(sys.argv[4])
    client = dbus.Interface(bus.get_object(name, path), IFACE)
    r = lambda key, fn, *a: out(step=key, **{k: plain(v) if k == 'result' else v for k, v in call(fn, *a).items()})
    r('browse root', client.Browse, '')
    r('browse Port1', client.Browse, 'Port1')
    r('browse Port1/Dev1', client.Browse, 'Port1/Dev1')
    r('browse unknown', client.Browse, 'Nope')
    r('props RO', client.GetItemProperties, 'Port1/Dev1/RO')
    r('read T1', client.Read, 'Port1/Dev1/T1', dbus.UInt16(0))
    r('read T1 as text', client.Read, 'Port1/Dev1/T1', dbus.UInt16(8))
    r('read WO', client.Read, 'Port1/Dev2/WO', dbus.UInt16(0))
    r('write T1 text', client.Write, 'Port1/Dev1/T1', dbus.String('12', variant_level=1))
    r('write T1 overflow', client.Write, 'Port1/Dev1/T1', dbus.Int32(70000, variant_level=1))
    r('write T1 abc', client.Write, 'Port1/Dev1/T1', dbus.String('abc', variant_level=1))
    r('write T1 array', client.Write, 'Port1/Dev1/T1', dbus.Array([1, 2], signature='i', variant_level=1))
    r('write RO', client.Write, 'Port1/Dev1/RO', dbus.Double(1.0, variant_level=1))
    r('write unknown', client.Write, 'Port9/X', dbus.Int32(1, variant_level=1))
    r('write empty name', client.Write, '', dbus.Int32(1, variant_level=1))
    r('write huge name', client.Write, 'A' * 100000, dbus.Int32(1, variant_level=1))
    r('write Flag true', client.Write, 'Port2/Dev1/Flag', dbus.Boolean(True, variant_level=1))
    r('status', client.GetStatus)

    received = []
    loop = GLib.MainLoop()

    def on_change(records):
        for rec in records:
            received.append(plain(rec))
        out(signal=len(records))
        if len(received) >= count:
            loop.quit()

    bus.add_signal_receiver(on_change, 'DataChange', IFACE, name, path)
    r('subscribe', client.Subscribe, [item])
    out(subscribed=True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    out(records=received)


main()
