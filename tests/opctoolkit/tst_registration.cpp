/*
 * Checks how a class registered under a ProgID becomes a D-Bus activation file: first the mapping
 * from ProgID to bus name, then writing, replacing and removing the file, then which arguments are
 * refused. init() points XDG_DATA_HOME at a new temporary folder before each test and data row, so
 * no case sees another's files. The last test hands the written file to a private bus and lets it
 * start a script, which proves that the quoting works for the bus's own parser and not just for a
 * text comparison.
 */
#include "opctoolkit/opctoolkit.h"

#include "../com/privatebus.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtTest/QtTest>

#include <cerrno>

namespace {

const GUID testClsid = {0x6a2f1c3e, 0x51d4, 0x4b7a, {0x9e, 0x10, 0x22, 0x7c, 0x4d, 0x8b, 0x01, 0x5f}};
// Ends in an element that starts with a digit, so each test using it also goes through the "_1"
// mapping.
const char progId[] = "Velmora.OPC.Modbus.1";

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void busNameRule_data();
    void busNameRule();
    void registerWritesActivationFile();
    void unregisterRemovesAndIsIdempotent();
    void refusesUnsafeOrInvalidArguments_data();
    void refusesUnsafeOrInvalidArguments();
    void busStartsRegisteredPathLiterally();

private:
    // init() doesn't create this folder; tests rely on its absence to see whether registration
    // made it.
    QString servicesDir() const { return m_home->path() + QStringLiteral("/dbus-1/services"); }
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestRegistration::init()
{
    // Assigning deletes the previous test's folder with all its contents.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Set in this process because the registration functions run here, not in a child; it must
    // come before the first call to them.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path()));
}

void TestRegistration::busNameRule_data()
{
    QTest::addColumn<QString>("progId");
    QTest::addColumn<QString>("busName");
    QTest::newRow("program's ProgID") << QStringLiteral("Velmora.OPC.Modbus.1")
                                      << QStringLiteral("Velmora.OPC.Modbus._1");
    // A D-Bus name element can't start with a digit, so an underscore goes in front and the digit
    // stays.
    QTest::newRow("leading digit") << QStringLiteral("1st.Server") << QStringLiteral("_1st.Server");
    // Each refused character becomes one underscore: the blank and the "$" in "Srv $x" give
    // "Srv__x".
    QTest::newRow("odd characters") << QStringLiteral("Acme-Corp.Srv $x") << QStringLiteral("Acme_Corp.Srv__x");
    QTest::newRow("empty element") << QStringLiteral("a..b") << QStringLiteral("a._.b");
    // One underscore for one character, although it takes two bytes in UTF-8.
    QTest::newRow("non-ASCII") << QStringLiteral("Vélmora.X") << QStringLiteral("V_lmora.X");
    // A D-Bus name needs at least two elements; an empty result means that the ProgID has no bus
    // name.
    QTest::newRow("one element") << QStringLiteral("Server") << QString();
    // 2 + 300 = 302 characters, above the 255 that D-Bus allows.
    QTest::newRow("too long") << (QStringLiteral("a.") + QString(300, QLatin1Char('b'))) << QString();
}

void TestRegistration::busNameRule()
{
    QFETCH(QString, progId);
    QFETCH(QString, busName);
    QCOMPARE(comBusNameForProgId(progId), busName);
}

void TestRegistration::registerWritesActivationFile()
{
    QVERIFY(!QDir(servicesDir()).exists());
    QCOMPARE(loServerRegister(&testClsid, progId, "Velmora Modbus OPC/DDE server", "/opt/polvane/bin/polvane", 0), 0);

    const QString path = servicesDir() + QStringLiteral("/Velmora.OPC.Modbus._1.service");
    QCOMPARE(loServerActivationFile(progId), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("[D-BUS Service]")));
    QVERIFY(lines.contains(QStringLiteral("Name=Velmora.OPC.Modbus._1")));
    QVERIFY(lines.contains(QStringLiteral("Exec='/opt/polvane/bin/polvane' -Embedding")));
    // Exactly one line holds the class ID, whatever its key is called.
    QVERIFY(lines.filter(guidToString(testClsid)).size() == 1);

    // A second registration replaces the first.
    QCOMPARE(loServerRegister(&testClsid, progId, "", "/usr/bin/polvane", 0), 0);
    // QFile can't be opened twice, and opening by name again also finds a file that was put in
    // place of the old one.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains(QStringLiteral("Exec='/usr/bin/polvane' -Embedding\n")));
    QVERIFY(!text.contains(QStringLiteral("/opt/")));
}

