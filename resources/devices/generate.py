#!/usr/bin/python3
"""Writes the built-in device templates and the simulator's device files.

The kinds of device below are the product data of our built-in template library
(the maker Velmora and its products are our own). Each kind lists its tags once,
with the value a demo unit shows; from that one list this script writes

  resources/templates/<id>.tpl       the compact template (tags marked compact)
  resources/templates_full/<id>.tpl  the full template (every tag), where the kind has one
  resources/devices/<id>.json        what the simulator needs to impersonate a unit

so the templates and the simulated register contents cannot drift apart.
Run it from anywhere with /usr/bin/python3 after changing a kind, and commit the
output with it. See README.md in this folder for the device file format.
"""

import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(HERE)
VERSION = "20240311120000"
PRODUCER = "Velmora"

# Tables: coil, di (discrete input), hr (holding register), ir (input register).
READ_FUNC = {"coil": 1, "di": 2, "hr": 3, "ir": 4}
BYTES = {"bit": 1, "int16": 2, "uint16": 2, "int32": 4, "uint32": 4, "float32": 4, "float64": 8}
SERVER_TYPE = {"bit": "bool", "int16": "int16", "uint16": "uint16", "int32": "int32",
               "uint32": "uint32", "float32": "float32", "float64": "float64"}
ACCESS = {"r": "ReadOnly", "w": "WriteOnly", "rw": "ReadWrite"}


def tag(name, table, address, dtype, access, comment, value=0, compact=False,
        byteorder=None, bits=None, period=1000, priority=10, move=None):
    """move: how a live simulated unit lets the value change, the pattern and its keys of
    the simulator's "dyn" line (for example "sine amplitude=2.5 period=17"); the value is
    the centre of a sine and the start of a walk or a counter."""
    return dict(name=name, table=table, address=address, dtype=dtype, access=access,
                comment=comment, value=value, compact=compact, byteorder=byteorder,
                bits=bits, period=period, priority=priority, move=move)


def status_bit(name, table, address, bit, comment, value, compact=False):
    """One bit of a status or control word, published as a bool."""
    return tag(name, table, address, "uint16", "r", comment, value, compact, bits=(bit, bit))


# ---------------------------------------------------------------------------
# The kinds of device.

def power_meter_tags(legacy_energy):
    ir = "ir"
    tags = [
        tag("Voltage_L1", ir, 0, "float32", "r", "Phase voltage L1-N, V", 230.4, True, move="sine amplitude=2.5 period=17"),
        tag("Voltage_L2", ir, 2, "float32", "r", "Phase voltage L2-N, V", 231.1, True, move="sine amplitude=2.1 period=23"),
        tag("Voltage_L3", ir, 4, "float32", "r", "Phase voltage L3-N, V", 229.8, True, move="walk step=0.4 min=225 max=235 period=1"),
        tag("Voltage_L1_L2", ir, 6, "float32", "r", "Line voltage L1-L2, V", 399.5),
        tag("Voltage_L2_L3", ir, 8, "float32", "r", "Line voltage L2-L3, V", 400.2),
        tag("Voltage_L3_L1", ir, 10, "float32", "r", "Line voltage L3-L1, V", 398.9),
        tag("Current_L1", ir, 12, "float32", "r", "Phase current L1, A", 12.35, True, move="sine amplitude=3 period=31"),
        tag("Current_L2", ir, 14, "float32", "r", "Phase current L2, A", 11.8, True),
        tag("Current_L3", ir, 16, "float32", "r", "Phase current L3, A", 12.9, True),
        tag("Current_N", ir, 18, "float32", "r", "Neutral current, A", 0.85),
        tag("ActivePower_L1", ir, 20, "float32", "r", "Active power L1, W", 2795.0),
        tag("ActivePower_L2", ir, 22, "float32", "r", "Active power L2, W", 2680.5),
        tag("ActivePower_L3", ir, 24, "float32", "r", "Active power L3, W", 2910.25),
        tag("ActivePower_Total", ir, 26, "float32", "r", "Total active power, W", 8385.75, True, move="sine amplitude=1200 period=29"),
        tag("ReactivePower_Total", ir, 28, "float32", "r", "Total reactive power, var", 1520.0),
        tag("ApparentPower_Total", ir, 30, "float32", "r", "Total apparent power, VA", 8522.4),
        tag("PowerFactor_Total", ir, 32, "float32", "r", "Total power factor", 0.984),
        tag("Frequency", ir, 34, "float32", "r", "Line frequency, Hz", 50.02, True, move="walk step=0.01 min=49.9 max=50.1 period=1"),
        tag("THD_Voltage_L1", ir, 36, "float32", "r", "Voltage distortion L1, %", 2.4),
        tag("THD_Current_L1", ir, 38, "float32", "r", "Current distortion L1, %", 8.7),
    ]
    if legacy_energy:
        # Firmware before mid-2019 counts energy in tenths of a kWh.
        tags += [
            tag("ActiveEnergy_Import", ir, 64, "uint32", "r", "Imported active energy, 0.1 kWh",
                152345, True, period=5000, priority=5),
        ]
    else:
        tags += [
            tag("ActiveEnergy_Import", ir, 64, "float64", "r", "Imported active energy, kWh",
                15234.567, True, period=5000, priority=5, move="counter step=0.125 period=1"),
            tag("ActiveEnergy_Export", ir, 68, "float64", "r", "Exported active energy, kWh",
                12.25, period=5000, priority=5),
            tag("ReactiveEnergy_Import", ir, 72, "float64", "r", "Imported reactive energy, kvarh",
                2710.5, period=5000, priority=5),
            tag("OperatingHours", ir, 80, "uint32", "r", "Hours under load", 18211, period=60000,
                priority=1),
            tag("CT_Ratio", "hr", 0, "uint16", "rw", "Current transformer ratio (primary A per 1 A)", 100),
            tag("VT_Ratio", "hr", 1, "uint16", "rw", "Voltage transformer ratio", 1),
            tag("DemandPeriod", "hr", 2, "uint16", "rw", "Demand integration period, min", 15),
            tag("ResetEnergy", "hr", 16, "uint16", "w", "Write 42405 (A5A5h) to clear the energy counters"),
            tag("StatusWord", "hr", 32, "uint16", "r", "Alarm bits", 0x0004),
            status_bit("Alarm_PhaseSequence", "hr", 32, 0, "Phase sequence not L1-L2-L3", 0),
            status_bit("Alarm_Overvoltage", "hr", 32, 1, "A phase voltage above the limit", 0),
            status_bit("Alarm_VoltageMissing", "hr", 32, 2, "A phase voltage missing", 1),
        ]
    return tags


