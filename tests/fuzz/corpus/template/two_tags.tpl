{
    "comment": "VDIO-16 digital I/O module: 8 relay outputs, 8 inputs with counters",
    "device": {
        "address": 1,
        "enabled": false,
        "full_template": false,
        "name": "VDIO-16",
        "polling_period": 1000,
        "priority": 10,
        "producer": "Velmora",
        "protocol": "MODBUS_RTU",
        "tags": [
            {
                "access": "ReadWrite",
                "address": "0",
                "byteorder": "0123",
                "byteorder_enabled": false,
                "comment": "Relay output 1",
                "device_type": "bit",
                "enabled": true,
                "extract_bit_from": 0,
                "extract_bit_to": 0,
                "name": "DO_1",
                "polling_period": 500,
                "priority": 10,
                "read_func": 1,
                "request_delay": 1,
                "server_type": "bool",
                "use_bit_extraction": false,
                "write_func": 5
            },
            {
                "access": "ReadWrite",
                "address": "1",
                "byteorder": "0123",
                "byteorder_enabled": false,
                "comment": "Relay output 2",
                "device_type": "bit",
                "enabled": true,
                "extract_bit_from": 0,
                "extract_bit_to": 0,
                "name": "DO_2",
                "polling_period": 500,
                "priority": 10,
                "read_func": 1,
                "request_delay": 1,
                "server_type": "bool",
                "use_bit_extraction": false,
                "write_func": 5
            }
        ],
        "template": "VDIO-16"
    },
    "id": "VDIO-16",
    "name": "VDIO-16",
    "producer": "Velmora",
    "version": "20240311120000"
}
