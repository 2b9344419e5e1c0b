// The configuration file: round trip of the tree with key order, absent members,
// names, replaced tags, empty configurations and a table of bad input.

#include "configtestutil.h"

#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "frame/debugqt.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <climits>

using namespace configtest;

namespace {

// Passes configuration texts or ready-made maps to loadServer, checks the resulting tree of ports,
// devices and tags, and in several tests saves it again to compare. Texts go through
// readConfigAsProgram, which returns an empty map when the format refuses them, so a broken text
// reaches the loader as an object without ports. Items are named by slash-separated paths:
// allPaths lists them, and itemByPath walks one name at a time, passing null on once a name is not
// found. The Server under test lives on the stack of the test function, so pointers found in its
// tree must not outlive it.
ServerItem *itemByPath(const ServerItem *root, const QString &path)
{
    const ServerItem *item = root;
    for (const QString &name : path.split(QLatin1Char('/'))) {
        item = item ? item->childByName(name) : nullptr;
    }
    // The cast gives callers write access again; the roots passed in are Server objects declared
    // without const.
    return const_cast<ServerItem *>(item);
}

// Pre-order walk: an item comes before its descendants, and siblings keep the order of children().
// Comparing the whole list thus checks names, nesting, order and the absence of extra items at
// once. The root is not listed, so an empty tree gives an empty list.
QStringList allPaths(const ServerItem *item)
{
    QStringList paths;
    for (const ServerItem *child : item->children()) {
        paths.append(child->path());
        paths += allPaths(child);
    }
    return paths;
}

// nested(2, "1") gives [[1]]. The brackets balance, so a refusal comes from the depth and not from
// a syntax error.
QByteArray nested(int depth, const QByteArray &inner)
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// A pattern, hence the escaped parentheses. It is not anchored, so other text around it in the log
// line is allowed.
const QRegularExpression emptyConfigMessage(
    QStringLiteral("ServerModel::load\\(\\) : Invalid or empty configuration"));

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the test of
// the same name. Each test function makes its own Server, for tables once per row, so no tree is
// carried over.
class TestConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsTreeAndKeyOrder();
    void absentMembersReadEmpty();
    void duplicateAndSanitisedNames();
    void protocolIsRewrittenFromPort();
    void loadingReplacesDeviceTags();
    void emptyConfigurationKeepsTree_data();
    void emptyConfigurationKeepsTree();
    void badInput_data();
    void badInput();
    void unknownNamesAreReported_data();
    void unknownNamesAreReported();
};

