<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>DebugWindow</name>
    <message>
        <source>Save log to file..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>log window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Device</name>
    <message>
        <source>port &apos;%1&apos; is not opened</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>invalid slave address %1 (%2)</source>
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
    <message>
        <source>Device templates</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HelpViewer</name>
    <message>
        <source>Can&apos;t open help file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manual</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogView</name>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainStatusBar</name>
    <message>
        <source>ports: %1, devices: %2, tags: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No session bus: OPC and DDE are off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Session bus</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Untitled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 - [*]%2 [%3]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modbus OPC/DDE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mode: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Objects</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Polvane, a Modbus data server and test bench. Press F1 for the manual.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save As</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Object</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Object</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start/Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move Up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Device As Template</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Question</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OPC Server has client(s) connected. Do you want to stop server?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirmation required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you really want to quit?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modbus traffic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diagnostic log</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ObjectsPage</name>
    <message>
        <source>Properties</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Statistics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tag table</source>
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
    <message>
        <source>no file descriptor left for port &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>serial line &apos;%1&apos; is busy: another port or program has it open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no file descriptor left for serial line &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>serial line &apos;%1&apos; does not take %2 baud, %3 data bits, parity %4, %5 stop bits</source>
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
    <name>Runtime</name>
    <message>
        <source>line %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the text is not a JSON object</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file holds no configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no configuration file name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the start-up file &apos;%1&apos; could not be written</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>edit</source>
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
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log flags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ERR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WARN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>INFO</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protocols</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DDE Enabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OPC enabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Statistic update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>By timer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every Nth request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Misc</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable logging to file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modbus traffic log:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tag table view:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Full</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compact</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run collapsed in tray in server mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear request queue if time exceeds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MQTT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update interval</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Requests per update</source>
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
    <message>
        <source>    late replies (largest lateness):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1%2 (%3 requests not sent)
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    set aside, %1:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatisticsFeed</name>
    <message>
        <source>Save As..</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatisticsPage</name>
    <message>
        <source>&amp;Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Statistics</source>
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
    <name>TagCsvCommand</name>
    <message>
        <source>no header row, or a quoted field that does not end</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the header has no &quot;name&quot; column</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the header has no &quot;port&quot; and &quot;device&quot; columns</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown column &quot;%1&quot; is ignored</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>column &quot;%1&quot; repeated, the later one is ignored</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 fields where the header has another number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the tag has no name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the value in column &quot;%1&quot; is not valid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>there is no device &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the tag was given already on line %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs a file name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>there is no current configuration file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The configuration file could not be read: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The configuration file &apos;%1&apos; could not be read: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>can&apos;t read file &apos;%1&apos;, &apos;%2&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing was imported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>can&apos;t copy file &apos;%1&apos; to &apos;%2&apos;, &apos;%3&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>can&apos;t save file &apos;%1&apos;, &apos;%2&apos;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 new, %2 updated.</source>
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
<context>
    <name>TagValueText</name>
    <message>
        <source>Enter a value to write.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a complete number.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is out of the range of %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has more bits than a %2 value.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A %1 value takes no fraction.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A bit takes 0 or 1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A %1 value cannot be negative.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TextFile</name>
    <message>
        <source>Can&apos;t open file &apos;%1&apos; for writing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t write file &apos;%1&apos;: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error..</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TrayControl</name>
    <message>
        <source>Show Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Velmora Modbus OPC-DA Server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
