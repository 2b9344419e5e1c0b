// Ports, devices and tags: defaults, enumerations, address syntax, bit limits,
// qualities, message lines, the value and the write request, templates.

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"

#include <QSignalSpy>
#include <QTest>

// Pins down how ports, devices and tags behave, from their defaults to template handling. Slots
// that need items build a fresh local Server and add port, device and tag below it, so no slot
// depends on another having run. A slot with a _data partner runs once per row and fetches the
// columns by name, in the declared types. The static conversions of Port and Tag are checked
// without a tree. Items are driven through direct calls; the event loop matters only for queued
// signals and deferred deletion.
class TestItemKinds : public QObject
{
    Q_OBJECT

private slots:
    void portDefaults();
    void portTypeNames();
    void deviceAndTagInheritDefaults();
    void deviceByAddress();
    void deviceTypes_data();
    void deviceTypes();
    void serverTypes_data();
    void serverTypes();
    void accessTypes_data();
    void accessTypes();
    void qualities_data();
    void qualities();
    void addressSyntax_data();
    void addressSyntax();
    void bitLimits_data();
    void bitLimits();
    void messageLinesKeepTheNewest();
    void ddeName();
    void valueAndTimeStamp();
    void writeRequestCarriesTheValue();
    void handEditingMakesTemplateCustom();
    void applyTemplateKeepsIdentity();
    void attributesByName_data();
    void attributesByName();
};

// Uses createChild() rather than addChild(), so the port is held by the scoped pointer. That
// pointer is declared after root, so the port is destroyed before the server that made it.
void TestItemKinds::portDefaults()
{
    Server root;
    auto *port = static_cast<Port *>(root.createChild());
    QScopedPointer<Port> owner(port);
    QCOMPARE(port->name(), QStringLiteral("Port0"));
    // Type 0 is MODBUS_RTU in portTypeNames(). The constructor stores no type:
    // attributesByName_data() expects port_type to read as invalid on a new port, and the accessor
    // turns that into 0.
    QCOMPARE(port->portType(), 0);
    QCOMPARE(port->baudrate(), 115200);
    QCOMPARE(port->parity(), QChar(QLatin1Char('N')));
    QCOMPARE(port->databits(), 8);
    QCOMPARE(port->stopbits(), 1);
    QCOMPARE(port->pollingPeriod(), 1000);
    QCOMPARE(port->priority(), 10);
    QCOMPARE(port->responseTimeout(), 150);
    QCOMPARE(port->byteTimeout(), 35);
    QCOMPARE(port->ipAddress(), QStringLiteral("192.168.1.5:502"));
    QVERIFY(port->serialName().isEmpty());
    QVERIFY(!port->isEnabled());
    QCOMPARE(port->state(), 1);
    QVERIFY(!port->isOpen());
    QVERIFY(!port->isOpen());
    // The response timeout has no row in attributesByName_data(), so its setter and getter are
    // checked as a pair here.
    port->setResponseTimeout(500);
    QCOMPARE(port->responseTimeout(), 500);
}

// The two directions fail differently: an unknown number gives an empty name, while an unknown
// name gives 0, which is also the valid type MODBUS_RTU. A caller can't detect a bad name from the
// result.
void TestItemKinds::portTypeNames()
{
    QCOMPARE(Port::portTypeName(0), QStringLiteral("MODBUS_RTU"));
    QCOMPARE(Port::portTypeName(1), QStringLiteral("MODBUS_TCP"));
    QCOMPARE(Port::portTypeName(2), QString());
    QCOMPARE(Port::portTypeName(-1), QString());
    QCOMPARE(Port::portTypeFromName(QStringLiteral("MODBUS_TCP")), 1);
    QCOMPARE(Port::portTypeFromName(QStringLiteral("MODBUS_RTU")), 0);
    // Matching is case-sensitive, so a lower-case TCP name ends up as type 0 and not 1.
    QCOMPARE(Port::portTypeFromName(QStringLiteral("modbus_tcp")), 0);
    QCOMPARE(Port::portTypeFromName(QString()), 0);
}