// The comparison of the saved map with the input holds only while plant.cfg spells out the members
// that saving writes: one left out would come back with its empty value, as absentMembersReadEmpty
// shows.
void TestConfigFile::roundTripKeepsTreeAndKeyOrder()
{
    const QVariantMap file = readConfigAsProgram(readFixture(QStringLiteral("plant.cfg")));
    const QVariantMap srv = file.value(QStringLiteral("srv")).toMap();
    // A fixture that cannot be opened gives an empty text and so an empty map, which is reported
    // here and not as a puzzling tree mismatch.
    QVERIFY(!srv.isEmpty());

    Server root;
    QVERIFY(loadServer(&root, srv));
    QCOMPARE(allPaths(&root),
             QStringList({"Line1", "Line1/Boiler", "Line1/Boiler/Temperature",
                          "Line1/Boiler/Mode", "Line1/Boiler/Run", "Line1/Meter",
                          "Line1/Meter/Energy", "Plant_network", "Plant_network/PLC",
                          "Plant_network/PLC/Setpoint"}));
    // The unchecked casts and lookups below rely on the path comparison above, which leaves the
    // function on a mismatch.
    auto *line1 = static_cast<Port *>(root.child(0));
    QCOMPARE(line1->parity(), QChar(QLatin1Char('E')));
    QCOMPARE(line1->responseTimeout(), 300);
    QCOMPARE(static_cast<Port *>(root.child(1))->portType(), int(Port::ModbusTcp));
    auto *mode = static_cast<Tag *>(itemByPath(&root, "Line1/Boiler/Mode"));
    QCOMPARE(mode->address(), 32u);
    QCOMPARE(mode->deviceType(), int(Tag::DeviceUInt16));
    QCOMPARE(mode->serverType(), int(Tag::ServerInt32));
    QCOMPARE(mode->firstBit(), 3);
    QCOMPARE(mode->lastBit(), 5);
    QCOMPARE(mode->period(), 1000);
    QCOMPARE(root.activeTags().size(), 3);
    auto *boiler = static_cast<Device *>(itemByPath(&root, "Line1/Boiler"));
    QCOMPARE(boiler->blockReads(), false);
    QCOMPARE(boiler->maxBlockRegisters(), 60);
    QCOMPARE(boiler->maxBlockGap(), 2);

    // Written again, the tree gives the same object; the text the program writes
    // for it has every object's keys in ascending order, and it reads back to the
    // same tree.
    const QVariantMap written = saveServer(&root);
    // A QVariantMap is sorted by key, so this equality says nothing about the order in the text;
    // the scan below does that.
    QCOMPARE(written, srv);
    const QByteArray text = writeConfigAsProgram(QVariantMap{{"srv", written}});
    const QList<QStringList> objects = keysInTextOrder(text);
    // The wrapper around srv, srv itself, two ports, three devices and five tags: 12 objects.
    // Adding an item to plant.cfg changes this sum.
    QCOMPARE(objects.size(), 1 + 1 + 2 + 3 + 5);
    for (const QStringList &keys : objects) {
        QStringList sorted = keys;
        sorted.sort();
        QCOMPARE(keys, sorted);
    }
    // Objects are listed as they close, so enclosing ones come last: the wrapper at index 11, srv
    // at 10 and the second port at 9.
    QCOMPARE(objects.constLast(), QStringList({"srv"}));
    QCOMPARE(objects.at(objects.size() - 2), QStringList({"ports"}));
    QCOMPARE(objects.at(objects.size() - 3),
             QStringList({"baudrate", "byte_timeout", "databits", "devices", "enabled", "ip_address",
                          "name", "parity", "polling_period", "port_type", "priority",
                          "response_timeout", "serial_name", "stopbits"}));
    // A second, empty Server, so that nothing left from the first tree can hide a member lost in
    // the text.
    Server again;
    QVERIFY(loadServer(&again, readConfigAsProgram(text).value("srv").toMap()));
    QCOMPARE(saveServer(&again), srv);
}

// The items carry little more than a name, which they need in order to be created at all. What is
// checked is therefore the value a loader gives to a member it does not find.
void TestConfigFile::absentMembersReadEmpty()
{
    const QVariantMap device{{"name", "D"}, {"tags", QVariantList{QVariantMap{{"name", "T"}}}}};
    const QVariantMap port{{"name", "P"}, {"devices", QVariantList{device}}};
    Server root;
    QVERIFY(loadServer(&root, QVariantMap{{"ports", QVariantList{port}}}));

    auto *p = static_cast<Port *>(itemByPath(&root, "P"));
    QVERIFY(p);
    // Loading does not put back the constructor's defaults.
    QCOMPARE(p->responseTimeout(), 0);
    QCOMPARE(p->byteTimeout(), 0);
    QCOMPARE(p->baudrate(), 0);
    QCOMPARE(p->priority(), 0);
    QCOMPARE(p->pollingPeriod(), 0);
    QCOMPARE(p->parity(), QChar());
    QVERIFY(p->ipAddress().isEmpty());
    QVERIFY(!p->isEnabled());

    auto *d = static_cast<Device *>(itemByPath(&root, "P/D"));
    QCOMPARE(d->priority(), 0);
    QCOMPARE(d->pollingPeriod(), 0);
    QVERIFY(d->templateId().isEmpty());
    // A file from before merged reads: the device reads its adjacent tags together.
    QVERIFY(d->blockReads());
    QCOMPARE(d->maxBlockRegisters(), 125);
    QCOMPARE(d->maxBlockGap(), 0);

    auto *t = static_cast<Tag *>(itemByPath(&root, "P/D/T"));
    QCOMPARE(t->deviceType(), int(Tag::DeviceInt32));
    QCOMPARE(t->serverType(), int(Tag::ServerInt32));
    QCOMPARE(t->access(), int(Tag::ReadOnly));
    QCOMPARE(t->period(), 0);
    QCOMPARE(t->priority(), 0);
    QCOMPARE(t->requestDelay(), 0);
    QVERIFY(t->byteOrder().isEmpty());
    QVERIFY(t->addressText().isEmpty());
    QVERIFY(!t->isEnabled());

    // Written back, absent members appear with their empty values.
    const QVariantMap saved = t->save();
    // A missing key would give an invalid QVariant, which equals none of these values, so the
    // checks also prove that the members are written.
    QCOMPARE(saved.value("device_type"), QVariant("int32"));
    QCOMPARE(saved.value("polling_period"), QVariant(0));
    QCOMPARE(saved.value("comment"), QVariant(QString()));
    // The null QChar from above is saved as its character code, 0.
    QCOMPARE(p->save().value("parity"), QVariant(0));
}

