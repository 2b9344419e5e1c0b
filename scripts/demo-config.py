#!/usr/bin/python3
"""Writes the demo's configuration: the built-in templates put on a virtual serial line
and a loopback TCP port, as scripts/demo.sh starts the simulated devices.

  demo-config.py --serial PATH --tcp-port N --out FILE

The serial line carries a power meter (address 1) and a temperature controller
(address 2), both answering, and a digital I/O unit at address 3 that is switched
off (nobody answers: it is set aside and its tags show the error states). The TCP port carries a drive.
Between them the tags cover every data type, bit fields and a write-only tag.
"""

import argparse
import copy
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATES = os.path.join(os.path.dirname(HERE), "resources")


def device(template_id, name, address, full=True):
    folder = "templates_full" if full else "templates"
    with open(os.path.join(TEMPLATES, folder, template_id + ".tpl"), encoding="utf-8") as f:
        dev = json.load(f)["device"]
    dev = copy.deepcopy(dev)
    dev["name"] = name
    dev["address"] = address
    dev["enabled"] = True
    dev["template"] = template_id
    return dev


def port(name, port_type, devices, serial="", ip="", timeout=300):
    return {
        "name": name, "port_type": port_type, "enabled": True,
        "serial_name": serial, "baudrate": 19200, "databits": 8, "parity": 78, "stopbits": 1,
        "ip_address": ip, "response_timeout": timeout, "byte_timeout": 40,
        "polling_period": 1000, "priority": 10, "devices": devices,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--serial", required=True)
    parser.add_argument("--tcp-port", type=int, required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    meter = device("VPM-310", "Power_meter", 1)
    controller = device("VTC-48", "Temperature_controller", 2)
    io_unit = device("VDIO-16", "IO_unit_switched_off", 3, full=False)
    # A unit that is off would cost the shared line a whole time-out per request: after
    # three time-outs in a row it is set aside for ten seconds (its tags say so), then one
    # request probes it, so its tags keep their normal periods.
    io_unit["tags"] = io_unit["tags"][:3]
    io_unit["demote_after"] = 3
    io_unit["demote_for_ms"] = 10000
    drive = device("VFX-22", "Drive", 1)
    # A signed 32-bit value, which no built-in kind has: the simulated drive serves one
    # at input register 40.
    extra = copy.deepcopy(next(t for t in drive["tags"] if t["device_type"] == "uint32"))
    extra.update(name="Demo_Int32", address="40", device_type="int32", server_type="int32",
                 comment="A signed 32-bit value that swings around zero", access="ReadOnly",
                 read_func=4, write_func=0, use_bit_extraction=False, polling_period=1000)
    drive["tags"].append(extra)
    for dev in (meter, controller, io_unit):
        dev["protocol"] = "MODBUS_RTU"
    drive["protocol"] = "MODBUS_TCP"

    config = {
        "app": {"language": "en_US", "dde_enabled": True, "opc_enabled": True,
                "log_flags": ["ERR", "WARN", "INFO"]},
        "scan_settings": {},
        "srv": {"ports": [
            port("Demo_line", "MODBUS_RTU", [meter, controller, io_unit], serial=args.serial),
            port("Demo_network", "MODBUS_TCP", [drive], ip="127.0.0.1:%d" % args.tcp_port, timeout=1000),
        ]},
    }
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(config, f, indent=4, sort_keys=True, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
