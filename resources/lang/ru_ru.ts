<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Device</name>
    <message>
        <source>port &apos;%1&apos; is not opened</source>
        <translation>порт &apos;%1&apos; не открыт</translation>
    </message>
</context>
<context>
    <name>DeviceAddDialog</name>
    <message>
        <source>Select device template...</source>
        <translation>Выбор шаблона устройства...</translation>
    </message>
    <message>
        <source>Template</source>
        <translation>Шаблон</translation>
    </message>
    <message>
        <source>Producer</source>
        <translation>Производитель</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Описание</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>Количество</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Modbus OPC/DDE Server</source>
        <translation>Modbus OPC/DDE сервер</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Теги</translation>
    </message>
</context>
<context>
    <name>OPCServer</name>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>failed to add tag &apos;%1&apos;, loAddRealTag_a returns %2</source>
        <translation>не удалось добавить тег &apos;%1&apos;, loAddRealTag_a вернула %2</translation>
    </message>
</context>
<context>
    <name>Port</name>
    <message>
        <source>port &apos;%1&apos; already opened</source>
        <translation>порт &apos;%1&apos; уже открыт</translation>
    </message>
    <message>
        <source>fail create port for &apos;%1&apos;</source>
        <translation>не удалось создать порт для &apos;%1&apos;</translation>
    </message>
    <message>
        <source>not such device &apos;%1&apos;</source>
        <translation>нет такого устройства &apos;%1&apos;</translation>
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
<context>
    <name>SaveAsTemplateDialog</name>
    <message>
        <source>Save template...</source>
        <translation>Сохранение шаблона...</translation>
    </message>
    <message>
        <source>ID:</source>
        <translation>Идентификатор:</translation>
    </message>
    <message>
        <source>Producer:</source>
        <translation>Производитель:</translation>
    </message>
    <message>
        <source>Comment:</source>
        <translation>Комментарий:</translation>
    </message>
</context>
<context>
    <name>ServerModel</name>
    <message>
        <source>Objects</source>
        <translation>Объекты</translation>
    </message>
</context>
<context>
    <name>Statistics</name>
    <message>
        <source>  scheduled requests:</source>
        <translation>  запланировано запросов:</translation>
    </message>
    <message>
        <source>    processed requests:</source>
        <translation>    обработано запросов:</translation>
    </message>
    <message>
        <source>    dropped requests:</source>
        <translation>    отброшено запросов:</translation>
    </message>
    <message>
        <source>    processing time, ms(min/avg/max):</source>
        <translation>    время обработки, мс(мин/сред/макс):</translation>
    </message>
    <message>
        <source>%1%2</source>
        <translation>%1%2</translation>
    </message>
    <message>
        <source>
-------------------Engine statistics--------------------
</source>
        <translation>
-------------------Статистика опроса--------------------
</translation>
    </message>
    <message>
        <source>-------------------Errors statistics--------------------
</source>
        <translation>-------------------Статистика ошибок--------------------
</translation>
    </message>
</context>
<context>
    <name>Tag</name>
    <message>
        <source>error reading tag &apos;%1&apos; - %2</source>
        <translation>ошибка чтения тега &apos;%1&apos; - %2</translation>
    </message>
    <message>
        <source>error writing tag &apos;%1&apos; - %2</source>
        <translation>ошибка записи тега &apos;%1&apos; - %2</translation>
    </message>
</context>
<context>
    <name>TagTableModel</name>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Addr</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>Period</source>
        <translation>Период</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Значение</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Качество</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>DevType</source>
        <translation>Тип устр.</translation>
    </message>
    <message>
        <source>SrvType</source>
        <translation>Тип серв.</translation>
    </message>
    <message>
        <source>Byteorder</source>
        <translation>Порядок байт</translation>
    </message>
    <message>
        <source>Access</source>
        <translation>Доступ</translation>
    </message>
    <message>
        <source>Pri</source>
        <translation>Приор.</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Комментарий</translation>
    </message>
</context>
</TS>