void TestConfigFile::duplicateAndSanitisedNames()
{
    // In order: the first T keeps its name, the second becomes T0, "my tag" becomes my_tag, and
    // the element that is itself named T0 finds the name taken and becomes T00. The two without a
    // usable name give no item, so six elements make four tags. The priorities number the elements
    // so that results can be matched to their source.
    const QVariantList tags{QVariantMap{{"name", "T"}, {"priority", 1}},
                            QVariantMap{{"name", "T"}, {"priority", 2}},
                            QVariantMap{{"name", "my tag"}, {"priority", 3}},
                            QVariantMap{{"name", "T0"}, {"priority", 4}},
                            QVariantMap{{"priority", 5}},
                            QVariantMap{{"name", ""}, {"priority", 6}}};
    // The slash is replaced before uniqueness is decided, so the second device, which spells a_b
    // itself, is the one that gets a suffix: a_b0.
    const QVariantList devices{QVariantMap{{"name", "a/b"}, {"tags", tags}},
                               QVariantMap{{"name", "a_b"}}};
    // The second P becomes P0; the third element has no name and gives no port.
    const QVariantList ports{QVariantMap{{"name", "P"}, {"devices", devices}},
                             QVariantMap{{"name", "P"}}, QVariantMap{{"enabled", true}}};
    Server root;
    QVERIFY(loadServer(&root, QVariantMap{{"ports", ports}}));
    QCOMPARE(allPaths(&root),
             QStringList({"P", "P/a_b", "P/a_b/T", "P/a_b/T0", "P/a_b/my_tag", "P/a_b/T00",
                          "P/a_b0", "P0"}));
    // Each duplicate carries the attributes of its own element.
    QCOMPARE(itemByPath(&root, "P/a_b/T")->priority(), 1);
    QCOMPARE(itemByPath(&root, "P/a_b/T0")->priority(), 2);
    QCOMPARE(itemByPath(&root, "P/a_b/my_tag")->priority(), 3);
    QCOMPARE(itemByPath(&root, "P/a_b/T00")->priority(), 4);
}

// The device's own protocol member contradicts its port on purpose: the port's type must win when
// the device is saved.
void TestConfigFile::protocolIsRewrittenFromPort()
{
    const QVariantMap device{{"name", "D"}, {"protocol", "MODBUS_TCP"}};
    const QVariantMap port{{"name", "P"}, {"port_type", "MODBUS_RTU"}, {"devices", QVariantList{device}}};
    Server root;
    QVERIFY(loadServer(&root, QVariantMap{{"ports", QVariantList{port}}}));
    QCOMPARE(root.child(0)->child(0)->save().value("protocol"), QVariant("MODBUS_RTU"));
    // Changing the port after loading must show in the next save of the device; a value fixed at
    // load time would fail here.
    static_cast<Port *>(root.child(0))->setPortType(Port::ModbusTcp);
    QCOMPARE(root.child(0)->child(0)->save().value("protocol"), QVariant("MODBUS_TCP"));
}

