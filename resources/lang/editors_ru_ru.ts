<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>DeviceEditor</name>
    <message>
        <source>Enabled</source>
        <translation>Включено</translation>
    </message>
    <message>
        <source>Template:</source>
        <translation>Шаблон:</translation>
    </message>
    <message>
        <source>Show all registers</source>
        <translation>Показать все регистры</translation>
    </message>
    <message>
        <source>Producer:</source>
        <translation>Производитель:</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Имя:</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Адрес:</translation>
    </message>
    <message>
        <source>Priority:</source>
        <translation>Приоритет:</translation>
    </message>
    <message>
        <source>Polling period:</source>
        <translation>Период опроса:</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>мс</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Проверка</translation>
    </message>
    <message>
        <source>Function 17</source>
        <translation>Функция 17</translation>
    </message>
    <message>
        <source>Function 3</source>
        <translation>Функция 3</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>Регистр</translation>
    </message>
    <message>
        <source>Read All Tags</source>
        <translation>Прочитать все теги</translation>
    </message>
    <message>
        <source>Raw request (without CRC bytes)</source>
        <translation>Произвольный запрос (без байтов CRC)</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Отправить</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>A request is under way</source>
        <translation>Выполняется запрос</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;Configuration error: slave address %1 is outside 0 to %2&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Ошибка конфигурации: адрес устройства %1 вне диапазона от 0 до %2&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Confirmation needed..</source>
        <translation>Требуется подтверждение..</translation>
    </message>
    <message>
        <source>Your current template is &apos;%1&apos;. Do you really want to change it to &apos;%2&apos;?
All tags will be reloaded from new template!</source>
        <translation>Текущий шаблон: &apos;%1&apos;. Действительно сменить его на &apos;%2&apos;?
Все теги будут загружены заново из нового шаблона!</translation>
    </message>
    <message>
        <source>, data: &apos;%1&apos;</source>
        <translation>, данные: &apos;%1&apos;</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>Wrong device template selected!</source>
        <translation>Выбран неверный шаблон устройства!</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;Not sent: %1&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Не отправлено: %1&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Request bytes</source>
        <translation>Байты запроса</translation>
    </message>
    <message>
        <source>Responses</source>
        <translation>Ответы</translation>
    </message>
    <message>
        <source>Set aside after time-outs in a row:</source>
        <translation>Отставить после тайм-аутов подряд:</translation>
    </message>
    <message>
        <source>never</source>
        <translation>никогда</translation>
    </message>
    <message>
        <source>Set aside for:</source>
        <translation>Отставить на:</translation>
    </message>
    <message>
        <source>Read adjacent tags in one request</source>
        <translation>Читать соседние теги одним запросом</translation>
    </message>
    <message>
        <source>Registers per request:</source>
        <translation>Регистров в запросе:</translation>
    </message>
    <message>
        <source>Unrequested registers to join tags:</source>
        <translation>Незапрошенных регистров для объединения тегов:</translation>
    </message>
</context>
<context>
    <name>DeviceTests</name>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;Failure (%1)%2&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Ошибка (%1)%2&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: green;&quot;&gt;Success (processing time: %1ms)%2&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: green;&quot;&gt;Успешно (время обработки: %1 мс)%2&lt;/p&gt;</translation>
    </message>
    <message>
        <source>The request has %1 hexadecimal digits: every byte needs two</source>
        <translation>В запросе %1 шестнадцатеричных цифр: каждый байт записывается двумя</translation>
    </message>
    <message>
        <source>&apos;%1&apos; at position %2 is not a hexadecimal digit</source>
        <translation>«%1» в позиции %2 не является шестнадцатеричной цифрой</translation>
    </message>
    <message>
        <source>A request needs at least the slave address and the function code</source>
        <translation>Запрос должен содержать как минимум адрес устройства и код функции</translation>
    </message>
    <message>
        <source>A request holds at most %1 bytes, this one has %2</source>
        <translation>Запрос может содержать не более %1 байт, а в этом %2</translation>
    </message>
</context>
<context>
    <name>DummyEditor</name>
    <message>
        <source>Can&apos;t open help file</source>
        <translation>Не удалось открыть файл справки</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Руководство</translation>
    </message>
</context>
<context>
    <name>IPPortEditor</name>
    <message>
        <source>&lt;p style=&quot;color: green;&quot;&gt;Success&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: green;&quot;&gt;Успешно&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;Failure: %1&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Ошибка: %1&lt;/p&gt;</translation>
    </message>
    <message>
        <source>IP Address:</source>
        <translation>IP-адрес:</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Проверить</translation>
    </message>
</context>
<context>
    <name>PortEditor</name>
    <message>
        <source>Enabled</source>
        <translation>Включено</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Имя:</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>Тип:</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Последовательный</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Timeouts, ms</source>
        <translation>Тайм-ауты, мс</translation>
    </message>
    <message>
        <source>Response:</source>
        <translation>Ответ:</translation>
    </message>
    <message>
        <source>Byte:</source>
        <translation>Байт:</translation>
    </message>
    <message>
        <source>A request is under way</source>
        <translation>Выполняется запрос</translation>
    </message>
</context>
<context>
    <name>RTUPortEditor</name>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>Port %1 already exists, skipping</source>
        <translation>Порт %1 уже используется, пропускаю</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: green;&quot;&gt;Success.&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: green;&quot;&gt;Успешно.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p style=&quot;color: red;&quot;&gt;Failure: %1.&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;color: red;&quot;&gt;Ошибка: %1.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Serial device:</source>
        <translation>Последовательный порт:</translation>
    </message>
    <message>
        <source>Baudrate:</source>
        <translation>Скорость:</translation>
    </message>
    <message>
        <source>Databits:</source>
        <translation>Биты данных:</translation>
    </message>
    <message>
        <source>Parity:</source>
        <translation>Чётность:</translation>
    </message>
    <message>
        <source>Stopbits:</source>
        <translation>Стоп-биты:</translation>
    </message>
    <message>
        <source>none</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>even</source>
        <translation>чёт</translation>
    </message>
    <message>
        <source>odd</source>
        <translation>нечёт</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Проверить</translation>
    </message>
    <message>
        <source>Change port name when changing parameters</source>
        <translation>Менять имя порта при изменении параметров</translation>
    </message>
</context>
</TS>
