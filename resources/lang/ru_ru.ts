<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>DebugWindow</name>
    <message>
        <source>Save log to file..</source>
        <translation>Сохранить журнал в файл..</translation>
    </message>
    <message>
        <source>log window</source>
        <translation>окно журнала</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Очистить</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
</context>
<context>
    <name>Device</name>
    <message>
        <source>port &apos;%1&apos; is not opened</source>
        <translation>порт &apos;%1&apos; не открыт</translation>
    </message>
    <message>
        <source>invalid slave address %1 (%2)</source>
        <translation>недопустимый адрес ведомого %1 (%2)</translation>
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
    <message>
        <source>Device templates</source>
        <translation>Шаблоны устройств</translation>
    </message>
</context>
<context>
    <name>HelpViewer</name>
    <message>
        <source>Can&apos;t open help file</source>
        <translation>Не удаётся открыть файл справки</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Руководство</translation>
    </message>
</context>
<context>
    <name>LogView</name>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Выделить всё</translation>
    </message>
</context>
<context>
    <name>MainStatusBar</name>
    <message>
        <source>ports: %1, devices: %2, tags: %3</source>
        <translation>порты: %1, устройства: %2, теги: %3</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>Версия: %1</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Язык:</translation>
    </message>
    <message>
        <source>No session bus: OPC and DDE are off</source>
        <translation>Нет сеансовой шины: OPC и DDE выключены</translation>
    </message>
    <message>
        <source>Session bus</source>
        <translation>Сеансовая шина</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Untitled</source>
        <translation>Без имени</translation>
    </message>
    <message>
        <source>%1 - [*]%2 [%3]</source>
        <translation>%1 - [*]%2 [%3]</translation>
    </message>
    <message>
        <source>Modbus OPC/DDE</source>
        <translation>Modbus OPC/DDE сервер</translation>
    </message>
    <message>
        <source>Mode: %1</source>
        <translation>Режим: %1</translation>
    </message>
    <message>
        <source>Objects</source>
        <translation>Объекты</translation>
    </message>
    <message>
        <source>Scanning</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation>Обмен</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Журнал</translation>
    </message>
    <message>
        <source>Polvane, a Modbus data server and test bench. Press F1 for the manual.</source>
        <translation>Polvane, сервер данных Modbus и испытательный стенд. Руководство пользователя — по клавише F1.</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Создать</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Сохранить как</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Вырезать</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Вставить</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Добавить</translation>
    </message>
    <message>
        <source>Add Object</source>
        <translation>Добавить объект</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Remove Object</source>
        <translation>Удалить объект</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Start/Stop</source>
        <translation>Пуск/Стоп</translation>
    </message>
    <message>
        <source>Move Up</source>
        <translation>Переместить вверх</translation>
    </message>
    <message>
        <source>Move Down</source>
        <translation>Переместить вниз</translation>
    </message>
    <message>
        <source>Save Device As Template</source>
        <translation>Сохранить устройство как шаблон</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Вопрос</translation>
    </message>
    <message>
        <source>OPC Server has client(s) connected. Do you want to stop server?</source>
        <translation>К OPC-серверу подключены клиенты. Остановить сервер?</translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation>Требуется подтверждение</translation>
    </message>
    <message>
        <source>Do you really want to quit?</source>
        <translation>Вы действительно хотите выйти?</translation>
    </message>
    <message>
        <source>Modbus traffic</source>
        <translation>Обмен Modbus</translation>
    </message>
    <message>
        <source>Diagnostic log</source>
        <translation>Диагностический журнал</translation>
    </message>
