<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>ScanWidget</name>
    <message>
        <source>Scan settings</source>
        <translation>Параметры поиска</translation>
    </message>
    <message>
        <source>Ports</source>
        <translation>Порты</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Скорость</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Протокол</translation>
    </message>
    <message>
        <source>Functions</source>
        <translation>Функции</translation>
    </message>
    <message>
        <source>Use function 3</source>
        <translation>Использовать функцию 3</translation>
    </message>
    <message>
        <source>Use function 17</source>
        <translation>Использовать функцию 17</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>From address:</source>
        <translation>С адреса:</translation>
    </message>
    <message>
        <source>To address:</source>
        <translation>До адреса:</translation>
    </message>
    <message>
        <source>Timing</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>Slave turnaround, ms:</source>
        <translation>Задержка ответа устройства, мс:</translation>
    </message>
    <message>
        <source>The time a slave takes from the end of a request to the start of its reply</source>
        <translation>Время от конца запроса до начала ответа устройства</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Старт</translation>
    </message>
    <message>
        <source>Founded devices</source>
        <translation>Найденные устройства</translation>
    </message>
    <message>
        <source>Append</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Baudrate</source>
        <translation>Скорость</translation>
    </message>
    <message>
        <source>Reply 3</source>
        <translation>Ответ 3</translation>
    </message>
    <message>
        <source>Reply 17</source>
        <translation>Ответ 17</translation>
    </message>
    <message>
        <source>Scanning..</source>
        <translation>Поиск..</translation>
    </message>
    <message>
        <source>A silent address waits %1 ms per function for its reply: the request and the first character on the line, plus the turnaround.</source>
        <translation>Молчащий адрес ждёт ответа %1 мс на каждую функцию: запрос и первый символ на линии плюс задержка ответа.</translation>
    </message>
    <message>
        <source>The scan takes %1 at most.</source>
        <translation>Поиск займёт не более %1.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Opening the line...</source>
        <translation>Открытие линии...</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Отмена поиска...</translation>
    </message>
    <message>
        <source>Scanning port: %1, speed: %2, format: %3, slave: %4, total founded: %5</source>
        <translation>Поиск на порту: %1, скорость: %2, формат: %3, устройство: %4, всего найдено: %5</translation>
    </message>
    <message>
        <source>Time-out %1 ms, time left: %2 at most</source>
        <translation>Тайм-аут %1 мс, осталось не более %2</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Требуется подтверждение</translation>
    </message>
    <message>
        <source>Error opening port &apos;%1&apos; (%2), continue?</source>
        <translation>Ошибка открытия порта &apos;%1&apos; (%2), продолжить?</translation>
    </message>
    <message>
        <source>Port %1 (%2 %3) already exists with another parameters (%4), skipping</source>
        <translation>Порт %1 (%2 %3) уже есть с другими параметрами (%4), пропускается</translation>
    </message>
    <message>
        <source>These devices are not appended:
</source>
        <translation>Эти устройства не добавлены:
</translation>
    </message>
    <message>
        <source>device with address %1</source>
        <translation>устройство с адресом %1</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>device with address %1 already connected to port %2, skipping</source>
        <translation>устройство с адресом %1 уже подключено к порту %2, пропускается</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>%1 device(s) appended</source>
        <translation>Добавлено устройств: %1</translation>
    </message>
    <message>
        <source>No devices were appended</source>
        <translation>Ни одно устройство не добавлено</translation>
    </message>
    <message>
        <source>Function 3 register</source>
        <translation>Регистр функции 3</translation>
    </message>
    <message>
        <source>Waiting for the test under way on the Objects page to end; the search starts then.</source>
        <translation>Ожидание окончания проверки на странице «Объекты»; поиск начнётся после неё.</translation>
    </message>
</context>
</TS>