void TestConfigFile::loadingReplacesDeviceTags()
{
    Server root;
    ServerItem *device = root.addChild("P", -1)->addChild("D", -1);
    // QPointer turns null when its object is destroyed, so the test can observe the deletion
    // without touching freed memory.
    QPointer<ServerItem> oldA = device->addChild("A", -1);
    QPointer<ServerItem> oldB = device->addChild("B", -1);
    const QVariantMap object{{"name", "D"}, {"tags", QVariantList{QVariantMap{{"name", "A"}}}}};
    QVERIFY(device->load(object));
    QCOMPARE(device->childCount(), 1);
    // A loader that reused the old A because the name matches would fail here.
    QVERIFY(device->child(0) != oldA);
    QCOMPARE(device->childByName("A"), device->child(0));
    QCOMPARE(device->childByName("B"), nullptr);
    // The old tags live until the event loop runs, outside the tree.
    QVERIFY(oldA && oldB);
    QCOMPARE(oldA->parentItem(), nullptr);
    // Counts 1 and not 3, because the old tags have already left the tree although they still
    // exist.
    QCOMPARE(root.tagCount(), 1);
    // QTRY_VERIFY processes events while it waits, which lets the postponed deletion happen; a
    // plain QVERIFY would fail.
    QTRY_VERIFY(!oldA && !oldB);
}

// The rows reach the same result by three routes: the text is refused, srv is missing or no
// object, or ports is missing, empty or no list.
void TestConfigFile::emptyConfigurationKeepsTree_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("not JSON") << QByteArray("{\"srv\": {\"ports\": [");
    QTest::newRow("no srv") << QByteArray("{}");
    QTest::newRow("no ports") << QByteArray("{\"srv\": {}}");
    QTest::newRow("empty ports") << QByteArray("{\"srv\": {\"ports\": []}}");
    QTest::newRow("ports not a list") << QByteArray("{\"srv\": {\"ports\": {\"name\": \"P\"}}}");
    // toMap() on a list gives an empty map, so this arrives like an srv without members.
    QTest::newRow("srv not an object") << QByteArray("{\"srv\": [1, 2]}");
    QTest::newRow("top level array") << QByteArray("[{\"srv\": {}}]");
    QTest::newRow("empty file") << QByteArray();
}

void TestConfigFile::emptyConfigurationKeepsTree()
{
    QFETCH(QByteArray, text);
    Server root;
    // Something to lose: a loader that cleared the tree before finding that there is nothing to
    // load would be noticed.
    root.addChild("Kept", -1)->addChild("D", -1);
    // Must precede the load. Qt Test also fails the row when the message does not appear, so this
    // checks the report as well as hiding it.
    QTest::ignoreMessage(QtDebugMsg, emptyConfigMessage);
    QVERIFY(!loadServer(&root, readConfigAsProgram(text).value("srv").toMap()));
    QCOMPARE(allPaths(&root), QStringList({"Kept", "Kept/D"}));
}

