/*
 * Tests the OPC toolkit from end to end: this process is the server on a private message bus, and
 * Python scripts and command line tools are its clients. A bus client asks the registered class
 * factory for an object, the toolkit creates one client for it, and reads are served from a cache
 * that the tests fill. Accepted writes go to a driver callback, which logs them for comparison.
 * Service, tags and registration are set up once and shared by the test functions, so client
 * counts must return to zero between them. Counters and the write log are touched from other
 * threads and are therefore atomic or locked.
 */
#include "opctoolkit/opctoolkit.h"

#include "../com/privatebus.h"
#include "../../platform/opctoolkit/service_p.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <atomic>

namespace {

const GUID testClsid = {0x1c9e7b20, 0x4a31, 0x4f0e, {0x8d, 0x55, 0x6b, 0x02, 0x9a, 0x71, 0xc3, 0x44}};
const char progId[] = "Polvane.Test.OPC.1";
// An element of a D-Bus name may not begin with a digit, so the last part of the program id, 1,
// appears here as _1.
const QString busName = QStringLiteral("Polvane.Test.OPC._1");
const QString clientScript = QStringLiteral(POLVANE_SOURCE_DIR "/tests/opctoolkit/opc_client.py");

// Filled by the driver callback and read by the tests on the main thread; hold the mutex for
// either.
struct WriteLog
{
    QMutex mutex;
    QList<QPair<loTagId, QVariant>> writes;
    bool onMainThread = false;
};

// The toolkit calls this for accepted writes, with context being the pointer put in ldContext. ids
// and values run in parallel, count entries each.
int writeTags(void *context, unsigned count, const loTagId *ids, VARIANT *values, HRESULT *)
{
    auto *log = static_cast<WriteLog *>(context);
    QMutexLocker lock(&log->mutex);
    // The flag is only ever switched on, so one call on the main thread stays visible after later
    // calls elsewhere.
    log->onMainThread |= QThread::currentThread() == qApp->thread();
    for (unsigned i = 0; i < count; ++i)
        log->writes.append({ids[i], VARIANTToQVariant(values[i])});
    return 1;
}

// A class factory as the server builds it: one toolkit client per bus client, counted.
class Factory final : public IClassFactory
{
public:
    // Must be set before the class is registered, because CreateInstance passes it on for each new
    // client.
    loService *service = nullptr;
    // Clients alive now; releases below only grows, so tests compare it with a value taken at
    // their start.
    std::atomic<int> clients{0};
    std::atomic<int> releases{0};

    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a member of the test object, so its lifetime does not depend on references.
    // The fixed count also means QueryInterface can hand out this without counting.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT LockServer(BOOL) override { return S_OK; }
    // Creates a toolkit client and hands it out under the interface asked for. loClientCreate
    // gives one reference and QueryInterface adds another, so the Release at the end leaves the
    // caller with exactly one. If the interface is unknown, that Release drops the last reference
    // and the client goes away again.
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        const loVendorInfo vendor{0, 2, 1, 0, "Test vendor"};
        IUnknown *client = nullptr;
        if (loClientCreate(service, &client, 0, &vendor, &Factory::released, this) != 0)
            return E_OUTOFMEMORY;
        // Counted before QueryInterface, so that released() has something to take back when the
        // interface is refused.
        ++clients;
        const HRESULT hr = client->QueryInterface(riid, ppv);
        if (SUCCEEDED(hr))
            loSetState(service, client, loOP_OPERATE, OPC_STATUS_RUNNING, "Running");
        client->Release();
        return hr;
    }

private:
    // The toolkit's notice that a client is gone. It is static to fit a plain function pointer,
    // and gets the factory back through arg.
    static void released(void *arg, loService *, IUnknown *)
    {
        auto *f = static_cast<Factory *>(arg);
        --f->clients;
        ++f->releases;
    }
};

// Parses output with one JSON object per line. Blank lines, such as the piece after the final
// newline, are dropped; a line that is not a JSON object becomes an empty one, which has none of
// the keys the tests look for.
QList<QJsonObject> jsonLines(const QByteArray &text)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

} // namespace

class TestOpcClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void sessionFromPython();
    void twoClientsAndReleaseOnDisconnect();
    void foreignPeersAndMalformedCallsGetErrors();
    void cacheUpdateIsAllOrNothing();

private:
    loTagId addTag(const char *itemId, unsigned rights, VARTYPE vt);
    void update(loTagId id, const QVariant &value, WORD quality);
    QProcess *startClient(const QStringList &args);
    QString runTool(const QString &program, const QStringList &args, int *exitCode);

    PrivateBus m_bus;
    loService *m_service = nullptr;
    WriteLog m_writes;
    Factory m_factory;
    DWORD m_cookie = 0;
    // Filled by initTestCase(). Zero stands for no tag, as addTag() returns it on refusal.
    loTagId m_t1 = 0, m_ro = 0, m_wo = 0, m_flag = 0;
};

// Registers a tag whose canonical type is vt; the variant serves to carry that type. Returns 0
// when the toolkit refuses the tag, which the tests for bad names rely on.
loTagId TestOpcClient::addTag(const char *itemId, unsigned rights, VARTYPE vt)
{
    VARIANT canonical;
    VariantInit(&canonical);
    canonical.vt = vt;
    loTagId id = 0;
    // Moves on with each call, refused ones included, so a refusal cannot come from a reused
    // handle.
    static loRealTag handle = 0;
    if (loAddRealTag_a(m_service, &id, handle++, itemId, 0, rights, &canonical, 0.0, 0.0) != 0)
        return 0;
    return id;
}

// Puts one value in the cache as the driver side would. The stored type follows the QVariant and
// not the tag: an int arrives as VT_I4 even for a VT_I2 tag, which leaves the conversion to the
// toolkit.
void TestOpcClient::update(loTagId id, const QVariant &value, WORD quality)
{
    loTagValue record;
    VariantInit(&record.tvValue);
    QVariantToVARIANT(value, record.tvValue);
    record.tvTime = {};
    record.tvQuality = quality;
    record.tvTi = id;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    QCOMPARE(loCacheUpdate(m_service, 1, &record, now), 0);
    VariantClear(&record.tvValue);
}

// Starts the Python client without waiting for it. The process is a child of this object so that
// cleanup() finds it, and its error output is forwarded so that standard output holds only what
// the script reports.
QProcess *TestOpcClient::startClient(const QStringList &args)
{
    auto *p = new QProcess(this);
    p->setProcessEnvironment(m_bus.clientEnvironment());
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral("/usr/bin/python3"), QStringList{clientScript, busName} + args);
    return p;
}

// Runs a tool to its end and returns both output streams, since error texts may be on either. The
// wait does not run the main event loop, so calls the tool makes to this process must be answered
// on another thread.
QString TestOpcClient::runTool(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess p;
    p.setProcessEnvironment(m_bus.clientEnvironment());
    p.start(program, args);
    if (!p.waitForFinished(30000))
        p.kill();
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

void TestOpcClient::initTestCase()
{
    QVERIFY(m_bus.start());
    // The private bus has to be the session bus before COM starts and the class is registered, or
    // the name would be claimed elsewhere.
    m_bus.makeSessionBus();
    QCOMPARE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);

    loDriver driver;
    // Driver members not set below stay zero.
    std::memset(&driver, 0, sizeof driver);
    // With this separator, Port1/Dev1/T1 is the leaf T1 in branch Dev1 of branch Port1.
    driver.ldBranchSep = '/';
    driver.ldRefreshRate = 10;
    driver.ldWriteTags = &writeTags;
    driver.ldContext = &m_writes;
    driver.ldMaxBatch = 128;
    QCOMPARE(loServiceCreate(&m_service, &driver, 16), 0);
    // The tags cover both rights, read only and write only, and two root branches for browsing.
    m_t1 = addTag("Port1/Dev1/T1", OPC_READABLE | OPC_WRITEABLE, VT_I2);
    m_ro = addTag("Port1/Dev1/RO", OPC_READABLE, VT_R4);
    m_wo = addTag("Port1/Dev2/WO", OPC_WRITEABLE, VT_UI4);
    m_flag = addTag("Port2/Dev1/Flag", OPC_READABLE | OPC_WRITEABLE, VT_BOOL);
    QVERIFY(m_t1 && m_ro && m_wo && m_flag);
    QCOMPARE(addTag("Port1/Dev1/T1", OPC_READABLE, VT_I2), loTagId(0)); // duplicate
    QCOMPARE(addTag("Port1//X", OPC_READABLE, VT_I2), loTagId(0));      // empty element

    // A client may ask for an object as soon as the class is registered, so the service goes in
    // first.
    m_factory.service = m_service;
    QCOMPARE(CoRegisterClassObject(testClsid, &m_factory, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                   REGCLS_MULTIPLEUSE, &m_cookie, progId), S_OK);
    // A second registration of the same name cannot have it.
    DWORD other = 0;
    QCOMPARE(CoRegisterClassObject(testClsid, &m_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &other, progId), E_FAIL);
}

