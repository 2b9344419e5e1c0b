/*
 * Checks the simulated devices end to end over Modbus TCP, with one data row for each JSON profile
 * in the source tree. A row starts a simulator process for its profile, points a port and a device
 * at it, asks for the slave id reply and compares the identifier found with the profile. Only then
 * is the template applied, which creates the tags that are read and compared with the profile's
 * tag_values. The templates come from the shared catalogue instance, so initTestCase() has to load
 * it first.
 */
#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "peerprocess.h"
#include "modbus/deviceexchange.h"
#include "modbus/tagexchange.h"
#include "templates/devicetemplatecatalog.h"
#include "templates/scanidentification.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Our simulator impersonates each kind of device of the template library: its Report
// Slave ID reply identifies the template, and a device made from that template reads
// every one of its tags from the simulated unit.
class TestSimulatedDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unitIdentifiesAndReadsItsTemplate_data();
    void unitIdentifiesAndReadsItsTemplate();

private:
    // Stays empty, so that no user file can override a built-in template during the test.
    QTemporaryDir m_userFolder;
};

void TestSimulatedDevices::initTestCase()
{
    QVERIFY(m_userFolder.isValid());
    QVERIFY(DeviceTemplateCatalog::instance()->load(m_userFolder.path()));
}

void TestSimulatedDevices::unitIdentifiesAndReadsItsTemplate_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("templateId");
    QTest::addColumn<int>("slaveId");
    QTest::addColumn<QVariantMap>("tagValues");
    const QDir dir(QStringLiteral(POLVANE_SOURCE_DIR "/resources/devices"));
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &file : files) {
        QFile f(dir.filePath(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject profile = QJsonDocument::fromJson(f.readAll()).object();
        // The simulator is given the file name without its .json ending, so the base name travels
        // as its own column beside the values expected from the file.
        QTest::newRow(qPrintable(file)) << QFileInfo(file).completeBaseName()
                                        << profile.value(QStringLiteral("template")).toString()
                                        << profile.value(QStringLiteral("slave_id")).toInt()
                                        << profile.value(QStringLiteral("tag_values")).toObject().toVariantMap();
    }
}

void TestSimulatedDevices::unitIdentifiesAndReadsItsTemplate()
{
    QFETCH(QString, profile);
    QFETCH(QString, templateId);
    QFETCH(int, slaveId);
    QFETCH(QVariantMap, tagValues);

    PeerProcess sim;
    // The simulator is asked for port 0, and the port address below takes the real number from
    // tcpPort(), so no fixed port has to be free.
    QVERIFY2(sim.start(PeerProcess::simulator(),
                       {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--device"), profile,
                        QStringLiteral("--max-seconds"), QStringLiteral("60")},
                       QStringLiteral("port=")),
             qPrintable(sim.errorOutput()));

    Server root;
    auto *port = static_cast<Port *>(root.addChild(QStringLiteral("Line"), -1));
    port->setPortType(Port::ModbusTcp);
    port->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort()));
    port->setResponseTimeout(1000);
    auto *device = static_cast<Device *>(port->addChild(QStringLiteral("Unit"), -1));
    device->setAddress(1);

    int error = 0;
    const QByteArray reply = DeviceExchange::reportId(device, error);
    // The state is checked before the first byte is taken, because at(0) needs a reply that is not
    // empty.
    QCOMPARE(device->state(), int(ServerItem::StateOk));
    // char may be signed: without quint8 a slave-id byte of 200 would compare as -56.
    QCOMPARE(int(quint8(reply.at(0))), slaveId);
    const ScanIdentification::Result found =
        ScanIdentification::identifyReply(reply, ScanIdentification::Table::builtIn());
    QCOMPARE(found.identifier, templateId);

    // The full template where there is one: it names every register of the unit.
    QVariantMap object = DeviceTemplateCatalog::instance()->deviceObject(templateId, true);
    if (object.isEmpty())
        object = DeviceTemplateCatalog::instance()->deviceObject(templateId, false);
    QVERIFY(!object.isEmpty());
    QVERIFY(device->applyTemplate(object));
    QCOMPARE(device->name(), QStringLiteral("Unit"));
    // The address must survive the template, or the reads below would go to another unit.
    QCOMPARE(device->address(), 1);
    const QList<Tag *> tags = device->tags();
    QVERIFY(!tags.isEmpty());
    // Counts the tags really read. Write-only tags are skipped, and the final check keeps a
    // template made up of those alone from passing unread.
    int read = 0;
    for (Tag *tag : tags) {
        if (!Tag::accessAllowsRead(tag->access()))
            continue;
        const QVariant value = TagExchange::read(tag);
        QVERIFY2(tag->state() == ServerItem::StateOk, qPrintable(tag->path() + QLatin1String(": ") + tag->stateText()));
        QVERIFY2(value.isValid(), qPrintable(tag->path()));
        // The value the unit was made to show, decoded by the template's own tag.
        QVERIFY2(tagValues.contains(tag->name()), qPrintable(tag->path()));
        // A missing name would give an invalid value that converts to 0 and would match a tag
        // reading 0, which is why contains() is asked first.
        const QVariant expected = tagValues.value(tag->name());
        // A float32 is compared in single precision. 0.1 read as a float and widened to double is
        // about 0.1000000015, too far from 0.1 for the double form of qFuzzyCompare.
        const bool single = tag->serverType() == Tag::ServerFloat32;
        // Values that are not floating point go through toLongLong(), so a bit read as true equals
        // an expected 1.
        const bool same = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
            ? (single ? qFuzzyCompare(value.toFloat(), expected.toFloat())
                      : qFuzzyCompare(value.toDouble(), expected.toDouble()))
            : value.toLongLong() == expected.toLongLong();
        QVERIFY2(same, qPrintable(QStringLiteral("%1: read %2, the unit shows %3")
                                      .arg(tag->path(), value.toString(), expected.toString())));
        ++read;
    }
    QVERIFY(read > 0);
}

QTEST_GUILESS_MAIN(TestSimulatedDevices)
#include "tst_simulateddevices.moc"