void TestConfigFile::badInput_data()
{
    // A configuration text, whether it loads, then the path of an item and a key
    // of its written object with the value it must have ("" for no check).
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    // members follows the name after a comma supplied here, so it must be a non-empty member list
    // without a leading comma. The same holds for portText.
    auto tagText = [](const QByteArray &members) -> QByteArray {
        return "{\"srv\":{\"ports\":[{\"name\":\"P\",\"devices\":[{\"name\":\"D\",\"tags\":[{\"name\":\"T\","
            + members + "}]}]}]}}";
    };
    auto portText = [](const QByteArray &members) -> QByteArray {
        return "{\"srv\":{\"ports\":[{\"name\":\"P\"," + members + "}]}}";
    };

    QTest::newRow("name is a number") << QByteArray("{\"srv\":{\"ports\":[{\"name\":5}]}}") << true
                                      << "5" << "name" << QVariant("5");
    // A port with an unusable name must not keep the next one from loading, so the check is on Q.
    QTest::newRow("name is an object")
        << QByteArray("{\"srv\":{\"ports\":[{\"name\":{\"a\":1}},{\"name\":\"Q\"}]}}") << true
        << "Q" << "name" << QVariant("Q");
    // Slashes and the blank become underscores while the dots stay.
    QTest::newRow("name with slashes and dots")
        << QByteArray("{\"srv\":{\"ports\":[{\"name\":\"../../etc passwd\"}]}}") << true
        << ".._.._etc_passwd" << "name" << QVariant(".._.._etc_passwd");
    // Space, tab and space give a single underscore, not three and not an empty name.
    QTest::newRow("name of blanks") << QByteArray("{\"srv\":{\"ports\":[{\"name\":\" \\t \"}]}}")
                                    << true << "_" << "name" << QVariant("_");
    // The text is refused as a whole: the second port, valid by itself, is not loaded either.
    QTest::newRow("non-UTF-8 name")
        << QByteArray("{\"srv\":{\"ports\":[{\"name\":\"a\xff\xfe\"},{\"name\":\"b\"}]}}") << false
        << "" << "" << QVariant();
    QTest::newRow("escaped control characters")
        << QByteArray("{\"srv\":{\"ports\":[{\"name\":\"a\\u0000b\\nc\"}]}}") << true
        << "a_b_c" << "name" << QVariant("a_b_c");
    QTest::newRow("enabled as text") << portText("\"enabled\":\"true\"") << true << "P"
                                     << "enabled" << QVariant(true);
    QTest::newRow("enabled as number") << portText("\"enabled\":0") << true << "P" << "enabled"
                                       << QVariant(false);
    QTest::newRow("enabled as list") << portText("\"enabled\":[true]") << true << "P"
                                     << "enabled" << QVariant(false);
    QTest::newRow("priority as text") << portText("\"priority\":\"12\"") << true << "P"
                                      << "priority" << QVariant(12);
    QTest::newRow("priority as word") << portText("\"priority\":\"high\"") << true << "P"
                                      << "priority" << QVariant(0);
    // Numbers outside int stop at its ends instead of wrapping, whether they come as a double, as
    // more digits than 64 bits hold or, further down, as text.
    QTest::newRow("priority huge") << portText("\"priority\":1e300") << true << "P" << "priority"
                                   << QVariant(INT_MAX);
    QTest::newRow("priority hugely negative")
        << portText("\"priority\":-1e300") << true << "P" << "priority" << QVariant(INT_MIN);
    QTest::newRow("priority beyond 64 bits")
        << portText("\"priority\":123456789012345678901234567890") << true << "P" << "priority"
        << QVariant(INT_MAX);
    QTest::newRow("priority text beyond int")
        << portText("\"priority\":\"-99999999999\"") << true << "P" << "priority"
        << QVariant(INT_MIN);
    // Rounded to the nearest integer, not cut off.
    QTest::newRow("priority fraction") << portText("\"priority\":2.6") << true << "P"
                                       << "priority" << QVariant(3);
    QTest::newRow("priority object") << portText("\"priority\":{}") << true << "P" << "priority"
                                     << QVariant(0);
    // 69 is the character code of E. The next two rows are no character codes and become 0, like
    // an absent parity.
    QTest::newRow("parity as letter") << portText("\"parity\":\"E\"") << true << "P" << "parity"
                                      << QVariant(69);
    QTest::newRow("parity out of range") << portText("\"parity\":1e9") << true << "P" << "parity"
                                         << QVariant(0);
    QTest::newRow("parity negative") << portText("\"parity\":-78") << true << "P" << "parity"
                                     << QVariant(0);
    QTest::newRow("port type as number") << portText("\"port_type\":1") << true << "P"
                                         << "port_type" << QVariant("MODBUS_RTU");
    QTest::newRow("devices not a list") << portText("\"devices\":{\"name\":\"D\"}") << true << "P"
                                        << "devices" << QVariant(QVariantList());
    // None of the four entries is an object, so no device is made, yet the port itself loads.
    QTest::newRow("devices of scalars") << portText("\"devices\":[1,\"D\",null,true]") << true
                                        << "P" << "devices" << QVariant(QVariantList());
    // Negative times are kept as read, here and for request_delay below, and not raised to zero.
    QTest::newRow("negative timeout") << portText("\"response_timeout\":-5") << true << "P"
                                      << "response_timeout" << QVariant(-5);
    // The address is saved as text, so a number comes back as a string; the next row shows that a
    // fraction is not rounded.
    QTest::newRow("address as number") << tagText("\"address\":16") << true << "P/D/T"
                                       << "address" << QVariant("16");
    QTest::newRow("address as fraction") << tagText("\"address\":1.5") << true << "P/D/T"
                                         << "address" << QVariant("1.5");
    QTest::newRow("device type as number") << tagText("\"device_type\":1") << true << "P/D/T"
                                           << "device_type" << QVariant("int32");
    QTest::newRow("device type upper case") << tagText("\"device_type\":\"INT16\"") << true
                                            << "P/D/T" << "device_type" << QVariant("int32");
    QTest::newRow("access lower case") << tagText("\"access\":\"readwrite\"") << true << "P/D/T"
                                       << "access" << QVariant("ReadOnly");
    QTest::newRow("bit limits negative") << tagText("\"extract_bit_from\":-5,\"extract_bit_to\":-2")
                                         << true << "P/D/T" << "extract_bit_from" << QVariant(-5);
    // An int16 has 2 bytes, so the upper limit is 8 * 2 = 16, and 1e20 is brought down to it.
    // treeFault in tst_configmutation.cpp checks the same bound.
    QTest::newRow("bit limit huge") << tagText("\"device_type\":\"int16\",\"extract_bit_to\":1e20")
                                    << true << "P/D/T" << "extract_bit_to" << QVariant(16);
    QTest::newRow("negative delay") << tagText("\"request_delay\":-100") << true << "P/D/T"
                                    << "request_delay" << QVariant(-100);
    QTest::newRow("comment as list") << tagText("\"comment\":[\"a\"]") << true << "P/D/T"
                                     << "comment" << QVariant(QString());
    QTest::newRow("comment as null") << tagText("\"comment\":null") << true << "P/D/T"
                                     << "comment" << QVariant(QString());
    // An unknown member is ignored by the loader but still has to be parsed, so its depth counts:
    // 500 levels pass, 100000 make the reader refuse the whole text.
    QTest::newRow("deep nesting in unknown member")
        << tagText("\"extra\":" + nested(500, "1")) << true << "P/D/T" << "name" << QVariant("T");
    QTest::newRow("nesting beyond the parser")
        << tagText("\"extra\":" + nested(100000, "1")) << false << "" << "" << QVariant();

    // The one real port comes after 200000 entries that are no objects, so the loader has to skip
    // them all to find it.
    QByteArray manyPorts = "{\"srv\":{\"ports\":[";
    for (int i = 0; i < 200000; ++i)
        manyPorts += "1,";
    manyPorts += "{\"name\":\"last\"}]}}";
    QTest::newRow("huge array of scalars") << manyPorts << true << "last" << "name"
                                           << QVariant("last");

    // The first tag keeps T and the others get T0, T1 and so on, so number 20000 is T19998. Trying
    // suffixes from 0 again for each duplicate would take about 200 million lookups, which would
    // show as a very slow row.
    QByteArray manyTags;
    for (int i = 0; i < 20000; ++i)
        manyTags += "{\"name\":\"T\"},";
    // A comma before the closing bracket would make the text invalid JSON.
    manyTags.chop(1);
    QTest::newRow("many tags of one name")
        << QByteArray("{\"srv\":{\"ports\":[{\"name\":\"P\",\"devices\":[{\"name\":\"D\",\"tags\":["
                      + manyTags + "]}]}]}}")
        << true << "P/D/T19998" << "name" << QVariant("T19998");
}