void TestItemKinds::deviceAndTagInheritDefaults()
{
    Server root;
    // Row -1 appends. The downcasts in these tests rest on the level of the parent: a server makes
    // ports, a port makes devices and a device makes tags.
    auto *port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
    // Both values are set before the device is added and differ from the port defaults of 1000 and
    // 10, so 500 and 3 in the device can only have come from this port.
    port->setPollingPeriod(500);
    port->setPriority(3);
    auto *device = static_cast<Device *>(port->addChild(QStringLiteral("D"), -1));
    QCOMPARE(device->pollingPeriod(), 500);
    QCOMPARE(device->priority(), 3);
    QCOMPARE(device->address(), 0);
    QVERIFY(device->producer().isEmpty());
    QVERIFY(device->templateId().isEmpty());
    QVERIFY(!device->isFullTemplate());
    QCOMPARE(device->port(), port);

    // With the device at 250 and the port still at 500, the tag's period shows that it comes from
    // its direct parent, while priority 3 has passed down two levels.
    device->setPollingPeriod(250);
    auto *tag = static_cast<Tag *>(device->addChild(QStringLiteral("T"), -1));
    QCOMPARE(tag->priority(), 3);
    QCOMPARE(tag->period(), 250);
    QCOMPARE(tag->deviceType(), int(Tag::DeviceFloat32));
    QCOMPARE(tag->serverType(), int(Tag::ServerFloat32));
    QCOMPARE(tag->access(), int(Tag::ReadOnly));
    QCOMPARE(tag->addressText(), QStringLiteral("0"));
    QCOMPARE(tag->address(), 0u);
    QCOMPARE(tag->requestDelay(), 1);
    QCOMPARE(tag->byteOrder(), QStringLiteral("0123"));
    QVERIFY(!tag->isByteOrderEnabled());
    QCOMPARE(tag->readFunction(), 0);
    QCOMPARE(tag->writeFunction(), 0);
    QVERIFY(!tag->useBitExtraction());
    QCOMPARE(tag->firstBit(), 0);
    QCOMPARE(tag->lastBit(), 0);
    QCOMPARE(tag->messageLineLimit(), 10000);
    // Until the first setValue() a tag has neither a value nor a time stamp, so both must be
    // checked before they are used.
    QVERIFY(!tag->value().isValid());
    QVERIFY(tag->timeStamp().isNull());
    QCOMPARE(tag->device(), device);
    QCOMPARE(tag->state(), 1);
}

// Addresses are not forced to be unique among the devices of a port: b and c both hold 7. The
// lookup returns the first match in child order, and null when no device has the address.
void TestItemKinds::deviceByAddress()
{
    Server root;
    auto *port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
    auto *a = static_cast<Device *>(port->addChild(QStringLiteral("A"), -1));
    auto *b = static_cast<Device *>(port->addChild(QStringLiteral("B"), -1));
    auto *c = static_cast<Device *>(port->addChild(QStringLiteral("C"), -1));
    a->setAddress(1);
    b->setAddress(7);
    c->setAddress(7);
    QCOMPARE(port->deviceByAddress(7), b);
    QCOMPARE(port->deviceByAddress(1), a);
    QCOMPARE(port->deviceByAddress(9), nullptr);
}

void TestItemKinds::deviceTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bytes");
    QTest::newRow("bit") << 0 << "bit" << 1;
    QTest::newRow("int16") << 1 << "int16" << 2;
    QTest::newRow("uint16") << 2 << "uint16" << 2;
    QTest::newRow("int32") << 3 << "int32" << 4;
    QTest::newRow("uint32") << 4 << "uint32" << 4;
    QTest::newRow("float32") << 5 << "float32" << 4;
    QTest::newRow("float64") << 6 << "float64" << 8;
    // The numbers 7 and -1 lie just outside the valid range 0 to 6. Their size of 0 also serves
    // deviceTypes() as the mark of an invalid row.
    QTest::newRow("seven") << 7 << "Invalid" << 0;
    QTest::newRow("negative") << -1 << "Invalid" << 0;
}

// A size of 0 switches the expected result of the reverse conversion. For type 7 the name is
// "Invalid", which is no type name, so converting it back gives 3 and not 7.
void TestItemKinds::deviceTypes()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(int, bytes);
    QCOMPARE(Tag::deviceTypeName(type), name);
    QCOMPARE(Tag::deviceTypeBytes(type), bytes);
    // Names convert back exactly; anything else is int32.
    QCOMPARE(Tag::deviceTypeFromName(name), bytes ? type : 3);
    // In the int32 row this passes whether or not case is respected, since 3 is also the fallback.
    // The other valid rows prove that case counts: "FLOAT64" gives 3, not 6.
    QCOMPARE(Tag::deviceTypeFromName(name.toUpper()), 3);
    // Blanks are not trimmed before the comparison, so "int16 " falls back to 3 as well.
    QCOMPARE(Tag::deviceTypeFromName(name + " "), 3);
}

