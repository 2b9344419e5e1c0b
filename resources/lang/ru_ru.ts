<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>MainWindow</name>
    <message>
        <source>Modbus OPC/DDE Server</source>
        <translation>Modbus OPC/DDE сервер</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Registration successful</source>
        <translation>Регистрация выполнена</translation>
    </message>
    <message>
        <source>Registration failed</source>
        <translation>Ошибка регистрации</translation>
    </message>
    <message>
        <source>Unregistering successful</source>
        <translation>Регистрация отменена</translation>
    </message>
    <message>
        <source>Unregistering failed</source>
        <translation>Ошибка отмены регистрации</translation>
    </message>
    <message>
        <source>info</source>
        <translation>информация</translation>
    </message>
</context>
</TS>