void TestOpcClient::cleanupTestCase()
{
    // COM is shut down first, so that no client object is left when the service is destroyed.
    CoUninitialize();
    QCOMPARE(m_factory.clients.load(), 0);
    if (m_service)
        loServiceDestroy(m_service);
}

// A function that failed early leaves its clients running; they must not live on into
// the next function, which would count their releases as its own and wait for them.
void TestOpcClient::cleanup()
{
    const QList<QProcess *> clients = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *client : clients) {
        if (client->state() != QProcess::NotRunning) {
            client->kill();
            // kill() only asks for the end; wait for it before deleting the process.
            client->waitForFinished(5000);
        }
        delete client;
    }
    // The release follows once the bus has reported the lost peer, so the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(m_factory.clients.load(), 0, 10000);
}

void TestOpcClient::sessionFromPython()
{
    update(m_t1, QVariant(1234), OPC_QUALITY_GOOD); // an int, as the tags deliver it
    {
        // Only writes of this session may be counted below.
        QMutexLocker lock(&m_writes.mutex);
        m_writes.writes.clear();
    }
    const int count = 500;
    // The script is told to expect 502 records: the value at subscription, 500 from the burst and
    // the one that does not fit.
    QProcess *client = startClient({QStringLiteral("session"), QStringLiteral("Port1/Dev1/T1"),
                                    QString::number(count + 2)});
    QByteArray output;
    connect(client, &QProcess::readyReadStandardOutput, this, [&] { output += client->readAllStandardOutput(); });
    // Also stops waiting when the script dies, so that the next line can fail at once and show its
    // output.
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("\"subscribed\"") || client->state() == QProcess::NotRunning, 30000);
    QVERIFY2(client->state() == QProcess::Running, output.constData());
    // The first record is the value at subscription; then a burst, mixed with an item
    // the client did not subscribe to.
    for (int i = 0; i < count; ++i) {
        update(m_t1, QVariant(i), OPC_QUALITY_GOOD);
        update(m_ro, QVariant(double(i)), OPC_QUALITY_GOOD);
    }
    // A value the item's type cannot hold.
    update(m_t1, QVariant(70000), OPC_QUALITY_GOOD);
    QVERIFY(client->waitForFinished(30000));
    // Picks up what the handler has not yet read.
    output += client->readAllStandardOutput();
    QCOMPARE(client->exitCode(), 0);

    // The script prints three kinds of lines: a named step with its result or error, one line for
    // each signal received, and the collected records.
    QHash<QString, QJsonObject> steps;
    int signalCount = 0;
    QJsonArray records;
    for (const QJsonObject &line : jsonLines(output)) {
        if (line.contains(QStringLiteral("step")))
            steps.insert(line.value(QStringLiteral("step")).toString(), line);
        if (line.contains(QStringLiteral("signal")))
            ++signalCount;
        if (line.contains(QStringLiteral("records")))
            records = line.value(QStringLiteral("records")).toArray();
    }
    // A step that never ran gives an empty array or string, so the comparison fails instead of
    // crashing.
    auto result = [&](const char *step) { return steps.value(QLatin1String(step)).value(QStringLiteral("result")).toArray(); };
    auto error = [&](const char *step) { return steps.value(QLatin1String(step)).value(QStringLiteral("error")).toString(); };

    // A browse result is a pair: the branches, then the items.
    QCOMPARE(result("browse root"), QJsonArray({QJsonArray({"Port1", "Port2"}), QJsonArray()}));
    QCOMPARE(result("browse Port1"), QJsonArray({QJsonArray({"Dev1", "Dev2"}), QJsonArray()}));
    // RO comes before T1 although T1 was added first.
    QCOMPARE(result("browse Port1/Dev1"), QJsonArray({QJsonArray(), QJsonArray({"RO", "T1"})}));
    QCOMPARE(error("browse unknown"), QStringLiteral("org.polvane.OPC.Error.UnknownItem"));
    // The canonical type, then the access rights.
    QCOMPARE(result("props RO"), QJsonArray({VT_R4, int(OPC_READABLE)}));
    // Canonical read converts the cached VT_I4 to VT_I2; a text read converts to VT_BSTR.
    QCOMPARE(result("read T1").at(0).toInt(), int(VT_I2));
    QCOMPARE(result("read T1").at(1).toInt(), 1234);
    QCOMPARE(result("read T1").at(2).toInt(), int(OPC_QUALITY_GOOD));
    QCOMPARE(result("read T1 as text").at(1).toString(), QStringLiteral("1234"));
    QCOMPARE(error("read WO"), QStringLiteral("org.polvane.OPC.Error.BadRights"));
    QVERIFY(steps.value(QStringLiteral("write T1 text")).value(QStringLiteral("ok")).toBool());
    QCOMPARE(error("write T1 overflow"), QStringLiteral("org.polvane.OPC.Error.Overflow"));
    QCOMPARE(error("write T1 abc"), QStringLiteral("org.polvane.OPC.Error.TypeMismatch"));
    QCOMPARE(error("write T1 array"), QStringLiteral("org.polvane.OPC.Error.TypeMismatch"));
    QCOMPARE(error("write RO"), QStringLiteral("org.polvane.OPC.Error.BadRights"));
    QCOMPARE(error("write unknown"), QStringLiteral("org.polvane.OPC.Error.UnknownItem"));
    QCOMPARE(error("write empty name"), QStringLiteral("org.polvane.OPC.Error.InvalidArgument"));
    QCOMPARE(error("write huge name"), QStringLiteral("org.polvane.OPC.Error.InvalidArgument"));
    QCOMPARE(result("status").at(0).toInt(), OPC_STATUS_RUNNING);
    QCOMPARE(result("status").at(1).toString(), QStringLiteral("Running"));
    QCOMPARE(result("status").at(2).toString(), QStringLiteral("Test vendor"));

    // Exactly the two accepted writes reached the driver, converted to the canonical
    // type, outside the user-interface thread.
    {
        QMutexLocker lock(&m_writes.mutex);
        QCOMPARE(m_writes.writes.size(), 2);
        QCOMPARE(m_writes.writes.at(0).first, m_t1);
        QCOMPARE(m_writes.writes.at(0).second, QVariant::fromValue(short(12)));
        QCOMPARE(m_writes.writes.at(1).first, m_flag);
        QCOMPARE(m_writes.writes.at(1).second, QVariant(true));
        QVERIFY(!m_writes.onMainThread);
    }

    // All records of the subscribed item, in order, none of the other; batched. Each
    // comes in the item's canonical type, as a read gives it, whatever type the cache
    // was given; one the type cannot hold comes empty and bad.
    QCOMPARE(records.size(), count + 2);
    // A record holds item name, type, value and quality, in that order. The first is the 1234
    // cached before the client subscribed.
    QCOMPARE(records.at(0).toArray().at(1).toInt(), int(VT_I2));
    QCOMPARE(records.at(0).toArray().at(2).toInt(), 1234);
    for (int i = 0; i < count; ++i) {
        // Offset by one for the value at subscription: burst value 0 is record 1, and 499 is
        // record 500.
        const QJsonArray r = records.at(i + 1).toArray();
        QCOMPARE(r.at(0).toString(), QStringLiteral("Port1/Dev1/T1"));
        QCOMPARE(r.at(1).toInt(), int(VT_I2));
        QCOMPARE(r.at(2).toInt(), i);
    }
    // 70000 is above 32767, the largest VT_I2. It must not arrive cut down to 4464.
    const QJsonArray tooLarge = records.at(count + 1).toArray();
    QCOMPARE(tooLarge.at(1).toInt(), int(VT_EMPTY));
    QCOMPARE(tooLarge.at(2).toString(), QString());
    QCOMPARE(tooLarge.at(3).toInt(), int(OPC_QUALITY_BAD));
    // One signal per record would give at least 500; fewer show that records were sent in batches.
    QVERIFY2(signalCount < count, qPrintable(QString::number(signalCount)));
}