void TestItemKinds::serverTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("variantType");
    QTest::newRow("bool") << 0 << "bool" << 11;
    QTest::newRow("int16") << 1 << "int16" << 2;
    QTest::newRow("uint16") << 2 << "uint16" << 18;
    QTest::newRow("int32") << 3 << "int32" << 3;
    QTest::newRow("uint32") << 4 << "uint32" << 19;
    QTest::newRow("float32") << 5 << "float32" << 4;
    QTest::newRow("float64") << 6 << "float64" << 5;
    // No valid type maps to variant type 1, so serverTypes() can use it to recognise the invalid
    // rows. Type 1 itself maps to 2 and causes no mix-up.
    QTest::newRow("seven") << 7 << "Invalid" << 1;
    QTest::newRow("negative") << -3 << "Invalid" << 1;
}

void TestItemKinds::serverTypes()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(int, variantType);
    QCOMPARE(Tag::serverTypeName(type), name);
    QCOMPARE(Tag::variantTypeOf(type), variantType);
    // An invalid row carries the name "Invalid", which converts to the int32 fallback, 3; the
    // valid rows must return to the number they started from.
    QCOMPARE(Tag::serverTypeFromName(name), variantType == 1 ? 3 : type);
    QCOMPARE(Tag::serverTypeFromName(name.toUpper()), 3);
}

void TestItemKinds::accessTypes_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rights");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("writable");
    QTest::newRow("read only") << 0 << "ReadOnly" << 1 << true << false;
    QTest::newRow("write only") << 1 << "WriteOnly" << 2 << false << true;
    // The rights combine as bits: 1 for reading and 2 for writing give 3 for both.
    QTest::newRow("read write") << 2 << "ReadWrite" << 3 << true << true;
    // An unknown access reports rights 1, the same as ReadOnly, yet both predicates refuse it. The
    // rights number and the predicates are therefore not interchangeable for values out of range.
    QTest::newRow("three") << 3 << "Invalid" << 1 << false << false;
}

void TestItemKinds::accessTypes()
{
    QFETCH(int, access);
    QFETCH(QString, name);
    QFETCH(int, rights);
    QFETCH(bool, readable);
    QFETCH(bool, writable);
    QCOMPARE(Tag::accessName(access), name);
    QCOMPARE(Tag::accessRightsOf(access), rights);
    QCOMPARE(Tag::accessAllowsRead(access), readable);
    QCOMPARE(Tag::accessAllowsWrite(access), writable);
    // "Invalid" is not an access name, so the row with access 3 expects 0, the value of ReadOnly.
    QCOMPARE(Tag::accessFromName(name), access > 2 ? 0 : access);
    // Case matters: "readwrite" is not a name, so it reads as ReadOnly.
    QCOMPARE(Tag::accessFromName(name.toLower()), 0);
}

void TestItemKinds::qualities_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("name");
    QTest::newRow("ok") << 1 << 192 << "OPC_QUALITY_GOOD";
    QTest::newRow("modbus") << 2 << 0 << "OPC_QUALITY_BAD";
    QTest::newRow("config") << 3 << 4 << "OPC_QUALITY_CONFIG_ERROR";
    QTest::newRow("port") << 4 << 8 << "OPC_QUALITY_NOT_CONNECTED";
    QTest::newRow("timeout") << 5 << 24 << "OPC_QUALITY_COMM_FAILURE";
    // States 0 and 6 enclose the known range 1 to 5. Both fall back to 64, so an unknown state is
    // shown neither as good nor as bad.
    QTest::newRow("zero") << 0 << 64 << "OPC_QUALITY_UNCERTAIN";
    QTest::newRow("six") << 6 << 64 << "OPC_QUALITY_UNCERTAIN";
}

