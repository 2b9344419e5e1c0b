// The built-in template library: every template makes a device with valid tags,
// and every simulated unit identifies itself as the template that describes it
// and holds the registers its tags read.

#include "templates/devicetemplatecatalog.h"
#include "templates/scanidentification.h"

#include "config/device.h"
#include "config/server.h"
#include "config/tag.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace {

// The spellings allowed in a tag's "device_type". A device-side bit is called "bit" here, while
// the server-side list below calls its counterpart "bool", so the two lists can't be merged.
const QStringList deviceTypes{"bit", "int16", "uint16", "int32", "uint32", "float32", "float64"};
const QStringList serverTypes{"bool", "int16", "uint16", "int32", "uint32", "float32", "float64"};
const QStringList accessNames{"ReadOnly", "WriteOnly", "ReadWrite"};

// A byte-order string names each byte of the value exactly once.
bool isPermutation(const QString &order, int bytes)
{
    // The length check carries the proof: once the size equals bytes, distinct characters that all
    // lie in range must be a permutation. For 4 bytes "1032" passes, "1031" fails on the second 1
    // and "1234" fails on the 4.
    if (order.size() != bytes)
        return false;
    QSet<QChar> seen;
    for (const QChar c : order) {
        // The upper bound is exclusive and moves with the size: '2' for two bytes, '4' for four,
        // '8' for eight.
        if (c < QLatin1Char('0') || c >= QChar(QLatin1Char('0').unicode() + bytes) || seen.contains(c))
            return false;
        seen.insert(c);
    }
    return true;
}

// The addresses present in one table of a simulated unit.
QSet<int> presentAddresses(const QJsonArray &blocks)
{
    // A set, so blocks may overlap or come in any order. A table missing from the unit arrives as
    // an empty array and gives an empty set.
    QSet<int> addresses;
    for (const QJsonValue &block : blocks) {
        // A block is a start address and a run of values: address 10 with three values covers 10,
        // 11 and 12.
        const int start = block[QLatin1String("address")].toInt();
        const QJsonArray values = block[QLatin1String("values")].toArray();
        for (int i = 0; i < values.size(); ++i)
            addresses.insert(start + i);
    }
    return addresses;
}

// Gives the JSON key of the table a tag reads from. Function 1 or 4 selects coils or input
// registers, and other numbers fall to the second choice, so the result means something only for
// functions 1 and 2 on bits and 3 and 4 on registers. templatesMakeValidDevices() holds the
// templates to those pairs.
QString tableOf(int readFunction, int deviceType)
{
    if (deviceType == Tag::DeviceBit)
        return readFunction == 1 ? QStringLiteral("coils") : QStringLiteral("discrete_inputs");
    return readFunction == 4 ? QStringLiteral("input_registers") : QStringLiteral("holding_registers");
}

} // namespace

class TestBuiltInTemplates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void emptyTemplate();
    // Qt Test pairs these slots by name: the slot ending in _data fills the rows, and its partner
    // then runs once for each row. Renaming one without the other breaks the link.
    void templatesMakeValidDevices_data();
    void templatesMakeValidDevices();
    void simulatedUnits_data();
    void simulatedUnits();

private:
    // Loaded once in initTestCase() and only read afterwards, so the rows of the tests don't
    // influence each other through it.
    DeviceTemplateCatalog m_catalog;
};

void TestBuiltInTemplates::initTestCase()
{
    m_catalog.load(QString());
    // Lower bounds, so that adding a template needs no change here. A failure in initTestCase()
    // ends the run before the data functions build rows from a catalogue that is nearly empty.
    QVERIFY(m_catalog.templateIds().size() >= 4);
    QVERIFY(m_catalog.fullTemplateIds().size() >= 4);
}

void TestBuiltInTemplates::emptyTemplate()
{
    // Read directly through the static function, because the id lists of the catalogue leave this
    // template out and the row-driven test below never meets it.
    const QVariantMap file = DeviceTemplateCatalog::readTemplateFile(
        QLatin1String(DeviceTemplateCatalog::EmptyTemplateFile));
    QCOMPARE(file.value("id").toString(), QStringLiteral("Modbus_device"));
    const QVariantMap device = file.value("device").toMap();
    QVERIFY(!device.value("name").toString().isEmpty());
    QVERIFY(device.value("tags").toList().isEmpty());
}

void TestBuiltInTemplates::templatesMakeValidDevices_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("full");
    for (const QString &id : m_catalog.templateIds())
        QTest::newRow(qPrintable(id)) << id << false;
    // The suffix keeps row names apart, since one id can have both a compact and a full variant.
    for (const QString &id : m_catalog.fullTemplateIds())
        QTest::newRow(qPrintable(id + QStringLiteral(" full"))) << id << true;
}

