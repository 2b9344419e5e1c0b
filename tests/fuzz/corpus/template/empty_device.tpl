{
    "comment": "Modbus device without tags",
    "device": {
        "address": 1,
        "enabled": false,
        "full_template": false,
        "name": "Modbus_device",
        "polling_period": 1000,
        "priority": 10,
        "producer": "",
        "protocol": "MODBUS_RTU",
        "tags": [],
        "template": "custom"
    },
    "id": "Modbus_device",
    "name": "Modbus_device",
    "producer": "",
    "version": "20240311120000"
}