void TestItemKinds::qualities()
{
    QFETCH(int, state);
    QFETCH(int, quality);
    QFETCH(QString, name);
    QCOMPARE(Tag::qualityOfState(state), quality);
    QCOMPARE(Tag::qualityName(quality), name);
    Server root;
    ServerItem *device = root.addChild("P", -1)->addChild("D", -1);
    auto *tag = static_cast<Tag *>(device->addChild("T", -1));
    // A tag's quality follows from its state alone here: no value has been set, and state 1 still
    // gives 192.
    tag->setState(state);
    QCOMPARE(tag->quality(), quality);
    // Names belong to exact quality numbers. 193 differs from 192 only in its lowest bit and has
    // no name, so the lookup does not mask bits off first.
    QVERIFY(Tag::qualityName(1).isEmpty());
    QVERIFY(Tag::qualityName(193).isEmpty());
}

void TestItemKinds::addressSyntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("address");
    QTest::newRow("decimal") << "10" << 10u;
    QTest::newRow("0x") << "0x0A" << 10u;
    QTest::newRow("0X upper") << "0X1f" << 31u;
    // A trailing h or H marks hexadecimal just as a leading 0x does: "0Ah" is 10, and "AFH" is 10
    // * 16 + 15 = 175.
    QTest::newRow("h suffix") << "0Ah" << 10u;
    QTest::newRow("H suffix") << "AFH" << 175u;
    QTest::newRow("AFh") << "AFh" << 175u;
    // Without a marker the text is read as decimal, where A and F are not digits, so the result is
    // 0 and not 175.
    QTest::newRow("hex without marker") << "AF" << 0u;
    // The number is taken literally. Nothing is subtracted for the customary Modbus register
    // numbering that starts at 40001.
    QTest::newRow("no 40001 offset") << "40001" << 40001u;
    // One marker at most is accepted, and it needs digits beside it. With both markers, a marker
    // alone or a doubled h, the whole text is refused.
    QTest::newRow("both markers") << "0x0Ah" << 0u;
    QTest::newRow("bare 0x") << "0x" << 0u;
    QTest::newRow("bare h") << "h" << 0u;
    QTest::newRow("double h") << "1hh" << 0u;
    // A sign is refused, not wrapped into a large unsigned number such as 4294967291.
    QTest::newRow("negative") << "-5" << 0u;
    QTest::newRow("empty") << "" << 0u;
    QTest::newRow("words") << "pump" << 0u;
    // This is 4294967295, the top of the 32-bit range, and must survive unchanged.
    QTest::newRow("largest") << "0xFFFFFFFF" << 0xFFFFFFFFu;
    QTest::newRow("too large hex") << "0x100000000" << 0u;
    // This row tells refusal from truncation: the low 32 bits of 99999999999 are 1215752191, not
    // 0. The hex row above can't, because the low 32 bits of 0x100000000 are 0 anyway.
    QTest::newRow("too large decimal") << "99999999999" << 0u;
}

// A result of 0 stands both for address 0 and for text that can't be read, so a caller that needs
// the difference has to look at the text itself.
void TestItemKinds::addressSyntax()
{
    QFETCH(QString, text);
    QFETCH(quint32, address);
    QCOMPARE(Tag::addressFromText(text), address);
}

// The upper limits come from the size of the device type: the first bit may reach bits - 1 and the
// last bit may reach bits. An int16 has 16 bits, so 20 becomes 15 as first bit and 16 as last bit.
void TestItemKinds::bitLimits_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("expectedFirst");
    QTest::addColumn<int>("expectedLast");
    // The first bit is set before the last one.
    QTest::newRow("int16 first too high") << 1 << 20 << 16 << 15 << 16;
    QTest::newRow("int16 last too high") << 1 << 0 << 20 << 0 << 16;
    QTest::newRow("float64 last 64") << 6 << 3 << 64 << 3 << 64;
    // A bit tag counts as one byte, hence limits of 7 and 8 and not 0 and 1.
    QTest::newRow("bit") << 0 << 9 << 9 << 7 << 8;
    // Setting the last bit to 2 pulls a first bit of 5 down to 2, so the first bit does not stay
    // above the last.
    QTest::newRow("last below first") << 1 << 5 << 2 << 2 << 2;
    QTest::newRow("first above last pulls it") << 3 << 12 << 0 << 0 << 0;
    // Only the upper end is limited. Negative numbers are kept as given, down to INT_MIN two rows
    // from the end of the range checks.
    QTest::newRow("negative stays") << 1 << -3 << -1 << -3 << -1;
    // An unknown type has 0 bytes and thus 0 bits, which puts the limits at 0 - 1 = -1 and 0.
    QTest::newRow("invalid type") << 9 << 4 << 4 << -1 << 0;
    QTest::newRow("huge") << 4 << INT_MAX << INT_MAX << 31 << 32;
    QTest::newRow("most negative") << 4 << INT_MIN << INT_MIN << INT_MIN << INT_MIN;
}