def temperature_controller_tags():
    return [
        tag("ProcessValue", "ir", 0, "int16", "r", "Measured temperature, 0.1 degC", 235, True,
            move="walk step=4 min=180 max=320 period=1"),
        tag("OutputPower", "ir", 1, "uint16", "r", "Heating output, 0.1 %", 452, True,
            move="ramp min=0 max=1000 period=40"),
        tag("StatusWord", "ir", 2, "uint16", "r", "Controller status bits", 0x0103),
        status_bit("Status_Run", "ir", 2, 0, "Control loop running", 1, True),
        status_bit("Status_Alarm1", "ir", 2, 1, "Alarm 1 active", 1, True),
        status_bit("Status_Alarm2", "ir", 2, 2, "Alarm 2 active", 0),
        status_bit("Status_SensorBreak", "ir", 2, 3, "Sensor open or shorted", 0, True),
        status_bit("Status_Tuning", "ir", 2, 4, "Self-tuning in progress", 0),
        tag("Status_Mode", "ir", 2, "uint16", "r", "Mode: 0 off, 1 heat, 2 cool, 3 heat/cool", 1,
            bits=(8, 9)),
        tag("Setpoint1", "hr", 0, "int16", "rw", "Setpoint 1, 0.1 degC", 650, True),
        tag("Setpoint2", "hr", 1, "int16", "rw", "Setpoint 2 (night), 0.1 degC", 400),
        tag("Alarm1_Limit", "hr", 2, "int16", "rw", "Alarm 1 high limit, 0.1 degC", 800),
        tag("Alarm2_Limit", "hr", 3, "int16", "rw", "Alarm 2 low limit, 0.1 degC", -50),
        tag("Hysteresis", "hr", 4, "uint16", "rw", "On/off hysteresis, 0.1 degC", 10),
        tag("ProportionalBand", "hr", 5, "uint16", "rw", "PID proportional band, 0.1 %", 120),
        tag("IntegralTime", "hr", 6, "uint16", "rw", "PID integral time, s", 240),
        tag("DerivativeTime", "hr", 7, "uint16", "rw", "PID derivative time, s", 40),
        tag("ControlMode", "hr", 8, "uint16", "rw", "0 off, 1 heat, 2 cool, 3 heat/cool", 1),
        tag("SensorType", "hr", 10, "uint16", "rw", "0 Pt100, 1 Pt1000, 2 type J, 3 type K", 3),
        tag("PV_Offset", "hr", 20, "int16", "rw", "Measurement offset, 0.1 degC", -3),
        tag("RunCommand", "coil", 0, "bit", "rw", "Start (1) or stop (0) the control loop", 1, True),
        tag("AutoTune", "coil", 1, "bit", "rw", "Start self-tuning", 0),
    ]