// Two clients must get separate objects, and each object must go when its owner leaves, whether in
// good order or killed.
void TestOpcClient::twoClientsAndReleaseOnDisconnect()
{
    const int releasesBefore = m_factory.releases;
    QProcess *a = startClient({QStringLiteral("hold")});
    QProcess *b = startClient({QStringLiteral("hold")});
    QByteArray outA, outB;
    connect(a, &QProcess::readyReadStandardOutput, this, [&] { outA += a->readAllStandardOutput(); });
    connect(b, &QProcess::readyReadStandardOutput, this, [&] { outB += b->readAllStandardOutput(); });
    QTRY_VERIFY_WITH_TIMEOUT(outA.contains("path") && outB.contains("path"), 30000);
    QCOMPARE(m_factory.clients.load(), 2);
    // Each script prints the path of its object, so equal output would mean a shared one.
    QVERIFY(outA != outB);

    // End of input tells the holding script to finish.
    a->closeWriteChannel();
    QVERIFY(a->waitForFinished(30000));
    QTRY_COMPARE_WITH_TIMEOUT(m_factory.releases.load(), releasesBefore + 1, 30000);
    // The other client's object must survive the first one's departure.
    QCOMPARE(m_factory.clients.load(), 1);
    b->kill(); // gone without a goodbye
    QVERIFY(b->waitForFinished(30000));
    QTRY_COMPARE_WITH_TIMEOUT(m_factory.clients.load(), 0, 30000);
    QCOMPARE(m_factory.releases.load(), releasesBefore + 2);
}

