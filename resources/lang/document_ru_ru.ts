<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>DocumentController</name>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Файлы CSV (*.csv);;Все файлы (*)</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Без имени</translation>
    </message>
    <message>
        <source>The configuration file &apos;%1&apos; could not be read: %2
The program starts with an empty configuration; the file is left as it is.</source>
        <translation>Не удалось прочитать файл конфигурации &apos;%1&apos;: %2
Программа запущена с пустой конфигурацией; файл оставлен без изменений.</translation>
    </message>
    <message>
        <source>The file &apos;%1&apos; could not be read as a configuration: %2</source>
        <translation>Не удалось прочитать файл &apos;%1&apos; как конфигурацию: %2</translation>
    </message>
    <message>
        <source>Open cfg..</source>
        <translation>Открыть конфигурацию..</translation>
    </message>
    <message>
        <source>can&apos;t save file &apos;%1&apos;, &apos;%2&apos;</source>
        <translation>не удалось сохранить файл &apos;%1&apos;, &apos;%2&apos;</translation>
    </message>
    <message>
        <source>Save As..</source>
        <translation>Сохранить как..</translation>
    </message>
    <message>
        <source>Modbus OPC/DDE</source>
        <translation>Modbus OPC/DDE</translation>
    </message>
    <message>
        <source>Configuration has been modified.
Do you want to save your changes?</source>
        <translation>Конфигурация изменена.
Сохранить изменения?</translation>
    </message>
    <message>
        <source>Do you want to clear your configuration?</source>
        <translation>Очистить конфигурацию?</translation>
    </message>
    <message>
        <source>Confirmation</source>
        <translation>Подтверждение</translation>
    </message>
    <message>
        <source>Are you sure to close current configuration?</source>
        <translation>Закрыть текущую конфигурацию?</translation>
    </message>
    <message>
        <source>can&apos;t copy file &apos;%1&apos; to &apos;%2&apos;, &apos;%3&apos;</source>
        <translation>не удалось скопировать файл &apos;%1&apos; в &apos;%2&apos;, &apos;%3&apos;</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>You are going to delete non-empty port!&lt;br&gt;This will delete all devices connected to this port.&lt;br&gt;Are you sure?</source>
        <translation>Вы собираетесь удалить непустой порт!&lt;br&gt;Будут удалены все устройства, подключённые к этому порту.&lt;br&gt;Продолжить?</translation>
    </message>
    <message>
        <source>You are going to delete non-empty device!&lt;br&gt;This will delete all tags belonging to this device.&lt;br&gt;Are you sure?</source>
        <translation>Вы собираетесь удалить непустое устройство!&lt;br&gt;Будут удалены все теги этого устройства.&lt;br&gt;Продолжить?</translation>
    </message>
    <message>
        <source>You are sure to delete tag &lt;%1&gt;?</source>
        <translation>Удалить тег &lt;%1&gt;?</translation>
    </message>
    <message>
        <source>Embedded template &apos;%1&apos; already exists.</source>
        <translation>Встроенный шаблон &apos;%1&apos; уже существует.</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Требуется подтверждение</translation>
    </message>
    <message>
        <source>Template &apos;%1&apos; already exists. Do you want to overwrite it?</source>
        <translation>Шаблон &apos;%1&apos; уже существует. Перезаписать его?</translation>
    </message>
    <message>
        <source>can&apos;t save template &apos;%1&apos;, &apos;%2&apos;</source>
        <translation>не удалось сохранить шаблон &apos;%1&apos;, &apos;%2&apos;</translation>
    </message>
    <message>
        <source>can&apos;t read file &apos;%1&apos;, &apos;%2&apos;</source>
        <translation>не удалось прочитать файл &apos;%1&apos;, &apos;%2&apos;</translation>
    </message>
    <message>
        <source>No tag can be imported from &apos;%1&apos;.</source>
        <translation>Из файла &apos;%1&apos; нельзя импортировать ни одного тега.</translation>
    </message>
    <message>
        <source>Import tags from &apos;%1&apos;?
%2 new, %3 updated.</source>
        <translation>Импортировать теги из &apos;%1&apos;?
Новых: %2, изменённых: %3.</translation>
    </message>
    <message>
        <source>These rows cannot be taken and are left out:</source>
        <translation>Эти строки не могут быть приняты и будут пропущены:</translation>
    </message>
    <message>
        <source>Export tags</source>
        <translation>Экспорт тегов</translation>
    </message>
    <message>
        <source>Import tags</source>
        <translation>Импорт тегов</translation>
    </message>
    <message>
        <source>Export tags of the device to CSV...</source>
        <translation>Экспортировать теги устройства в CSV...</translation>
    </message>
    <message>
        <source>Export all tags to CSV...</source>
        <translation>Экспортировать все теги в CSV...</translation>
    </message>
    <message>
        <source>Import tags of the device from CSV...</source>
        <translation>Импортировать теги устройства из CSV...</translation>
    </message>
    <message>
        <source>Import tags from CSV...</source>
        <translation>Импортировать теги из CSV...</translation>
    </message>
</context>
</TS>