def dual_loop_controller_tags():
    return [
        tag("ProcessValue1", "ir", 0, "int16", "r", "Loop 1 temperature, 0.1 degC", 235, True),
        tag("ProcessValue2", "ir", 16, "int16", "r", "Loop 2 temperature, 0.1 degC", 1870, True),
        tag("StatusWord", "ir", 2, "uint16", "r", "Controller status bits", 0x0001),
        status_bit("Status_Run", "ir", 2, 0, "Control loops running", 1, True),
        status_bit("Status_Alarm1", "ir", 2, 1, "Alarm 1 active", 0, True),
        tag("Setpoint1", "hr", 0, "int16", "rw", "Loop 1 setpoint, 0.1 degC", 650, True),
        tag("Setpoint_Loop2", "hr", 32, "int16", "rw", "Loop 2 setpoint, 0.1 degC", 1800, True),
        tag("RunCommand", "coil", 0, "bit", "rw", "Start (1) or stop (0) both loops", 1, True),
    ]


def digital_io_tags():
    tags = []
    outputs = [1, 0, 0, 1, 0, 0, 0, 1]
    inputs = [1, 1, 0, 0, 1, 0, 0, 0]
    for i in range(8):
        tags.append(tag("DO_%d" % (i + 1), "coil", i, "bit", "rw", "Relay output %d" % (i + 1),
                        outputs[i], True, period=500))
    for i in range(8):
        # The first input blinks in a live unit.
        tags.append(tag("DI_%d" % (i + 1), "di", i, "bit", "r", "Digital input %d" % (i + 1),
                        inputs[i], True, period=500,
                        move="step values=1|0 period=2" if i == 0 else None))
    for i in range(8):
        tags.append(tag("DI_%d_Count" % (i + 1), "ir", 2 * i, "uint32", "r",
                        "Pulse counter of input %d" % (i + 1), 1000 * (i + 1) + 7 * i,
                        period=5000, priority=5,
                        move="counter step=1 period=1" if i == 0 else None))
    tags += [
        tag("InputsWord", "ir", 16, "uint16", "r", "All inputs, bit 0 = DI_1", 0x0013),
        tag("DI_FilterTime", "hr", 0, "uint16", "rw", "Input debounce time, ms", 10),
        tag("WatchdogTimeout", "hr", 1, "uint16", "rw",
            "Outputs drop after this many s without a request, 0 = off", 30),
    ]
    return tags


def drive_tags():
    f2301 = "2301"
    return [
        tag("ControlWord", "hr", 0, "uint16", "rw", "Bit 0 run, 1 reverse, 7 fault reset", 0x0001, True),
        status_bit("Cmd_Run", "hr", 0, 0, "Run command as written", 1),
        status_bit("Cmd_Reverse", "hr", 0, 1, "Reverse command as written", 0),
        status_bit("Cmd_FaultReset", "hr", 0, 7, "Fault reset command as written", 0),
        tag("FrequencySetpoint", "hr", 1, "uint16", "rw", "Frequency set-point, 0.01 Hz", 4250, True),
        tag("AccelTime", "hr", 2, "uint16", "rw", "Acceleration time 0 to max, 0.1 s", 50),
        tag("DecelTime", "hr", 3, "uint16", "rw", "Deceleration time max to 0, 0.1 s", 80),
        tag("MaxFrequency", "hr", 4, "uint16", "rw", "Maximum output frequency, 0.01 Hz", 5000),
        tag("MinFrequency", "hr", 5, "uint16", "rw", "Minimum output frequency, 0.01 Hz", 500),
        tag("MotorRatedCurrent", "hr", 6, "uint16", "rw", "Motor nameplate current, 0.01 A", 480),
        tag("StatusWord", "ir", 0, "uint16", "r", "Drive status bits", 0x0023),
        status_bit("Status_Ready", "ir", 0, 0, "Ready to run", 1),
        status_bit("Status_Running", "ir", 0, 1, "Output active", 1, True),
        status_bit("Status_Reverse", "ir", 0, 2, "Turning in reverse", 0),
        status_bit("Status_Fault", "ir", 0, 3, "Tripped; see FaultCode", 0, True),
        status_bit("Status_Warning", "ir", 0, 4, "Warning present", 0),
        status_bit("Status_AtSetpoint", "ir", 0, 5, "Output frequency reached the set-point", 1),
        tag("OutputFrequency", "ir", 2, "float32", "r", "Output frequency, Hz", 42.5, True,
            byteorder=f2301, move="step values=0|15|30|42.5|50|42.5|30|15 period=5"),
        tag("OutputCurrent", "ir", 4, "float32", "r", "Output current, A", 3.72, True, byteorder=f2301),
        tag("OutputVoltage", "ir", 6, "float32", "r", "Output voltage, V", 338.0, byteorder=f2301),
        tag("DCBusVoltage", "ir", 8, "float32", "r", "DC bus voltage, V", 561.5, True, byteorder=f2301),
        tag("OutputPower", "ir", 10, "float32", "r", "Output power, kW", 1.68, byteorder=f2301),
        tag("MotorTorque", "ir", 12, "float32", "r", "Estimated torque, % of rated", 64.5,
            byteorder=f2301),
        tag("HeatsinkTemperature", "ir", 14, "int16", "r", "Heatsink temperature, 0.1 degC", 412),
        tag("FaultCode", "ir", 15, "uint16", "r", "Last trip: 0 none, 1 overcurrent, 2 overvoltage, "
            "3 undervoltage, 4 overheat, 5 motor overload", 0, True),
        tag("RunHours", "ir", 16, "uint32", "r", "Hours with the output active", 7311, period=60000,
            priority=1),
        tag("EnergyCounter", "ir", 18, "uint32", "r", "Delivered energy, kWh", 20566, period=60000,
            priority=1),
    ]