void TestItemKinds::bitLimits()
{
    QFETCH(int, deviceType);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, expectedFirst);
    QFETCH(int, expectedLast);
    Server root;
    ServerItem *device = root.addChild("P", -1)->addChild("D", -1);
    auto *tag = static_cast<Tag *>(device->addChild("T", -1));
    // The type must be set first, because it decides the limits. A new tag is float32 with 32
    // bits, and under its limits of 31 and 32 a first bit of 20 would pass unchanged.
    tag->setDeviceType(deviceType);
    tag->setFirstBit(first);
    tag->setLastBit(last);
    QCOMPARE(tag->firstBit(), expectedFirst);
    QCOMPARE(tag->lastBit(), expectedLast);
}

void TestItemKinds::messageLinesKeepTheNewest()
{
    Server root;
    ServerItem *device = root.addChild("P", -1)->addChild("D", -1);
    auto *tag = static_cast<Tag *>(device->addChild("T", -1));
    tag->setMessageLineLimit(3);
    // Emitting the signal is enough to store a line, since the tag is connected to its own
    // modbusMessage. No event loop runs before the check, so the line is stored during the emit.
    for (int i = 1; i <= 5; ++i)
        emit tag->modbusMessage(QStringLiteral("line %1").arg(i));
    QCOMPARE(tag->messageLines(), QStringList({"line 3", "line 4", "line 5"}));
    // Lowering the limit takes effect with the next line.
    tag->setMessageLineLimit(1);
    // Three lines are stored and the limit is now 1, so this one call has to drop all three old
    // lines and not just the oldest.
    tag->appendModbusMessage(QStringLiteral("line 6"));
    QCOMPARE(tag->messageLines(), QStringList({"line 6"}));
    tag->setMessageLineLimit(0);
    tag->appendModbusMessage(QStringLiteral("line 7"));
    QVERIFY(tag->messageLines().isEmpty());
}

// The name follows the DDE form application|topic!item. The argument is the application, port and
// device joined by an underscore are the topic, and the tag is the item.
void TestItemKinds::ddeName()
{
    Server root;
    ServerItem *device = root.addChild("P", -1)->addChild("D", -1);
    auto *tag = static_cast<Tag *>(device->addChild("T", -1));
    QCOMPARE(tag->ddeName(QStringLiteral("S")), QStringLiteral("S|P_D!T"));
    QCOMPARE(tag->ddeName(QStringLiteral("ZIVOV")), QStringLiteral("ZIVOV|P_D!T"));
}

void TestItemKinds::valueAndTimeStamp()
{
    Server root;
    ServerItem *device = root.addChild("P", -1)->addChild("D", -1);
    auto *tag = static_cast<Tag *>(device->addChild("T", -1));
    QSignalSpy spy(tag, &Tag::valueChanged);
    // Taken before setValue() so that the stamp can be bracketed between two clock readings, with
    // no tolerance needed.
    const QDateTime before = QDateTime::currentDateTime();
    tag->setValue(42.5);
    QCOMPARE(tag->value(), QVariant(42.5));
    const QDateTime stamp = tag->timeStamp();
    QVERIFY(stamp.isValid());
    QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0), QVariant(42.5));
    // An invalid value clears the value but keeps the last time stamp.
    tag->setValue(QVariant());
    QVERIFY(!tag->value().isValid());
    QCOMPARE(tag->timeStamp(), stamp);
    // Clearing the value is also announced: valueChanged is emitted for the invalid value, so
    // receivers must cope with one.
    QCOMPARE(spy.count(), 2);
    tag->setRawData(QByteArray("\x01\x02", 2));
    QCOMPARE(tag->rawData(), QByteArray("\x01\x02", 2));
}

