// The runtime as a program without widgets drives it: a configuration file read
// and polled, the clients in the engine's list told of each start and stop, a
// reload that keeps what runs when the file cannot be read, and a stop after
// which no thread of the engine is left.

#include "app/runtime.h"
#include "clients/clientinterfaces.h"
#include "config/port.h"
#include "config/server.h"
#include "config/tag.h"
#include "engine/engine.h"
#include "engine/engineclients.h"
#include "engine/portthread.h"
#include "engine/worker.h"
#include "frame/appsettings.h"
#include "frame/debugqt.h"
#include "mqtt/mqttpublisher.h"

#include "enginetestutil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace enginetest;

namespace {

// Notes what the engine tells it, in one list shared by several clients.
class RecordingClient : public EngineClients
{
public:
    RecordingClient(const QString &name, QStringList *calls)
        : m_name(name)
        , m_calls(calls)
    {
    }
    void engineStarting(const QList<Tag *> &activeTags) override
    {
        m_calls->append(QStringLiteral("%1 start %2").arg(m_name).arg(activeTags.size()));
    }
    void engineStopping() override { m_calls->append(m_name + QStringLiteral(" stop")); }

private:
    QString m_name;
    QStringList *m_calls;
};

// What stands at a configuration's path when it is read again.
enum FileKind { Text, Missing, Folder };

Tag *tagAt(Server *root, const QString &path)
{
    const QList<Tag *> tags = root->tags();
    for (Tag *tag : tags) {
        if (tag->path() == path)
            return tag;
    }
    return nullptr;
}

} // namespace

class TestRuntime : public QObject
{
    Q_OBJECT

private slots:
    // Only the errors and warnings of the program's log go out: its info lines on every
    // poll would bury a failure's lines in the output.
    void initTestCase() { m_log = std::make_unique<DebugQt>(DebugQt::FormatFlags | DebugQt::LevelErr | DebugQt::LevelWarn); }
    void cleanupTestCase() { m_log.reset(); }
    void init();
    void cleanup();

    void loadsPollsAndStops();
    void startupLoad_data();
    void startupLoad();
    void everyClientInTheListIsCalled();
    void reloadKeepsTheRunningConfigurationOnAnUnreadableFile_data();
    void reloadKeepsTheRunningConfigurationOnAnUnreadableFile();
    void reloadWhilePollingRunsTheNewConfiguration();
    void tagLinesKeptOnlyWhereShown_data();
    void tagLinesKeptOnlyWhereShown();

private:
    // A configuration file with one TCP port to the slave and the given tags of
    // device "D", in the configuration folder.
    QString writeConfig(const QString &name, int tcpPortNumber, const QVariantList &tags);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<DebugQt> m_log;
};

void TestRuntime::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path()));
    AppSettings::destroyInstance();
}

void TestRuntime::cleanup()
{
    AppSettings::destroyInstance();
    m_home.reset();
}

QString TestRuntime::writeConfig(const QString &name, int tcpPortNumber, const QVariantList &tags)
{
    const QVariantMap config{
        {QStringLiteral("srv"),
         QVariantMap{{QStringLiteral("ports"),
                      QVariantList{tcpPort(QStringLiteral("P"), tcpPortNumber, {device(QStringLiteral("D"), tags)})}}}},
        {QStringLiteral("app"), QVariantMap{}},
    };
    const QString path = m_home->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(QJsonDocument::fromVariant(config).toJson());
    return path;
}

void TestRuntime::loadsPollsAndStops()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 10 = 1234")}),
             qPrintable(slave.errorOutput()));
    const QString path =
        writeConfig(QStringLiteral("one.cfg"), slave.tcpPort(), {tag(QStringLiteral("u"), 10, QStringLiteral("ReadOnly"), 20)});
    QVERIFY(!path.isEmpty());

    Runtime runtime{StartupOptions()};
    QSignalSpy loaded(&runtime, &Runtime::configurationLoaded);
    QVERIFY2(runtime.loadConfiguration(path), qPrintable(runtime.lastError()));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(runtime.configurationFile(), path);
    QCOMPARE(runtime.counts().tags, 1);
    Tag *u = tagAt(runtime.root(), QStringLiteral("P/D/u"));
    QVERIFY(u);

    QSignalSpy started(&runtime, &Runtime::started);
    QSignalSpy stopped(&runtime, &Runtime::stopped);
    QVERIFY(runtime.start(true));
    QVERIFY(runtime.isRunning());
    QCOMPARE(runtime.mode(), Runtime::RunMode);
    QCOMPARE(started.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(u->value(), QVariant(1234), 10000);

    const QList<PortThread *> threads = runtime.engine()->portThreads();
    QCOMPARE(threads.size(), 1);
    const QPointer<PortThread> thread = threads.first();
    const QPointer<QThread> worker = thread->worker();
    runtime.stop();
    QVERIFY(!runtime.isRunning());
    QCOMPARE(runtime.mode(), Runtime::EditMode);
    QCOMPARE(stopped.count(), 1);
    // Ended and destroyed: nothing of the run is left to touch the tree.
    QVERIFY(thread.isNull());
    QVERIFY(worker.isNull());
    QVERIFY(!runtime.engine()->hasStoppedThreads());
    // A second stop is no second stop.
    runtime.stop();
    QCOMPARE(stopped.count(), 1);
}