void TestOpcClient::foreignPeersAndMalformedCallsGetErrors()
{
    const int releasesBefore = m_factory.releases;
    int code = 0;
    // gdbus takes a client object and leaves at once: the object is released.
    const QString created = runTool(QStringLiteral("gdbus"),
        {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"), busName,
         QStringLiteral("-o"), QStringLiteral("/ClassObject"), QStringLiteral("-m"),
         QStringLiteral("org.polvane.Com.ClassObject.CreateInstance"), QString()}, &code);
    QCOMPARE(code, 0);
    QVERIFY2(created.contains(QStringLiteral("/Client/")), qPrintable(created));
    // The tool never releases the object itself; its leaving the bus has to be enough.
    QTRY_COMPARE_WITH_TIMEOUT(m_factory.releases.load(), releasesBefore + 1, 30000);

    QProcess *holder = startClient({QStringLiteral("hold")});
    QByteArray out;
    connect(holder, &QProcess::readyReadStandardOutput, this, [&] { out += holder->readAllStandardOutput(); });
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("path"), 30000);
    // The path is needed to address the holder's object from another connection.
    const QString path = QJsonDocument::fromJson(out.trimmed()).object().value(QStringLiteral("path")).toString();

    // Another peer may not use the holder's object.
    const QString foreign = runTool(QStringLiteral("busctl"),
        {QStringLiteral("--address=") + m_bus.address(), QStringLiteral("call"), busName, path,
         QStringLiteral("org.polvane.OPC.Client"), QStringLiteral("Read"), QStringLiteral("sq"),
         QStringLiteral("Port1/Dev1/T1"), QStringLiteral("0")}, &code);
    // Each busctl run is a connection of its own and so not the peer that was given the object.
    QVERIFY(code != 0);
    QVERIFY2(foreign.contains(QStringLiteral("Access denied")), qPrintable(foreign));
    // Arguments of the wrong type, and an interface id that is none.
    const QString wrongArgs = runTool(QStringLiteral("busctl"),
        {QStringLiteral("--address=") + m_bus.address(), QStringLiteral("call"), busName, path,
         QStringLiteral("org.polvane.OPC.Client"), QStringLiteral("Read"), QStringLiteral("i"), QStringLiteral("5")}, &code);
    QVERIFY(code != 0);
    // This caller does not own the object either, so no particular message is expected, only that
    // there is one.
    QVERIFY2(!wrongArgs.isEmpty(), "no error text");
    const QString badIid = runTool(QStringLiteral("busctl"),
        {QStringLiteral("--address=") + m_bus.address(), QStringLiteral("call"), busName,
         QStringLiteral("/ClassObject"), QStringLiteral("org.polvane.Com.ClassObject"),
         QStringLiteral("CreateInstance"), QStringLiteral("s"), QStringLiteral("not-an-iid")}, &code);
    QVERIFY(code != 0);
    QVERIFY2(badIid.contains(QStringLiteral("not an interface id")), qPrintable(badIid));
    // A well-formed interface id the client object does not have.
    const QString noInterface = runTool(QStringLiteral("busctl"),
        {QStringLiteral("--address=") + m_bus.address(), QStringLiteral("call"), busName,
         QStringLiteral("/ClassObject"), QStringLiteral("org.polvane.Com.ClassObject"),
         QStringLiteral("CreateInstance"), QStringLiteral("s"), QStringLiteral("{00000000-0000-0000-0000-000000000001}")}, &code);
    QVERIFY(code != 0);
    QVERIFY2(noInterface.contains(QStringLiteral("CreateInstance failed")), qPrintable(noInterface));

    holder->closeWriteChannel();
    QVERIFY(holder->waitForFinished(30000));
    // Zero also covers the client the factory made for the unknown interface id above.
    QTRY_COMPARE_WITH_TIMEOUT(m_factory.clients.load(), 0, 30000);
}

