#!/usr/bin/python3
"""A DDE client on the session bus, driven line by line by the tests.

  dde_client.py BUSNAME
      reads one JSON array per line from stdin: [method, args...] with method one of
      Connect, Request, Poke, Advise, Execute, Disconnect (poke and execute data given as
      text, sent as its UTF-8 bytes; or as {"hex": "..."}); answers each with one JSON
      line: {"ok": true, "result": ...} (bytes as {"hex": ..., "text": ...}) or
      {"ok": false, "error": dbus error name}. Ends at end of input.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'peers'))

import dbus

from busclient import answer_lines

IFACE = 'org.polvane.DDE.Server'


def to_bytes(x):
    if isinstance(x, dict):
        return dbus.ByteArray(bytes.fromhex(x['hex']))
    return dbus.ByteArray(x.encode('utf-8'))


def plain(x):
    if isinstance(x, (bytes, bytearray, dbus.ByteArray)):
        b = bytes(x)
        return {'hex': b.hex(), 'text': b.decode('utf-8', 'replace'), 'size': len(b)}
    if isinstance(x, dbus.Array):
        return plain(bytes(int(i) for i in x))
    return None if x is None else int(x)


def main():
    bus = dbus.SessionBus()
    server = dbus.Interface(bus.get_object(sys.argv[1], '/', introspect=False), IFACE)
    calls = {
        'Connect': lambda topic: server.Connect(dbus.String(topic), signature='s'),
        'Request': lambda c, item, fmt=1: server.Request(dbus.UInt64(c), item, dbus.UInt32(fmt),
                                                         signature='tsu', byte_arrays=True),
        'Poke': lambda c, item, data, fmt=1: server.Poke(dbus.UInt64(c), item, dbus.UInt32(fmt),
                                                         to_bytes(data), signature='tsuay'),
        'Advise': lambda c, item, fmt=1: server.Advise(dbus.UInt64(c), item, dbus.UInt32(fmt), signature='tsu'),
        'Execute': lambda c, data: server.Execute(dbus.UInt64(c), to_bytes(data), signature='tay'),
        'Disconnect': lambda c: server.Disconnect(dbus.UInt64(c), signature='t'),
    }
    answer_lines(calls, plain)


main()
