<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>Modbus OPC/DDE Server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Registration successful</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Registration failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unregistering successful</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unregistering failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>info</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
