"""Shared pieces of the test clients on the session bus (imported, not run)."""
import json
import sys

import dbus


def plain(x):
    """A D-Bus reply as plain JSON values."""
    if isinstance(x, (list, tuple, dbus.Array, dbus.Struct)):
        return [plain(i) for i in x]
    if isinstance(x, dbus.Boolean):
        return bool(x)
    if isinstance(x, (dbus.String, str)):
        return str(x)
    if isinstance(x, float):
        return float(x)
    return None if x is None else int(x)


def answer_lines(calls, to_json=plain):
    """Reads one JSON array [method, args...] per line from stdin and answers each with
    one JSON line: {"ok": true, "result": ...} or {"ok": false, "error": name}."""
    for line in sys.stdin:
        if not line.strip():
            continue
        method, *args = json.loads(line)
        try:
            out = {'ok': True, 'result': to_json(calls[method](*args))}
        except dbus.exceptions.DBusException as e:
            out = {'ok': False, 'error': e.get_dbus_name()}
        print(json.dumps(out), flush=True)