void TestRuntime::startupLoad_data()
{
    QTest::addColumn<bool>("readable");
    QTest::newRow("readable") << true;
    QTest::newRow("not JSON") << false;
}

// The configuration the start-up file names: read, or, when it cannot be read, an
// empty and untitled tree with the reason, and the file left alone. Either way the
// client interfaces are made, so that polling can start.
void TestRuntime::startupLoad()
{
    QFETCH(bool, readable);
    const QString path = writeConfig(QStringLiteral("startup.cfg"), 1, {tag(QStringLiteral("u"), 10)});
    QVERIFY(!path.isEmpty());
    if (!readable) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"srv\": ");
    }
    AppSettings *settings = AppSettings::instance();
    QVERIFY(QDir().mkpath(settings->cfgDir()));
    QFile startup(settings->startupFile());
    QVERIFY(startup.open(QIODevice::WriteOnly | QIODevice::Truncate));
    startup.write(QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("cfg_filename"), path}}).toJson());
    startup.close();
    const QByteArray before = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    Runtime runtime{StartupOptions()};
    QSignalSpy messages(&runtime, &Runtime::message);
    QCOMPARE(runtime.loadStartupConfiguration(), readable);
    QVERIFY(runtime.clientInterfaces());
    if (readable) {
        QCOMPARE(runtime.configurationFile(), path);
        QCOMPARE(runtime.counts().tags, 1);
        QCOMPARE(messages.count(), 0);
    } else {
        QVERIFY(runtime.configurationFile().isEmpty());
        QCOMPARE(runtime.counts().ports, 0);
        QCOMPARE(messages.count(), 1);
        QVERIFY(!runtime.lastError().isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

void TestRuntime::everyClientInTheListIsCalled()
{
    // No slave: the port fails to open, and the clients are told all the same.
    const QString path = writeConfig(QStringLiteral("clients.cfg"), 1,
                                     {tag(QStringLiteral("a"), 1), tag(QStringLiteral("b"), 2),
                                      tag(QStringLiteral("off"), 3, QStringLiteral("ReadWrite"), 0, 0, false)});
    QVERIFY(!path.isEmpty());
    QStringList calls;
    RecordingClient first(QStringLiteral("first"), &calls);
    RecordingClient second(QStringLiteral("second"), &calls);

    Runtime runtime{StartupOptions()};
    runtime.addClient(&first);
    QVERIFY(runtime.loadConfiguration(path));
    runtime.addClient(&second);
    runtime.addClient(&second);
    // The bus services and MQTT first, then the added ones, each once.
    const QList<EngineClients *> clients = runtime.clients();
    QCOMPARE(clients.size(), 4);
    QCOMPARE(clients.at(0), static_cast<EngineClients *>(runtime.clientInterfaces()));
    QCOMPARE(clients.at(1), static_cast<EngineClients *>(runtime.mqttPublisher()));
    QCOMPARE(clients.mid(2), (QList<EngineClients *>{&first, &second}));

    runtime.start(true);
    runtime.stop();
    QCOMPARE(calls, (QStringList{QStringLiteral("first start 2"), QStringLiteral("second start 2"),
                                 QStringLiteral("second stop"), QStringLiteral("first stop")}));

    calls.clear();
    runtime.removeClient(&first);
    runtime.start(true);
    runtime.stop();
    QCOMPARE(calls, (QStringList{QStringLiteral("second start 2"), QStringLiteral("second stop")}));
    runtime.removeClient(&second);
}

void TestRuntime::reloadKeepsTheRunningConfigurationOnAnUnreadableFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::newRow("not JSON") << QByteArray("{\"srv\": [") << int(Text);
    QTest::newRow("not an object") << QByteArray("[1, 2]") << int(Text);
    QTest::newRow("no configuration") << QByteArray("{\"other\": 1}") << int(Text);
    QTest::newRow("missing") << QByteArray() << int(Missing);
    QTest::newRow("folder") << QByteArray() << int(Folder);
}

void TestRuntime::reloadKeepsTheRunningConfigurationOnAnUnreadableFile()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 10 = 5")}),
             qPrintable(slave.errorOutput()));
    const QString path =
        writeConfig(QStringLiteral("keep.cfg"), slave.tcpPort(), {tag(QStringLiteral("u"), 10, QStringLiteral("ReadOnly"), 20)});
    Runtime runtime{StartupOptions()};
    QVERIFY(runtime.loadConfiguration(path));
    runtime.start(true);
    Tag *u = tagAt(runtime.root(), QStringLiteral("P/D/u"));
    QVERIFY(u);
    QTRY_COMPARE_WITH_TIMEOUT(u->value(), QVariant(5), 10000);

    QFile file(path);
    if (kind == Text) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
    } else {
        // Gone meanwhile (an editor saving by rename, a slip): no empty configuration.
        QVERIFY(file.remove());
        if (kind == Folder)
            QVERIFY(QDir().mkdir(path));
    }
    QSignalSpy messages(&runtime, &Runtime::message);
    QSignalSpy stopped(&runtime, &Runtime::stopped);
    QVERIFY(!runtime.reloadConfiguration());
    QCOMPARE(messages.count(), 1);
    QVERIFY(!runtime.lastError().isEmpty());
    QVERIFY(runtime.lastError().contains(path));
    // Still the same tree, still polling, never stopped.
    QCOMPARE(stopped.count(), 0);
    QVERIFY(runtime.isRunning());
    QCOMPARE(tagAt(runtime.root(), QStringLiteral("P/D/u")), u);
    QCOMPARE(runtime.configurationFile(), path);
    runtime.stop();
}

