<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Device</name>
    <message>
        <source>port &apos;%1&apos; is not opened</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DeviceAddDialog</name>
    <message>
        <source>Select device template...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Template</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Producer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Count</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Modbus OPC/DDE Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tags</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OPCServer</name>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed to add tag &apos;%1&apos;, loAddRealTag_a returns %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Port</name>
    <message>
        <source>port &apos;%1&apos; already opened</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>fail create port for &apos;%1&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not such device &apos;%1&apos;</source>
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
<context>
    <name>SaveAsTemplateDialog</name>
    <message>
        <source>Save template...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ID:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Producer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comment:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ServerModel</name>
    <message>
        <source>Objects</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Statistics</name>
    <message>
        <source>  scheduled requests:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    processed requests:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    dropped requests:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    processing time, ms(min/avg/max):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
-------------------Engine statistics--------------------
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-------------------Errors statistics--------------------
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Tag</name>
    <message>
        <source>error reading tag &apos;%1&apos; - %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>error writing tag &apos;%1&apos; - %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TagTableModel</name>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Addr</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Period</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DevType</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SrvType</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Byteorder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Access</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pri</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comment</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