void TestItemKinds::writeRequestCarriesTheValue()
{
    Server root;
    ServerItem *device = root.addChild("P", -1)->addChild("D", -1);
    auto *tag = static_cast<Tag *>(device->addChild("T", -1));
    // Gives the tag a time stamp that the write request below can be seen to leave alone.
    tag->setValue(1);
    const QDateTime stamp = tag->timeStamp();

    // A poll finishing between the client's write and the scheduler's reaction
    // replaces the stored value; the queued request still carries the client's.
    QObject receiver;
    QList<QVariant> queued;
    // The queued connection stands in for a scheduler that reacts late: the signal's argument is
    // copied at the emit, and the lambda runs only when the event loop turns.
    connect(tag, &Tag::writeRequest, &receiver,
            [&](const QVariant &value) { queued.append(value); }, Qt::QueuedConnection);
    QSignalSpy values(tag, &Tag::valueChanged);
    // The new value is stored at once, but it was not read from a device: the time stamp stays and
    // valueChanged is not emitted.
    tag->setValueAndRequestWrite(77);
    QCOMPARE(tag->value(), QVariant(77));
    QCOMPARE(tag->timeStamp(), stamp);
    QCOMPARE(values.count(), 0);
    tag->setValue(5);
    // Turns the event loop until the queued call has arrived. By then the tag holds 5, so a
    // receiver that read tag->value() instead of the argument would write 5 and not 77.
    QTRY_COMPARE(queued.size(), 1);
    QCOMPARE(queued.at(0), QVariant(77));
    QCOMPARE(tag->value(), QVariant(5));
}

// Inserting or removing tags by hand replaces the template id with "custom" and announces it.
// Edits that fail, and loading, leave the id as it was set.
void TestItemKinds::handEditingMakesTemplateCustom()
{
    Server root;
    auto *device = static_cast<Device *>(root.addChild("P", -1)->addChild("D", -1));
    QSignalSpy spy(device, &Device::deviceTemplateChanged);
    device->setTemplateId(QStringLiteral("T"));
    QCOMPARE(spy.count(), 1);
    QVERIFY(device->insertChildren(0, 1));
    QCOMPARE(device->templateId(), QStringLiteral("custom"));
    // One signal came from setTemplateId() and one from the insertion; the second carries the new
    // id.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("custom"));

    device->setTemplateId(QStringLiteral("T"));
    // The device has one tag, so row 3 does not exist. The refused removal must not mark the
    // template as changed.
    QVERIFY(!device->removeChildren(3, 1));
    QCOMPARE(device->templateId(), QStringLiteral("T"));
    QVERIFY(device->removeChildren(0, 1));
    QCOMPARE(device->templateId(), QStringLiteral("custom"));

    // Loading keeps the file's template although it inserts tags.
    const QVariantMap object{{"name", "D"},
                             {"template", "T"},
                             {"tags", QVariantList{QVariantMap{{"name", "a"}}}}};
    QVERIFY(device->load(object));
    QCOMPARE(device->templateId(), QStringLiteral("T"));
    QCOMPARE(device->childCount(), 1);
    // Delivers the pending deferred deletions now, since no event loop runs here to do it. The
    // device must still answer afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(device->lastRawRequest().isEmpty());
    QVERIFY(device->rawResponseLines().isEmpty());
}