void TestRuntime::reloadWhilePollingRunsTheNewConfiguration()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 10 = 5 6")}),
             qPrintable(slave.errorOutput()));
    const QString path =
        writeConfig(QStringLiteral("next.cfg"), slave.tcpPort(), {tag(QStringLiteral("u"), 10, QStringLiteral("ReadOnly"), 20)});
    Runtime runtime{StartupOptions()};
    QVERIFY(runtime.loadConfiguration(path));
    runtime.start(true);
    QTRY_COMPARE_WITH_TIMEOUT(tagAt(runtime.root(), QStringLiteral("P/D/u"))->value(), QVariant(5), 10000);

    QVERIFY(!writeConfig(QStringLiteral("next.cfg"), slave.tcpPort(),
                         {tag(QStringLiteral("v"), 11, QStringLiteral("ReadOnly"), 20)})
                 .isEmpty());
    QSignalSpy started(&runtime, &Runtime::started);
    QVERIFY2(runtime.reloadConfiguration(), qPrintable(runtime.lastError()));
    QVERIFY(runtime.isRunning());
    QCOMPARE(started.count(), 1);
    QVERIFY(!tagAt(runtime.root(), QStringLiteral("P/D/u")));
    Tag *v = tagAt(runtime.root(), QStringLiteral("P/D/v"));
    QVERIFY(v);
    QTRY_COMPARE_WITH_TIMEOUT(v->value(), QVariant(6), 10000);
    runtime.stop();
}

void TestRuntime::tagLinesKeptOnlyWhereShown_data()
{
    QTest::addColumn<bool>("kept");
    QTest::newRow("kept (the window)") << true;
    QTest::newRow("not kept (no window)") << false;
}

void TestRuntime::tagLinesKeptOnlyWhereShown()
{
    // Every exchange of a tag leaves its traffic lines in the tag (logging mode 0, the
    // default), up to the line limit each: a program without a window, where no tag
    // page shows them, keeps none.
    QFETCH(bool, kept);
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 10 = 7")}),
             qPrintable(slave.errorOutput()));
    const QString path =
        writeConfig(QStringLiteral("lines.cfg"), slave.tcpPort(), {tag(QStringLiteral("u"), 10, QStringLiteral("ReadOnly"), 20)});
    QVERIFY(!path.isEmpty());
    Runtime runtime{StartupOptions()};
    runtime.setTagLinesKept(kept);
    QVERIFY2(runtime.loadConfiguration(path), qPrintable(runtime.lastError()));
    QCOMPARE(Tag::loggingMode(), 0);
    Tag *u = tagAt(runtime.root(), QStringLiteral("P/D/u"));
    QVERIFY(u);
    quint64 processed = 0;
    connect(&runtime, &Runtime::requestsProcessed, this, [&processed](quint64 count) { processed += count; });
    QVERIFY(runtime.start(true));
    // Processed requests have emitted their lines. On a loaded machine the first
    // exchanges may time out: the value is waited for as well.
    QTRY_VERIFY_WITH_TIMEOUT(processed >= 5 && u->value() == QVariant(7), 10000);
    QCOMPARE(u->messageLines().isEmpty(), !kept);
    runtime.stop();
}

QTEST_GUILESS_MAIN(TestRuntime)
#include "tst_runtime.moc"
