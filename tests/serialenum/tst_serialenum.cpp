/*
 * Checks how names become device paths, how a one-off scan adds lines listed in an environment
 * variable, and how the shared enumerator signals a line that comes and goes. The scan and the
 * live test pass their extra lines through POLVANE_SERIAL_PORTS and unset it when done, because
 * the process environment outlives a test function.
 */
#include "serialenum/serialdeviceenumerator.h"
#include "peerprocess.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestSerialEnum : public QObject
{
    Q_OBJECT

private slots:
    void devicePath_data();
    void devicePath();
    void listsExistingVirtualLinesAfterTheMachinesPorts();
    void hasChangedWhenALineAppearsAndGoes();
};

void TestSerialEnum::devicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("tty") << "ttyS0" << "/dev/ttyS0";
    QTest::newRow("usb") << "ttyUSB1" << "/dev/ttyUSB1";
    QTest::newRow("absolute path") << "/tmp/lines/a" << "/tmp/lines/a";
    QTest::newRow("relative path") << "lines/a" << "lines/a";
}

void TestSerialEnum::devicePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(SerialDeviceEnumerator::devicePath(name), path);
}

void TestSerialEnum::listsExistingVirtualLinesAfterTheMachinesPorts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString present = dir.filePath(QStringLiteral("present"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    QFile file(present);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // The value reads "missing:present::", so one scan meets an absent path, an existing one and
    // empty entries.
    qputenv("POLVANE_SERIAL_PORTS", (missing + QLatin1Char(':') + present + QStringLiteral("::")).toLocal8Bit());
    const QStringList names = SerialDeviceEnumerator::scan();
    // Unset before the checks, since a failing QCOMPARE returns at once and would leave the
    // variable set for later tests.
    qunsetenv("POLVANE_SERIAL_PORTS");

    QCOMPARE(names.count(present), 1);
    QVERIFY(!names.contains(missing));
    QVERIFY(!names.contains(QString()));
    QCOMPARE(names.last(), present);
    // The machine's own ports come first, sorted, as plain names.
    const QStringList machine = names.mid(0, names.size() - 1);
    QStringList sorted = machine;
    sorted.sort();
    QCOMPARE(machine, sorted);
    for (const QString &name : machine)
        QVERIFY2(!name.contains(QLatin1Char('/')), qPrintable(name));
    QCOMPARE(SerialDeviceEnumerator::scan(), machine);
}

void TestSerialEnum::hasChangedWhenALineAppearsAndGoes()
{
    PtyPair pty;
    // The path is known before start(), so the enumerator can be told of the line while it is
    // still absent.
    qputenv("POLVANE_SERIAL_PORTS", pty.a().toLocal8Bit());
    SerialDeviceEnumerator *enumerator = SerialDeviceEnumerator::instance();
    QCOMPARE(SerialDeviceEnumerator::instance(), enumerator);
    QVERIFY(!enumerator->devicesAvailable().contains(pty.a()));
    QSignalSpy spy(enumerator, &SerialDeviceEnumerator::hasChanged);

    QVERIFY(pty.start());
    QVERIFY(spy.wait(5000));
    QVERIFY(spy.last().at(0).toStringList().contains(pty.a()));
    QCOMPARE(enumerator->devicesAvailable(), spy.last().at(0).toStringList());

    pty.stop();
    QVERIFY(spy.wait(5000));
    QVERIFY(!spy.last().at(0).toStringList().contains(pty.a()));
    // One signal for the line's arrival and one for its removal; a signal without a change would
    // raise the count.
    QCOMPARE(spy.count(), 2);
    qunsetenv("POLVANE_SERIAL_PORTS");
}

QTEST_GUILESS_MAIN(TestSerialEnum)
#include "tst_serialenum.moc"