// A batch with one bad record must change nothing, not even through the good record before it.
void TestOpcClient::cacheUpdateIsAllOrNothing()
{
    // The known state to find again: false with good quality. The batch below tries to make it
    // true and bad.
    update(m_flag, QVariant(false), OPC_QUALITY_GOOD);
    loTagValue records[2];
    VariantInit(&records[0].tvValue);
    VariantInit(&records[1].tvValue);
    QVariantToVARIANT(QVariant(true), records[0].tvValue);
    records[0].tvTi = m_flag;
    records[0].tvQuality = OPC_QUALITY_BAD;
    records[0].tvTime = {};
    // A plain copy is enough for a boolean, which owns no memory; hence only the first record is
    // cleared later.
    records[1] = records[0];
    records[1].tvValue.vt = VT_I4;
    // No tag has this id, which makes the second record the bad one.
    records[1].tvTi = 999;
    QCOMPARE(loCacheUpdate(m_service, 2, records, FILETIME{}), EINVAL);
    VariantClear(&records[0].tvValue);

    IUnknown *client = nullptr;
    // Created directly and not through the factory, so it does not show up in the factory's
    // counters.
    QCOMPARE(loClientCreate(m_service, &client, 0, nullptr, nullptr, nullptr), 0);
    // The core serves without a transport too.
    auto *core = dynamic_cast<ToolkitClient *>(client);
    QVERIFY(core);
    ComVariant value;
    WORD quality = 0;
    FILETIME time;
    // VT_EMPTY asks for the item's canonical type, here VT_BOOL.
    QVERIFY(core->read(QStringLiteral("Port2/Dev1/Flag"), VT_EMPTY, &value, &quality, &time).ok());
    QCOMPARE(value.get()->vt, VARTYPE(VT_BOOL));
    QCOMPARE(value.get()->boolVal, VARIANT_FALSE);
    QCOMPARE(quality, OPC_QUALITY_GOOD);
    client->Release();
    QCOMPARE(loSetState(m_service, nullptr, 7, 0, ""), EINVAL);
}

// No widgets are involved, but the processes' signals and the polling waits need the event loop of
// a QCoreApplication.
QTEST_GUILESS_MAIN(TestOpcClient)
#include "tst_opcclient.moc"