void TestItemKinds::applyTemplateKeepsIdentity()
{
    Server root;
    ServerItem *port = root.addChild("P", -1);
    port->addChild("Other", -1);
    auto *device = static_cast<Device *>(port->addChild("Boiler", -1));
    // Each value set here differs from its counterpart in the template below, for example address
    // 7 against 1, so one copied over by mistake would show.
    device->setAddress(7);
    device->setEnabled(true, false);
    device->setPriority(4);
    device->setPollingPeriod(300);
    device->setProducer(QStringLiteral("Acme"));
    device->addChild("old", -1);

    // Each tag carries one attribute that is not the default (float32, ReadOnly), which proves
    // that attributes are taken over and not just names.
    const QVariantList tags{QVariantMap{{"name", "t1"}, {"device_type", "int16"}},
                            QVariantMap{{"name", "t2"}, {"access", "ReadWrite"}}};
    // The template's name is that of a sibling already in the port, so taking it over would also
    // cause a name clash.
    const QVariantMap templateDevice{{"name", "Other"},   {"address", 1},
                                     {"enabled", false},  {"priority", 9},
                                     {"polling_period", 5}, {"producer", "Maker"},
                                     {"template", "tpl1"}, {"full_template", true},
                                     {"tags", tags}};
    QVERIFY(device->applyTemplate(templateDevice));
    QCOMPARE(device->name(), QStringLiteral("Boiler"));
    QCOMPARE(device->address(), 7);
    QVERIFY(device->isEnabled());
    QCOMPARE(device->priority(), 4);
    QCOMPARE(device->pollingPeriod(), 300);
    QCOMPARE(device->producer(), QStringLiteral("Acme"));
    QCOMPARE(device->templateId(), QStringLiteral("tpl1"));
    QVERIFY(device->isFullTemplate());
    // Two tags and not three: the template's tags replace "old" and are not appended to it.
    QCOMPARE(device->childCount(), 2);
    QCOMPARE(device->child(0)->name(), QStringLiteral("t1"));
    QCOMPARE(static_cast<Tag *>(device->child(0))->deviceType(), int(Tag::DeviceInt16));
    QCOMPARE(static_cast<Tag *>(device->child(1))->access(), int(Tag::ReadWrite));
    QCOMPARE(port->childByName(QStringLiteral("Boiler")), device);
    QCOMPARE(port->childCount(), 2);
    // The replaced tag goes once the event loop runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every attribute answers property() and setProperty() by its name, in step with
// its accessor: what one writes the other reads, and one never set (or unset with
// an invalid value) reads as invalid and as 0 or empty.
void TestItemKinds::attributesByName_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("attribute");
    // What a new item returns by name. An invalid variant means that the constructor stores
    // nothing, even though the accessor then answers 0, false or an empty string.
    QTest::addColumn<QVariant>("fresh");
    QTest::addColumn<QVariant>("value");

    // Held as int because the "kind" column is declared as int, and Qt Test requires the streamed
    // type to match the column.
    const int port = ServerItem::PortKind, device = ServerItem::DeviceKind, tag = ServerItem::TagKind;
    QTest::newRow("port enabled") << port << QByteArray("enabled") << QVariant() << QVariant(true);
    QTest::newRow("port priority") << port << QByteArray("priority") << QVariant(10) << QVariant(3);
    QTest::newRow("port polling_period") << port << QByteArray("polling_period") << QVariant(1000)
                                         << QVariant(250);
    QTest::newRow("port_type") << port << QByteArray("port_type") << QVariant() << QVariant(1);
    QTest::newRow("serial_name") << port << QByteArray("serial_name") << QVariant()
                                 << QVariant(QStringLiteral("ttyS3"));
    QTest::newRow("baudrate") << port << QByteArray("baudrate") << QVariant(115200) << QVariant(9600);
    // Parity is a QChar in both columns. The metatype check in attributesByName() would fail if it
    // came back as a string.
    QTest::newRow("parity") << port << QByteArray("parity") << QVariant(QChar(QLatin1Char('N')))
                            << QVariant(QChar(QLatin1Char('E')));
    QTest::newRow("stopbits") << port << QByteArray("stopbits") << QVariant(1) << QVariant(2);
    QTest::newRow("databits") << port << QByteArray("databits") << QVariant(8) << QVariant(7);
    QTest::newRow("ip_address") << port << QByteArray("ip_address")
                                << QVariant(QStringLiteral("192.168.1.5:502"))
                                << QVariant(QStringLiteral("10.0.0.2"));
    QTest::newRow("device address") << device << QByteArray("address") << QVariant() << QVariant(17);
    QTest::newRow("producer") << device << QByteArray("producer") << QVariant()
                              << QVariant(QStringLiteral("Velmora"));
    QTest::newRow("device priority") << device << QByteArray("priority") << QVariant(10) << QVariant(2);
    QTest::newRow("tag enabled") << tag << QByteArray("enabled") << QVariant() << QVariant(true);
    // The 1000 is the port's default polling period, handed down through the device to the tag.
    QTest::newRow("period") << tag << QByteArray("period") << QVariant(1000) << QVariant(125);
    QTest::newRow("byteorder") << tag << QByteArray("byteorder") << QVariant(QStringLiteral("0123"))
                               << QVariant(QStringLiteral("3210"));
    QTest::newRow("byteorder_enabled") << tag << QByteArray("byteorder_enabled") << QVariant()
                                       << QVariant(true);
    QTest::newRow("comment") << tag << QByteArray("comment") << QVariant()
                             << QVariant(QStringLiteral("tank level"));
    QTest::newRow("read_func") << tag << QByteArray("read_func") << QVariant() << QVariant(4);
    QTest::newRow("write_func") << tag << QByteArray("write_func") << QVariant() << QVariant(6);
}

