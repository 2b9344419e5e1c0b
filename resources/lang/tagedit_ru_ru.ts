<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>TagEditor</name>
    <message>
        <source>Enabled</source>
        <translation>Включён</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Имя:</translation>
    </message>
    <message>
        <source>DDE name:</source>
        <translation>Имя DDE:</translation>
    </message>
    <message>
        <source>Comment:</source>
        <translation>Комментарий:</translation>
    </message>
    <message>
        <source>Addr:</source>
        <translation>Адрес:</translation>
    </message>
    <message>
        <source>Access:</source>
        <translation>Доступ:</translation>
    </message>
    <message>
        <source>Period:</source>
        <translation>Период:</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>мс</translation>
    </message>
    <message>
        <source>Priority:</source>
        <translation>Приоритет:</translation>
    </message>
    <message>
        <source>Datatypes</source>
        <translation>Типы данных</translation>
    </message>
    <message>
        <source>HW:</source>
        <translation>Устройство:</translation>
    </message>
    <message>
        <source>OPC:</source>
        <translation>Сервер OPC:</translation>
    </message>
    <message>
        <source>Functions</source>
        <translation>Функции</translation>
    </message>
    <message>
        <source>Read:</source>
        <translation>Чтение:</translation>
    </message>
    <message>
        <source>Write:</source>
        <translation>Запись:</translation>
    </message>
    <message>
        <source>Request delay:</source>
        <translation>Задержка запроса:</translation>
    </message>
    <message>
        <source>Byteorder</source>
        <translation>Порядок байтов</translation>
    </message>
    <message>
        <source>Bits extraction</source>
        <translation>Выделение битов</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Проверка</translation>
    </message>
    <message>
        <source>Result:</source>
        <translation>Результат:</translation>
    </message>
    <message>
        <source>Input:</source>
        <translation>Ввод:</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Прочитать</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Записать</translation>
    </message>
    <message>
        <source>Repeat</source>
        <translation>Повторять</translation>
    </message>
    <message>
        <source>Read again after each test read, and draw the values in the trend</source>
        <translation>Читать снова после каждого пробного чтения и рисовать значения на графике</translation>
    </message>
    <message>
        <source>The tag&apos;s value over the last minutes; red stretches had no good value</source>
        <translation>Значение тега за последние минуты; красные участки — без достоверного значения</translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation>Обмен</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;Failure (%1)%2&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Ошибка (%1)%2&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: green;&quot;&gt;Success (processing time: %1ms)%2&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: green;&quot;&gt;Успешно (время обработки: %1 мс)%2&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;Not written: %1&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Не записано: %1&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;A tag needs a name; it keeps &quot;%1&quot;.&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Тегу нужно имя; оставлено «%1».&lt;/p&gt;</translation>
    </message>
    <message>
        <source>read function %1 is not allowed for %2: function %3 selected</source>
        <translation>функция чтения %1 недопустима для %2: выбрана функция %3</translation>
    </message>
    <message>
        <source>write function %1 is not allowed for %2: function %3 selected</source>
        <translation>функция записи %1 недопустима для %2: выбрана функция %3</translation>
    </message>
    <message>
        <source>Waiting for the device…</source>
        <translation>Ожидание ответа устройства…</translation>
    </message>
    <message>
        <source>Byte positions</source>
        <translation>Позиции байтов</translation>
    </message>
    <message>
        <source>First bit</source>
        <translation>Первый бит</translation>
    </message>
    <message>
        <source>Last bit</source>
        <translation>Последний бит</translation>
    </message>
</context>
</TS>
