id = x
[device]
