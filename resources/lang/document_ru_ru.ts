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
        <source>can&apos;t remove file &apos;%1&apos;, &apos;%2&apos;</source>
        <translation>не удалось удалить файл &apos;%1&apos;, &apos;%2&apos;</translation>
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
    <message>
        <source>line %1: %2</source>
        <translation>строка %1: %2</translation>
    </message>
    <message>
        <source>the text is not a JSON object</source>
        <translation>текст не является объектом JSON</translation>
    </message>
    <message>
        <source>the file holds no configuration</source>
        <translation>в файле нет конфигурации</translation>
    </message>
    <message>
        <source>no configuration file name</source>
        <translation>не задано имя файла конфигурации</translation>
    </message>
    <message>
        <source>the start-up file &apos;%1&apos; could not be written</source>
        <translation>не удалось записать файл запуска &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>TagCsvCommand</name>
    <message>
        <source>no header row, or a quoted field that does not end</source>
        <translation>нет строки заголовка или поле в кавычках не закрыто</translation>
    </message>
    <message>
        <source>the header has no &quot;name&quot; column</source>
        <translation>в заголовке нет столбца &quot;name&quot;</translation>
    </message>
    <message>
        <source>the header has no &quot;port&quot; and &quot;device&quot; columns</source>
        <translation>в заголовке нет столбцов &quot;port&quot; и &quot;device&quot;</translation>
    </message>
    <message>
        <source>unknown column &quot;%1&quot; is ignored</source>
        <translation>неизвестный столбец &quot;%1&quot; пропущен</translation>
    </message>
    <message>
        <source>column &quot;%1&quot; repeated, the later one is ignored</source>
        <translation>столбец &quot;%1&quot; повторяется, следующий пропущен</translation>
    </message>
    <message>
        <source>%1 fields where the header has another number</source>
        <translation>полей: %1, а в заголовке другое число</translation>
    </message>
    <message>
        <source>the tag has no name</source>
        <translation>у тега нет имени</translation>
    </message>
    <message>
        <source>the value in column &quot;%1&quot; is not valid</source>
        <translation>недопустимое значение в столбце &quot;%1&quot;</translation>
    </message>
    <message>
        <source>there is no device &quot;%1&quot;</source>
        <translation>нет устройства &quot;%1&quot;</translation>
    </message>
    <message>
        <source>the tag was given already on line %1</source>
        <translation>тег уже задан в строке %1</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>строка %1: %2</translation>
    </message>
    <message>
        <source>%1 needs a file name</source>
        <translation>для %1 нужно имя файла</translation>
    </message>
    <message>
        <source>there is no current configuration file</source>
        <translation>нет текущего файла конфигурации</translation>
    </message>
    <message>
        <source>The configuration file &apos;%1&apos; could not be read: %2</source>
        <translation>Не удалось прочитать файл конфигурации &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>can&apos;t read file &apos;%1&apos;, &apos;%2&apos;</source>
        <translation>не удалось прочитать файл &apos;%1&apos;, &apos;%2&apos;</translation>
    </message>
    <message>
        <source>Nothing was imported.</source>
        <translation>Ничего не импортировано.</translation>
    </message>
    <message>
        <source>can&apos;t copy file &apos;%1&apos; to &apos;%2&apos;, &apos;%3&apos;</source>
        <translation>не удалось скопировать файл &apos;%1&apos; в &apos;%2&apos;, &apos;%3&apos;</translation>
    </message>
    <message>
        <source>can&apos;t save file &apos;%1&apos;, &apos;%2&apos;</source>
        <translation>не удалось сохранить файл &apos;%1&apos;, &apos;%2&apos;</translation>
    </message>
    <message>
        <source>%1 new, %2 updated.</source>
        <translation>Новых: %1, изменённых: %2.</translation>
    </message>
    <message>
        <source>The configuration file could not be read: %1</source>
        <translation>Не удалось прочитать файл конфигурации: %1</translation>
    </message>
</context>
</TS>