namespace {

// The accessor's view of an attribute, for the kinds' attributes by name.
QVariant accessorValue(ServerItem *item, const QByteArray &name)
{
    // Each cast gives null when the item is of another kind, so an attribute of the wrong kind
    // falls through to the invalid result at the end.
    auto *port = qobject_cast<Port *>(item);
    auto *device = qobject_cast<Device *>(item);
    auto *tag = qobject_cast<Tag *>(item);
    // These three are accessors of ServerItem itself and need no cast, so they answer for each
    // kind.
    if (name == "enabled")
        return item->isEnabled();
    if (name == "priority")
        return item->priority();
    if (name == "polling_period")
        return item->pollingPeriod();
    if (port && name == "port_type")
        return port->portType();
    if (port && name == "serial_name")
        return port->serialName();
    if (port && name == "baudrate")
        return port->baudrate();
    if (port && name == "parity")
        return port->parity();
    if (port && name == "stopbits")
        return port->stopbits();
    if (port && name == "databits")
        return port->databits();
    if (port && name == "ip_address")
        return port->ipAddress();
    if (device && name == "address")
        return device->address();
    if (device && name == "producer")
        return device->producer();
    if (tag && name == "period")
        return tag->period();
    if (tag && name == "byteorder")
        return tag->byteOrder();
    if (tag && name == "byteorder_enabled")
        return tag->isByteOrderEnabled();
    if (tag && name == "comment")
        return tag->comment();
    if (tag && name == "read_func")
        return tag->readFunction();
    if (tag && name == "write_func")
        return tag->writeFunction();
    // A new row without a branch here gets an invalid variant and fails the comparison in
    // attributesByName(), so the table and this function have to grow together.
    return QVariant();
}

} // namespace

void TestItemKinds::attributesByName()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, attribute);
    // Points into the attribute's buffer, so attribute must stay alive and unchanged while name is
    // in use.
    const char *name = attribute.constData();
    QFETCH(QVariant, fresh);
    QFETCH(QVariant, value);

    Server root;
    ServerItem *item = root.addChild(QStringLiteral("P"), -1);
    // Relies on the kinds being ordered port, device, tag. A tag row passes both conditions and
    // goes down two levels; a device row passes only this one.
    if (kind >= ServerItem::DeviceKind)
        item = item->addChild(QStringLiteral("D"), -1);
    if (kind == ServerItem::TagKind)
        item = item->addChild(QStringLiteral("T"), -1);
    QCOMPARE(item->type(), kind);

    // A new item: the constructor's value, or nothing.
    QCOMPARE(item->property(name), fresh);

    // Written by name, read by the accessor and by name with its type.
    QVERIFY(item->setProperty(name, value));
    QCOMPARE(item->property(name), value);
    // Checked separately because QVariant can treat numbers of different types as equal, and a
    // changed type would slip through the comparison above.
    QCOMPARE(item->property(name).metaType(), value.metaType());
    QCOMPARE(accessorValue(item, attribute), value);
    // A misspelt or undeclared property would still store and return the value, but as a dynamic
    // one. This rules that out.
    QVERIFY(!item->dynamicPropertyNames().contains(attribute));

    // Unset by name: invalid again, and the accessor reads 0 or empty.
    item->setProperty(name, QVariant());
    QVERIFY(!item->property(name).isValid());
    const QVariant unset = accessorValue(item, attribute);
    QVERIFY(unset.isValid());
    // Compares with a default-constructed value of the same type: 0, false, an empty string or a
    // null character.
    QCOMPARE(unset, QVariant(unset.metaType()));

    // A name the kind does not know is an ordinary dynamic property.
    QVERIFY(!item->setProperty("note", QStringLiteral("x")));
    // setProperty() answers false for a dynamic property although it stores the value, so false
    // does not mean that nothing happened.
    QCOMPARE(item->property("note"), QVariant(QStringLiteral("x")));
}

// Starts a QCoreApplication without a GUI, which the queued signals and deferred deletions above
// need.
QTEST_GUILESS_MAIN(TestItemKinds)
#include "tst_itemkinds.moc"
