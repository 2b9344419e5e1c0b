<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>MqttSettings</name>
    <message>
        <source>The broker&apos;s host is empty.</source>
        <translation>Не задан узел брокера.</translation>
    </message>
    <message>
        <source>The broker&apos;s port %1 is not between 1 and 65535.</source>
        <translation>Порт брокера %1 не лежит в пределах от 1 до 65535.</translation>
    </message>
    <message>
        <source>The quality of service %1 is neither 0 nor 1.</source>
        <translation>Качество обслуживания %1 не равно ни 0, ни 1.</translation>
    </message>
    <message>
        <source>The keep-alive interval %1 s is not between 5 and 65535.</source>
        <translation>Интервал keep-alive %1 с не лежит в пределах от 5 до 65535.</translation>
    </message>
    <message>
        <source>The topic prefix &apos;%1&apos; is not usable: it must be one or more non-empty levels separated by &apos;/&apos;, without &apos;+&apos; or &apos;#&apos;, not starting with &apos;$&apos;.</source>
        <translation>Префикс топиков «%1» не годится: это один или несколько непустых уровней через «/», без «+» и «#», не начинающийся с «$».</translation>
    </message>
    <message>
        <source>The client id is too long.</source>
        <translation>Слишком длинный идентификатор клиента.</translation>
    </message>
    <message>
        <source>TLS needs the file of the certificate authority.</source>
        <translation>Для TLS нужен файл удостоверяющего центра (CA).</translation>
    </message>
    <message>
        <source>A client certificate needs its key, and a key its certificate.</source>
        <translation>Сертификату клиента нужен его ключ, а ключу — его сертификат.</translation>
    </message>
    <message>
        <source>The password file &apos;%1&apos; does not exist or is no file.</source>
        <translation>Файл пароля «%1» не существует или не является файлом.</translation>
    </message>
    <message>
        <source>The password file &apos;%1&apos; may be read or changed by other users; make it readable by its owner only (chmod 600).</source>
        <translation>Файл пароля «%1» доступен другим пользователям; оставьте доступ только владельцу (chmod 600).</translation>
    </message>
    <message>
        <source>The password file &apos;%1&apos; cannot be read.</source>
        <translation>Не удаётся прочитать файл пароля «%1».</translation>
    </message>
</context>
<context>
    <name>MqttSettingsPage</name>
    <message>
        <source>Choose a file</source>
        <translation>Выберите файл</translation>
    </message>
    <message>
        <source>Publish the tags to an MQTT broker</source>
        <translation>Публиковать теги на брокер MQTT</translation>
    </message>
    <message>
        <source>automatic: polvane-&lt;host&gt;-&lt;process&gt;</source>
        <translation>автоматически: polvane-&lt;узел&gt;-&lt;процесс&gt;</translation>
    </message>
    <message>
        <source>0: at most once</source>
        <translation>0: не более одного раза</translation>
    </message>
    <message>
        <source>1: at least once</source>
        <translation>1: не менее одного раза</translation>
    </message>
    <message>
        <source>Retain values on the broker</source>
        <translation>Сохранять значения на брокере (retain)</translation>
    </message>
    <message>
        <source>Publish only when a value or its quality changes (else after every poll)</source>
        <translation>Публиковать только при изменении значения или качества (иначе после каждого опроса)</translation>
    </message>
    <message>
        <source>TLS</source>
        <translation>TLS</translation>
    </message>
    <message>
        <source>Host:</source>
        <translation>Узел:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Порт:</translation>
    </message>
    <message>
        <source>Client id:</source>
        <translation>Идентификатор клиента:</translation>
    </message>
    <message>
        <source>Topic prefix:</source>
        <translation>Префикс топиков:</translation>
    </message>
    <message>
        <source>Quality of service:</source>
        <translation>Качество обслуживания:</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Имя пользователя:</translation>
    </message>
    <message>
        <source>Password file:</source>
        <translation>Файл пароля:</translation>
    </message>
    <message>
        <source>Password variable:</source>
        <translation>Переменная с паролем:</translation>
    </message>
    <message>
        <source>CA file:</source>
        <translation>Файл CA:</translation>
    </message>
    <message>
        <source>Client certificate:</source>
        <translation>Сертификат клиента:</translation>
    </message>
    <message>
        <source>Client key:</source>
        <translation>Ключ клиента:</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Обзор...</translation>
    </message>
    <message>
        <source>The password is never stored in the configuration. It is read from the password file, which only its owner may read, or else from the environment variable.</source>
        <translation>Пароль никогда не сохраняется в конфигурации. Он читается из файла пароля, доступного только владельцу, а если файл не задан — из переменной окружения.</translation>
    </message>
    <message>
        <source>Browse for the password file</source>
        <translation>Обзор: файл пароля</translation>
    </message>
    <message>
        <source>Browse for the CA file</source>
        <translation>Обзор: файл CA</translation>
    </message>
    <message>
        <source>Browse for the client certificate</source>
        <translation>Обзор: сертификат клиента</translation>
    </message>
    <message>
        <source>Browse for the client key</source>
        <translation>Обзор: ключ клиента</translation>
    </message>
</context>
</TS>