void TestBuiltInTemplates::templatesMakeValidDevices()
{
    QFETCH(QString, id);
    QFETCH(bool, full);
    const QVariantMap data = full ? m_catalog.fullTemplateData(id) : m_catalog.templateData(id);
    const QString folder = QLatin1String(full ? DeviceTemplateCatalog::FullFolder
                                              : DeviceTemplateCatalog::CompactFolder);
    // The file is named after its id, so the save dialog's forbidden names cover it.
    QVERIFY(m_catalog.builtInPaths().contains(folder + QLatin1Char('/') + id + QStringLiteral(".tpl")));
    // The key doubles as the failure message, so the report names the field that is empty.
    for (const char *key : {"name", "producer", "comment", "version"})
        QVERIFY2(!data.value(QLatin1String(key)).toString().isEmpty(), key);
    const QVariantMap deviceObject = data.value("device").toMap();
    // The device object repeats its id and variant. These fields travel with it into
    // applyTemplate(), after which the device must report the same id.
    QCOMPARE(deviceObject.value("template").toString(), id);
    QCOMPARE(deviceObject.value("full_template").toBool(), full);

    // The tree is built level by level: server, port, device, tag. addChild() returns the base
    // type, so the static_casts here and below are right only at their own level.
    Server root;
    ServerItem *port = root.addChild(QStringLiteral("P"), -1);
    auto *device = static_cast<Device *>(port->addChild(QStringLiteral("Unit"), -1));
    // Name and address are given before the template is applied, so that the comparisons after it
    // prove that applyTemplate() leaves both alone, although the template carries a device name of
    // its own.
    device->setAddress(17);
    QVERIFY(device->applyTemplate(deviceObject));
    QCOMPARE(device->name(), QStringLiteral("Unit"));
    QCOMPARE(device->address(), 17);
    QCOMPARE(device->templateId(), id);

    const QVariantList tagObjects = deviceObject.value("tags").toList();
    QVERIFY(!tagObjects.isEmpty());
    // Every tag arrives under its own name: names are unique and have no blanks.
    QCOMPARE(device->childCount(), tagObjects.size());
    // Pairs the object at each index with the child at the same index, so the template's order
    // must survive loading. The name check catches a shift before the other checks compare the
    // wrong pair.
    for (int i = 0; i < tagObjects.size(); ++i) {
        const QVariantMap object = tagObjects.at(i).toMap();
        const auto *tag = static_cast<const Tag *>(device->child(i));
        const QString where = id + QLatin1Char('/') + object.value("name").toString();
        QVERIFY2(tag->name() == object.value("name").toString(), qPrintable(where));

        // Names that do not convert exactly would silently become int32 or ReadOnly.
        QVERIFY2(deviceTypes.contains(object.value("device_type").toString()), qPrintable(where));
        QVERIFY2(serverTypes.contains(object.value("server_type").toString()), qPrintable(where));
        QVERIFY2(accessNames.contains(object.value("access").toString()), qPrintable(where));
        // Demands a plain decimal address: a text such as "0x10" or "016" can't equal the output
        // of QString::number().
        QVERIFY2(QString::number(tag->address()) == tag->addressText(), qPrintable(where));
        QVERIFY2(!tag->comment().isEmpty(), qPrintable(where));
        QVERIFY2(tag->period() > 0 && tag->isEnabled(), qPrintable(where));

        const bool bit = tag->deviceType() == Tag::DeviceBit;
        const int read = tag->readFunction();
        // Modbus functions 1 and 2 read coils and discrete inputs, 3 and 4 read holding and input
        // registers.
        QVERIFY2(bit ? (read == 1 || read == 2) : (read == 3 || read == 4), qPrintable(where));
        if (Tag::accessAllowsWrite(tag->access())) {
            // Inputs cannot be written.
            QVERIFY2(read == 1 || read == 3, qPrintable(where));
            const int write = tag->writeFunction();
            // Functions 5 and 15 write one or several coils, 6 and 16 write one or several
            // registers.
            QVERIFY2(bit ? (write == 5 || write == 15) : (write == 6 || write == 16), qPrintable(where));
            // A single-register write cannot carry a two-register value.
            QVERIFY2(write != 6 || Tag::deviceTypeBytes(tag->deviceType()) == 2, qPrintable(where));
            // A write of a bit field would overwrite the rest of its register.
            QVERIFY2(!tag->useBitExtraction(), qPrintable(where));
        }
        if (tag->isByteOrderEnabled()) {
            QVERIFY2(!bit, qPrintable(where));
            // The order must cover the whole value: two digits for an int16, four for a float32,
            // eight for a float64.
            QVERIFY2(isPermutation(tag->byteOrder(), Tag::deviceTypeBytes(tag->deviceType())),
                     qPrintable(where));
        }
        if (tag->useBitExtraction()) {
            // Bits count from 0, so an int16 has 16 bits and a last bit of at most 15. First and
            // last may be equal, which extracts a single bit.
            const int bits = 8 * Tag::deviceTypeBytes(tag->deviceType());
            QVERIFY2(!bit && 0 <= tag->firstBit() && tag->firstBit() <= tag->lastBit()
                         && tag->lastBit() < bits,
                     qPrintable(where));
            // The file's limits survive the clamping of the loader.
            QVERIFY2(object.value("extract_bit_from").toInt() == tag->firstBit()
                         && object.value("extract_bit_to").toInt() == tag->lastBit(),
                     qPrintable(where));
        }
    }
    // Objects left to deleteLater() are destroyed here, while root and its tree still exist. The
    // test itself runs no event loop that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestBuiltInTemplates::simulatedUnits_data()
{
    QTest::addColumn<QString>("path");
    // The source folder is a string literal joined on by the preprocessor, so the unit files are
    // read from the source tree and a new one gets its row without a change here.
    const QDir folder(QStringLiteral(POLVANE_SOURCE_DIR "/resources/devices"));
    const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void TestBuiltInTemplates::simulatedUnits()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Malformed JSON ends up as an empty object, which the check of the id turns into a failure.
    const QJsonObject unit = QJsonDocument::fromJson(file.readAll()).object();
    const QString id = unit.value(QLatin1String("template")).toString();
    QVERIFY(!id.isEmpty());

    // The unit's Report Slave ID answer leads the scan to its own template.
    QByteArray reply;
    // Builds the reply as it comes from a device: slave-id byte, run indicator, then the text. A
    // slave_id of 50 becomes the byte 0x32.
    reply.append(char(unit.value(QLatin1String("slave_id")).toInt()));
    reply.append(char(unit.value(QLatin1String("run_indicator")).toInt()));
    reply.append(unit.value(QLatin1String("identification")).toString().toLatin1());
    const ScanIdentification::Result identity =
        ScanIdentification::identifyReply(reply, ScanIdentification::Table::builtIn());
    QCOMPARE(identity.identifier, id);
    QVERIFY(!m_catalog.templateData(id).isEmpty());

    // Every register and bit a tag of the template reads is present on the unit.
    QVariantMap data = m_catalog.fullTemplateData(id);
    // Kinds without a full variant are checked against their compact template.
    if (data.isEmpty())
        data = m_catalog.templateData(id);
    for (const QVariant &element : data.value("device").toMap().value("tags").toList()) {
        const QVariantMap tag = element.toMap();
        const int type = Tag::deviceTypeFromName(tag.value("device_type").toString());
        const QString table = tableOf(tag.value("read_func").toInt(), type);
        const QSet<int> present = presentAddresses(unit.value(table).toArray());
        const int start = static_cast<int>(Tag::addressFromText(tag.value("address").toString()));
        // One register holds two bytes, so a float64 spans 8 / 2 = 4 addresses and an int16 one. A
        // float32 at 100 needs 100 and 101.
        const int count = type == Tag::DeviceBit ? 1 : Tag::deviceTypeBytes(type) / 2;
        for (int address = start; address < start + count; ++address) {
            QVERIFY2(present.contains(address),
                     qPrintable(QStringLiteral("%1: %2 %3").arg(tag.value("name").toString(), table).arg(address)));
        }
    }
    // Register values are 16-bit words, bits are 0 or 1.
    for (const char *table : {"holding_registers", "input_registers", "coils", "discrete_inputs"}) {
        const int limit = QByteArray(table).endsWith("registers") ? 0xFFFF : 1;
        for (const QJsonValue &block : unit.value(QLatin1String(table)).toArray()) {
            // toInt(-1) yields -1 for a number that is not whole, so 1.5 fails the lower bound.
            // isDouble() turns away JSON true and false, which must be written as 1 and 0.
            for (const QJsonValue &value : block[QLatin1String("values")].toArray())
                QVERIFY(value.isDouble() && value.toInt(-1) >= 0 && value.toInt(-1) <= limit);
        }
    }
}

QTEST_GUILESS_MAIN(TestBuiltInTemplates)
#include "tst_builtintemplates.moc"