void TestRegistration::unregisterRemovesAndIsIdempotent()
{
    QCOMPARE(loServerRegister(&testClsid, progId, "d", "/usr/bin/polvane", 0), 0);
    const QString path = loServerActivationFile(progId);
    QVERIFY(QFile::exists(path));
    QCOMPARE(loServerUnregister(&testClsid, progId), 0);
    QVERIFY(!QFile::exists(path));
    // Removing what is already gone counts as success; only bad arguments give EINVAL.
    QCOMPARE(loServerUnregister(&testClsid, progId), 0);
    QCOMPARE(loServerUnregister(nullptr, progId), EINVAL);
    QCOMPARE(loServerUnregister(&testClsid, "NoDots"), EINVAL);
}

void TestRegistration::refusesUnsafeOrInvalidArguments_data()
{
    QTest::addColumn<bool>("withClsid");
    QTest::addColumn<QByteArray>("progId");
    QTest::addColumn<QByteArray>("exePath");
    QTest::addColumn<int>("flags");
    QTest::newRow("no class id") << false << QByteArray(progId) << QByteArray("/usr/bin/polvane") << 0;
    QTest::newRow("ProgID without bus name") << true << QByteArray("Polvane") << QByteArray("/usr/bin/polvane") << 0;
    QTest::newRow("relative path") << true << QByteArray(progId) << QByteArray("bin/polvane") << 0;
    // Written as it stands, the newline would end the Exec value and start a second Exec line.
    QTest::newRow("newline in path") << true << QByteArray(progId) << QByteArray("/tmp/x\nExec=/bin/sh") << 0;
    QTest::newRow("unknown flags") << true << QByteArray(progId) << QByteArray("/usr/bin/polvane") << 1;
}

void TestRegistration::refusesUnsafeOrInvalidArguments()
{
    QFETCH(bool, withClsid);
    QFETCH(QByteArray, progId);
    QFETCH(QByteArray, exePath);
    QFETCH(int, flags);
    QCOMPARE(loServerRegister(withClsid ? &testClsid : nullptr, progId.constData(), "d", exePath.constData(), flags), EINVAL);
    // The folder may exist after a refusal, but nothing may be in it.
    QVERIFY(!QDir(servicesDir()).exists() || QDir(servicesDir()).isEmpty());
}

// The bus itself reads the file and starts the program: whatever the path holds, the
// program found is that path, with "-Embedding" as its only argument.
void TestRegistration::busStartsRegisteredPathLiterally()
{
    // Blanks, both quotes, "$", ";", a backslash and backticks: characters that a shell or the
    // Exec parser could split on, expand or drop.
    const QString folder = m_home->path() + QStringLiteral("/odd dir 'q' \"d\" $HOME;x\\y `z`");
    QVERIFY(QDir().mkpath(folder));
    const QString script = folder + QStringLiteral("/server.py");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script writes its arguments beside argv[0], then requests the name. That order
        // matters: startService() succeeds once the name is taken, so args.txt is complete by the
        // time the test reads it.
        file.write("#!/usr/bin/python3\n"
                   "import os, sys, dbus\n"
                   "open(os.path.join(os.path.dirname(sys.argv[0]), 'args.txt'), 'w').write('\\n'.join(sys.argv))\n"
                   "dbus.SessionBus().request_name('Velmora.OPC.Modbus._1')\n");
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }
    // Registered before the bus starts, so the file is there when the bus looks for services.
    QCOMPARE(loServerRegister(&testClsid, progId, "d", QFile::encodeName(script).constData(), 0), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The bus must search the same data folder that loServerRegister() wrote to.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path());
    PrivateBus bus;
    QVERIFY(bus.start(env));
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("registration"));
    QVERIFY(connection.isConnected());
    const QDBusReply<void> started = connection.interface()->startService(QStringLiteral("Velmora.OPC.Modbus._1"));
    QVERIFY2(started.isValid(), qPrintable(started.error().message()));

    QFile args(folder + QStringLiteral("/args.txt"));
    QVERIFY(args.open(QIODevice::ReadOnly));
    // A path split at a blank would give more than two entries, an expanded "$HOME" a different
    // first one.
    QCOMPARE(QString::fromUtf8(args.readAll()).split(QLatin1Char('\n')),
             QStringList({script, QStringLiteral("-Embedding")}));
    QDBusConnection::disconnectFromBus(QStringLiteral("registration"));
}

// Provides a QCoreApplication for Qt D-Bus without needing a display.
QTEST_GUILESS_MAIN(TestRegistration)
#include "tst_registration.moc"