void TestConfigFile::badInput()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, loads);
    QFETCH(QString, path);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    Server root;
    if (!loads)
        QTest::ignoreMessage(QtDebugMsg, emptyConfigMessage);
    QCOMPARE(loadServer(&root, readConfigAsProgram(text).value("srv").toMap()), loads);
    // The rows without a key are the refused ones, which have no item to look up.
    if (key.isEmpty())
        return;
    ServerItem *item = itemByPath(&root, path);
    // On failure the existing paths are printed, which shows the name the loader chose instead.
    QVERIFY2(item, qPrintable(allPaths(&root).join(QLatin1Char(' '))));
    QCOMPARE(item->save().value(key), expected);
    // Whatever came in, the tree writes a file that reads back the same.
    const QVariantMap written = saveServer(&root);
    Server again;
    QVERIFY(loadServer(&again, readConfigAsProgram(writeConfigAsProgram(QVariantMap{{"srv", written}}))
                                   .value("srv").toMap()));
    // Compared with the first save and not with the input, which may differ: a priority of 2.6 is
    // written as 3 and must then stay 3.
    QCOMPARE(saveServer(&again), written);
}

void TestConfigFile::unknownNamesAreReported_data()
{
    QTest::addColumn<QByteArray>("portMembers");
    QTest::addColumn<QByteArray>("tagMembers");
    QTest::addColumn<QStringList>("warnings");

    const QString head = QStringLiteral("'P/D/T': unknown ");
    QTest::newRow("known names") << QByteArray("\"port_type\":\"MODBUS_TCP\"")
                                 << QByteArray("\"device_type\":\"bit\",\"server_type\":\"bool\","
                                               "\"access\":\"WriteOnly\"")
                                 << QStringList();
    // An absent member takes its default silently, unlike the empty text further down, which is
    // reported.
    QTest::newRow("absent members") << QByteArray("\"enabled\":true") << QByteArray("\"enabled\":true")
                                    << QStringList();
    // bool is a known server_type, as the first row shows, but not a device_type: the two sets of
    // names differ.
    QTest::newRow("device type bool")
        << QByteArray() << QByteArray("\"device_type\":\"bool\"")
        << QStringList{head + "device_type 'bool' in the configuration, taken as 'int32'"};
    QTest::newRow("names are case-sensitive")
        << QByteArray() << QByteArray("\"server_type\":\"Float32\",\"access\":\"readwrite\"")
        << QStringList{head + "server_type 'Float32' in the configuration, taken as 'int32'",
                       head + "access 'readwrite' in the configuration, taken as 'ReadOnly'"};
    QTest::newRow("number for a name")
        << QByteArray() << QByteArray("\"device_type\":1")
        << QStringList{head + "device_type '1' in the configuration, taken as 'int32'"};
    QTest::newRow("empty text") << QByteArray() << QByteArray("\"access\":\"\"")
                                << QStringList{head + "access '' in the configuration, taken as 'ReadOnly'"};
    QTest::newRow("port type")
        << QByteArray("\"port_type\":\"MODBUS_ASCII\"") << QByteArray()
        << QStringList{"'P': unknown port_type 'MODBUS_ASCII' in the configuration, taken as 'MODBUS_RTU'"};
}