# id, display comment, tags, has full template, simulator unit (report slave id)
KINDS = [
    dict(id="VPM-310", comment="VPM-310 three-phase power meter: voltages, currents, power, energy",
         tags=power_meter_tags(False), full=True,
         unit=dict(slave_id=0x31, identification="VPM-310 2 10442-18 14:03:2021")),
    dict(id="VPM-310_r1", comment="VPM-310 power meter made before June 2019 (energy in 0.1 kWh)",
         tags=power_meter_tags(True), full=False,
         unit=dict(slave_id=0x31, identification="VPM-310 1 08115-17 22:11:2018")),
    dict(id="VTC-48", comment="VTC-48 single-loop temperature controller",
         tags=temperature_controller_tags(), full=True,
         unit=dict(slave_id=0x30, identification="VTC-48 3 21907-05 05:07:2022")),
    dict(id="VTC-48D", comment="VTC-48 dual-loop temperature controller",
         tags=dual_loop_controller_tags(), full=False,
         unit=dict(slave_id=0x32, identification="VTC-48 3 22418-09 17:02:2023")),
    dict(id="VDIO-16", comment="VDIO-16 digital I/O module: 8 relay outputs, 8 inputs with counters",
         tags=digital_io_tags(), full=True,
         unit=dict(slave_id=0x10, identification="VDIO-16")),
    dict(id="VFX-22", comment="VFX-22 variable-frequency drive, 0.75 to 4 kW",
         tags=drive_tags(), full=True,
         unit=dict(slave_id=0x22, identification="VFX-22E 4 2.2kW 400V 31102-44 09:11:2022")),
]


# ---------------------------------------------------------------------------
# Templates.

def tag_object(t):
    writable = t["access"] != "r"
    table = t["table"]
    if table == "coil":
        write_func = 5 if writable else 0
    elif table == "hr":
        write_func = (6 if BYTES[t["dtype"]] == 2 else 16) if writable else 0
    else:
        write_func = 0
    bits = t["bits"]
    single_bit = bits is not None and bits[0] == bits[1]
    return {
        "name": t["name"],
        "enabled": True,
        "address": str(t["address"]),
        "priority": t["priority"],
        "polling_period": t["period"],
        "server_type": "bool" if single_bit else SERVER_TYPE[t["dtype"]],
        "device_type": t["dtype"],
        "access": ACCESS[t["access"]],
        "read_func": READ_FUNC[table],
        "write_func": write_func,
        "byteorder": t["byteorder"] or "0123",
        "byteorder_enabled": t["byteorder"] is not None,
        "comment": t["comment"],
        "request_delay": 1,
        "use_bit_extraction": bits is not None,
        "extract_bit_from": bits[0] if bits else 0,
        "extract_bit_to": bits[1] if bits else 0,
    }


def template(tid, name, comment, tags, full):
    return {
        "id": tid,
        "name": name,
        "producer": PRODUCER if tags is not None else "",
        "comment": comment,
        "version": VERSION,
        "device": {
            "name": name,
            "address": 1,
            "enabled": False,
            "priority": 10,
            "polling_period": 1000,
            "producer": PRODUCER if tags is not None else "",
            "template": tid if tags is not None else "custom",
            "full_template": full,
            "protocol": "MODBUS_RTU",
            "tags": [tag_object(t) for t in (tags or [])],
        },
    }