</context>
<context>
    <name>ObjectsPage</name>
    <message>
        <source>Properties</source>
        <translation>Свойства</translation>
    </message>
    <message>
        <source>Tags</source>
        <translation>Теги</translation>
    </message>
    <message>
        <source>Statistics</source>
        <translation>Статистика</translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation>Конфигурация</translation>
    </message>
    <message>
        <source>Tag table</source>
        <translation>Таблица тегов</translation>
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
    <message>
        <source>no file descriptor left for port &apos;%1&apos;: %2</source>
        <translation>не осталось файловых дескрипторов для порта &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>serial line &apos;%1&apos; is busy: another port or program has it open</source>
        <translation>последовательная линия &apos;%1&apos; занята: её открыл другой порт или другая программа</translation>
    </message>
    <message>
        <source>no file descriptor left for serial line &apos;%1&apos;: %2</source>
        <translation>не осталось файловых дескрипторов для последовательной линии &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>serial line &apos;%1&apos; does not take %2 baud, %3 data bits, parity %4, %5 stop bits</source>
        <translation>последовательная линия &apos;%1&apos; не принимает %2 бод, %3 бит данных, чётность %4, %5 стоп-бит</translation>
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
    <name>Runtime</name>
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
    <message>
        <source>run</source>
        <translation>работа</translation>
    </message>
    <message>
        <source>edit</source>
        <translation>правка</translation>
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
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Log flags</source>
        <translation>Уровни журнала</translation>
    </message>
    <message>
        <source>ERR</source>
        <translation>ERR</translation>
    </message>
    <message>
        <source>WARN</source>
        <translation>WARN</translation>
    </message>
    <message>
        <source>INFO</source>
        <translation>INFO</translation>
    </message>
    <message>
        <source>Protocols</source>
        <translation>Протоколы</translation>
    </message>
    <message>
        <source>DDE Enabled</source>
        <translation>DDE включён</translation>
    </message>
    <message>
        <source>OPC enabled</source>
        <translation>OPC включён</translation>
    </message>
    <message>
        <source>Statistic update</source>
        <translation>Обновление статистики</translation>
    </message>
    <message>
        <source>By timer</source>
        <translation>По таймеру</translation>
    </message>
    <message>
        <source>Every Nth request</source>
        <translation>Каждый N-й запрос</translation>
    </message>
    <message>
        <source>Misc</source>
        <translation>Разное</translation>
    </message>
    <message>
        <source>Enable logging to file</source>
        <translation>Вести журнал в файле</translation>
    </message>
    <message>
        <source>Modbus traffic log:</source>
        <translation>Журнал обмена Modbus:</translation>
    </message>
    <message>
        <source>All messages</source>
        <translation>Все сообщения</translation>
    </message>
    <message>
        <source>Error messages</source>
        <translation>Сообщения об ошибках</translation>
    </message>
    <message>
        <source>Tag table view:</source>
        <translation>Вид таблицы тегов:</translation>
    </message>
    <message>
        <source>Full</source>
        <translation>Полный</translation>
    </message>
    <message>
        <source>Compact</source>
        <translation>Краткий</translation>
    </message>
    <message>
        <source>Run collapsed in tray in server mode</source>
        <translation>В режиме сервера запускаться свёрнутым в трей</translation>
    </message>
    <message>
        <source>Clear request queue if time exceeds</source>
        <translation>Очищать очередь запросов при отставании</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>MQTT</source>
        <translation>MQTT</translation>
    </message>
    <message>
        <source>Update interval</source>
        <translation>Интервал обновления</translation>
    </message>
    <message>
        <source>Requests per update</source>
        <translation>Запросов на обновление</translation>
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
    <message>
        <source>    late replies (largest lateness):</source>
        <translation>    поздние ответы (наибольшее опоздание):</translation>
    </message>
    <message>
        <source>    set aside, %1:</source>
        <translation>    отставлено, %1:</translation>
    </message>
    <message>
        <source>%1%2 (%3 requests not sent)
</source>
        <translation>%1%2 (не отправлено запросов: %3)
</translation>
    </message>
</context>
<context>
    <name>StatisticsFeed</name>
    <message>
        <source>Save As..</source>
        <translation>Сохранить как..</translation>
    </message>
</context>
<context>
    <name>StatisticsPage</name>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Пауза</translation>
    </message>
    <message>
        <source>&amp;Update</source>
        <translation>&amp;Обновить</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Сохранить</translation>
    </message>
    <message>
        <source>Statistics</source>
        <translation>Статистика</translation>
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
        <source>The configuration file could not be read: %1</source>
        <translation>Не удалось прочитать файл конфигурации: %1</translation>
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
<context>
    <name>TagValueText</name>
    <message>
        <source>Enter a value to write.</source>
        <translation>Введите значение для записи.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a complete number.</source>
        <translation>«%1» — не законченное число.</translation>
    </message>
    <message>
        <source>%1 is out of the range of %2.</source>
        <translation>%1 вне диапазона %2.</translation>
    </message>
    <message>
        <source>%1 has more bits than a %2 value.</source>
        <translation>В %1 больше битов, чем в значении %2.</translation>
    </message>
    <message>
        <source>A %1 value takes no fraction.</source>
        <translation>Значение %1 не может быть дробным.</translation>
    </message>
    <message>
        <source>A bit takes 0 or 1.</source>
        <translation>Бит принимает значение 0 или 1.</translation>
    </message>
    <message>
        <source>A %1 value cannot be negative.</source>
        <translation>Значение %1 не может быть отрицательным.</translation>
    </message>
</context>
<context>
    <name>TextFile</name>
    <message>
        <source>Can&apos;t open file &apos;%1&apos; for writing</source>
        <translation>Не удаётся открыть файл &apos;%1&apos; для записи</translation>
    </message>
    <message>
        <source>Can&apos;t write file &apos;%1&apos;: %2</source>
        <translation>Не удаётся записать файл &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>Error..</source>
        <translation>Ошибка..</translation>
    </message>
</context>
<context>
    <name>TrayControl</name>
    <message>
        <source>Show Window</source>
        <translation>Показать окно</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Velmora Modbus OPC-DA Server</source>
        <translation>Velmora Modbus OPC-DA сервер</translation>
    </message>
</context>
</TS>