// A name the program does not know is read as the default, and the log says so, once
// for each member of each item loaded.
void TestConfigFile::unknownNamesAreReported()
{
    QFETCH(QByteArray, portMembers);
    QFETCH(QByteArray, tagMembers);
    QFETCH(QStringList, warnings);

    // Adds the comma only when members follow; otherwise an empty argument would leave two commas
    // in a row and invalid JSON.
    auto members = [](const QByteArray &m) { return m.isEmpty() ? m : "," + m; };
    const QByteArray text = "{\"srv\":{\"ports\":[{\"name\":\"P\"" + members(portMembers)
        + ",\"devices\":[{\"name\":\"D\",\"tags\":[{\"name\":\"T\"" + members(tagMembers) + "}]}]}]}}";
    const QVariantMap srv = readConfigAsProgram(text).value("srv").toMap();
    // Guards the text built here: a slip in a row would otherwise look like a loader failure.
    QVERIFY(!srv.isEmpty());

    // Sink and spy must exist before the load, because the warnings are emitted during it.
    DebugQt sink(DebugQt::Message | DebugQt::LevelWarn);
    sink.setEmitting(true);
    QSignalSpy lines(&sink, &DebugQt::msg);
    Server root;
    QVERIFY(loadServer(&root, srv));
    QStringList seen;
    for (const QList<QVariant> &line : lines)
        seen.append(line.at(0).toString());
    // Whole lists are compared, so an extra, repeated or reordered warning fails too.
    QCOMPARE(seen, warnings);

    // Working with the loaded tree says nothing more.
    auto *tag = static_cast<Tag *>(itemByPath(&root, "P/D/T"));
    QVERIFY(tag);
    tag->layout();
    saveServer(&root);
    QCOMPARE(lines.size(), warnings.size());
}

// Provides a QCoreApplication, and with it the event handling that deletes the replaced tags,
// without needing a display.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