def write_json(path, obj):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(obj, f, indent=4, sort_keys=True, ensure_ascii=False)
        f.write("\n")


# ---------------------------------------------------------------------------
# Register contents, encoded as the program's codec decodes them.

def value_bytes(dtype, value):
    """The value's bytes, least significant first."""
    fmt = {"int16": "<h", "uint16": "<H", "int32": "<i", "uint32": "<I", "float32": "<f",
           "float64": "<d"}[dtype]
    return bytearray(struct.pack(fmt, value))


def registers_of(t):
    data = value_bytes(t["dtype"], t["value"])
    if t["byteorder"]:
        # Only orders that are their own inverse are used, so the read permutation
        # also encodes.
        data = bytearray(data[int(d)] for d in t["byteorder"])
    data.reverse()  # most significant byte first: register 0 is the high word
    return [(data[i] << 8) | data[i + 1] for i in range(0, len(data), 2)]


def unit_tables(tags):
    tables = {"coil": {}, "di": {}, "hr": {}, "ir": {}}
    for t in tags:
        table = tables[t["table"]]
        if t["dtype"] == "bit":
            table[t["address"]] = 1 if t["value"] else 0
        elif t["bits"] is not None:
            lo, hi = t["bits"]
            mask = ((1 << (hi - lo + 1)) - 1) << lo
            old = table.get(t["address"], 0)
            field = (int(t["value"]) << lo) & mask
            if old & mask not in (0, field):
                raise SystemExit("%s disagrees with its word" % t["name"])
            table[t["address"]] = old | field
        else:
            for i, word in enumerate(registers_of(t)):
                address = t["address"] + i
                if address in table and table[address] != word:
                    raise SystemExit("%s overlaps another tag" % t["name"])
                table[address] = word
    return tables


def blocks(table):
    result = []
    for address in sorted(table):
        if result and result[-1]["address"] + len(result[-1]["values"]) == address:
            result[-1]["values"].append(table[address])
        else:
            result.append({"address": address, "values": [table[address]]})
    return result


def device_file(kind):
    tables = unit_tables(kind["tags"])
    unit = kind["unit"]
    return {
        "template": kind["id"],
        "description": kind["comment"],
        "slave_id": unit["slave_id"],
        "run_indicator": 255,
        "identification": unit["identification"],
        "coils": blocks(tables["coil"]),
        "discrete_inputs": blocks(tables["di"]),
        "holding_registers": blocks(tables["hr"]),
        "input_registers": blocks(tables["ir"]),
        # What a master reading the unit through its template must get, tag by tag.
        "tag_values": {t["name"]: t["value"] for t in kind["tags"]},
        # How the values move when the simulator runs the unit live (--live).
        "dynamics": [dynamic_line(t) for t in kind["tags"] if t["move"]],
    }


def dynamic_line(t):
    """The simulator's "dyn" line (without the keyword) of a moving tag."""
    dtype = "bool" if t["dtype"] == "bit" else t["dtype"]
    if t["byteorder"] not in (None, "2301", "23016745"):
        raise SystemExit("%s: a moving value needs word order 0123 or 2301" % t["name"])
    if t["byteorder"]:
        dtype += "/swapped"
    pattern = t["move"].split()[0]
    defaults = {"sine": "center", "walk": "start", "counter": "start"}
    keys = t["move"]
    if pattern in defaults and defaults[pattern] + "=" not in keys:
        keys += " %s=%r" % (defaults[pattern], t["value"])
    return "%s %d %s %s" % (t["table"], t["address"], dtype, keys)


def main():
    write_json(os.path.join(RESOURCES, "templates", "modbus_device.tpl"),
               template("Modbus_device", "Modbus_device", "Modbus device without tags", None, False))
    for kind in KINDS:
        compact = [t for t in kind["tags"] if t["compact"]]
        write_json(os.path.join(RESOURCES, "templates", kind["id"] + ".tpl"),
                   template(kind["id"], kind["id"], kind["comment"], compact, False))
        if kind["full"]:
            write_json(os.path.join(RESOURCES, "templates_full", kind["id"] + ".tpl"),
                       template(kind["id"], kind["id"], kind["comment"] + " (all registers)",
                                kind["tags"], True))
        write_json(os.path.join(HERE, kind["id"].lower() + ".json"), device_file(kind))


if __name__ == "__main__":
    main()
