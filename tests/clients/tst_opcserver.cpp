/*
 * Tests an OPCServer from outside, through ScriptClient sessions on a private bus, and from
 * inside, through its ClassFactory. One server lives for the whole run and publishes the tags'
 * values and states, while each test gets a session of its own. Polls are imitated by setValue and
 * setState on the tags, sometimes from a worker thread; client writes end in WriteRecorder, which
 * can accept, refuse or throw. Tests that restart the service with other tags finish by starting
 * it with m_tags again, because the tests after them rely on that set.
 */
#include "clients/classfactory.h"
#include "clients/opcserver.h"
#include "clients/serverregistration.h"

#include "../com/privatebus.h"
#include "clienttree.h"
#include "scriptclient.h"

#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

#include <memory>
#include <stdexcept>

namespace {

// Derived from the same prog id that the registration uses, so the sessions look for the server
// under the name a COM client would arrive at.
const QString busName = comBusNameForProgId(QLatin1String(ServerRegistration::progId));
const QString opcError = QStringLiteral("org.polvane.OPC.Error.");

// Gives an empty string when the answer has no error, so a comparison with an expected error name
// fails cleanly on a success.
QString error(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error")).toString();
}

// An answer that carries an error, or a result that is no array, gives an empty array;
// stopRefusesClientsAndRestartGivesFreshIds() uses that to wait for its first record.
QJsonArray result(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("result")).toArray();
}

// Items of every server type, with a value as a poll (or a client write) leaves it in
// the tag, and what a client must get for it.
struct TypeCase
{
    // Serves as the tag's name, the last part of its item id and the name of the data row.
    const char *name;
    int serverType;
    QVariant polled;
    // The VARIANT type code the client must receive. It follows from serverType alone, whatever
    // type polled has.
    int vt;
    // Compared as JSON, where numbers are doubles; that is why the uint32 case is written
    // 3000000000.0, a value too large for int.
    QJsonValue expected;
};

// The position in this list ties a case to its tag: initTestCase() appends the tags in this order,
// and the data test finds them again by index.
const QList<TypeCase> &typeCases()
{
    // Some cases hold a value in another type than the item's: -1 in a bool must come out as true,
    // 7.6 in an int32 is rounded to 8, and a float 0.5 in a float64 is widened.
    static const QList<TypeCase> cases{
        {"Bool", Tag::ServerBool, QVariant(true), 11, QJsonValue(true)},
        {"BoolWritten", Tag::ServerBool, QVariant(int(-1)), 11, QJsonValue(true)},
        {"Int16", Tag::ServerInt16, QVariant(int(-7)), 2, QJsonValue(-7)},
        {"UInt16", Tag::ServerUInt16, QVariant(int(65535)), 18, QJsonValue(65535)},
        {"Int32", Tag::ServerInt32, QVariant(int(-100000)), 3, QJsonValue(-100000)},
        {"Int32FromFloat", Tag::ServerInt32, QVariant(7.6), 3, QJsonValue(8)},
        {"UInt32", Tag::ServerUInt32, QVariant(uint(3000000000u)), 19, QJsonValue(3000000000.0)},
        {"Float", Tag::ServerFloat32, QVariant(2.5f), 4, QJsonValue(2.5)},
        {"Float64", Tag::ServerFloat64, QVariant(1.0000000001), 5, QJsonValue(1.0000000001)},
        {"Float64FromFloat", Tag::ServerFloat64, QVariant(0.5f), 5, QJsonValue(0.5)},
    };
    return cases;
}

} // namespace

// The slots run in declaration order against the same server, so each test has to leave the
// service running with the full tag list.
class TestOpcServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void browseAndItemProperties();
    void valuesAndQualities();
    void readAndSubscriptionGiveTheCanonicalType_data();
    void readAndSubscriptionGiveTheCanonicalType();
    void clientWrites_data();
    void clientWrites();
    void writeTheDeviceRefusesIsAnError();
    void writeThatThrowsIsAnErrorAndTheServerServesOn();
    void subscriptionKeepsOrder();
    void valueAndQualityOfAReadArriveTogether();
    void clientCounting();
    void tagsTheServiceCannotTakeAreLeftOut_data();
    void tagsTheServiceCannotTakeAreLeftOut();
    void serviceTakesEveryTagOfALargeConfiguration();
    void stopRefusesClientsAndRestartGivesFreshIds();
    void tagRemovedRightAfterItsPoll();

private:
    // Goes to the session made in init(). A test that drops m_session, or whose session belongs to
    // a stopped service, has to use a client of its own.
    QJsonObject call(const QJsonArray &request) { return m_session->call(request); }

    PrivateBus m_bus;
    Server m_root;
    // These five come first in m_tags, ahead of the tags made from typeCases().
    Tag *m_t1 = nullptr, *m_ro = nullptr, *m_wo = nullptr, *m_flag = nullptr, *m_count = nullptr;
    QList<Tag *> m_tags;
    WriteRecorder m_writes;
    std::unique_ptr<OPCServer> m_server;
    std::unique_ptr<ScriptClient> m_session;
};

void TestOpcServer::initTestCase()
{
    QVERIFY(m_bus.start());
    m_bus.makeSessionBus();
    // S_OK, and not S_FALSE, shows that COM was not yet initialised on this thread. The call is
    // paired with CoUninitialize() in cleanupTestCase().
    QCOMPARE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);

    // The named tags cover the access modes and several server types. "Dev1" exists below two
    // ports, so a device name alone does not identify an item.
    m_t1 = addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Dev1"), QStringLiteral("T1"), Tag::ServerFloat32, Tag::ReadWrite);
    m_ro = addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Dev1"), QStringLiteral("RO"), Tag::ServerInt16, Tag::ReadOnly);
    m_wo = addTag(&m_root, QStringLiteral("Port1"), QStringLiteral("Dev2"), QStringLiteral("WO"), Tag::ServerUInt32, Tag::WriteOnly);
    m_flag = addTag(&m_root, QStringLiteral("Port2"), QStringLiteral("Dev1"), QStringLiteral("Flag"), Tag::ServerBool, Tag::ReadWrite);
    m_count = addTag(&m_root, QStringLiteral("Port2"), QStringLiteral("Dev1"), QStringLiteral("Count"), Tag::ServerInt16, Tag::ReadWrite);
    m_tags = {m_t1, m_ro, m_wo, m_flag, m_count};
    for (const TypeCase &c : typeCases())
        m_tags.append(addTag(&m_root, QStringLiteral("Port3"), QStringLiteral("Types"), QLatin1String(c.name), c.serverType, Tag::ReadOnly));
    for (Tag *tag : std::as_const(m_tags))
        m_writes.watch(tag);

    // Must run before the server is made below: with no OPCServer around, both the accessor and a
    // factory without a server have to throw instead of handing out null.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, OPCServer::instance());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ClassFactory(nullptr));
    m_server = std::make_unique<OPCServer>(m_tags);
    QCOMPARE(OPCServer::instance(), m_server.get());
    // The constructor starts the service by itself; startService() is needed only after a
    // stopService().
    QVERIFY(m_server->isRunning());
}

void TestOpcServer::cleanupTestCase()
{
    // The server has to be gone before COM is shut down on this thread.
    m_server.reset();
    CoUninitialize();
}

void TestOpcServer::init()
{
    m_writes.clear();
    m_writes.setOutcome(true);
    m_session = std::make_unique<ScriptClient>();
    QVERIFY(m_session->start(m_bus.clientEnvironment(), ScriptClient::opcSession(), busName));
    // The session speaks first, with a line that holds its object path or an error. It is read
    // here so that the first call gets its own answer.
    const QJsonObject hello = m_session->readLine();
    QVERIFY2(hello.value(QStringLiteral("path")).isString(), qPrintable(error(hello)));
}

void TestOpcServer::cleanup()
{
    // clientCounting() ends its session early and leaves m_session null.
    if (m_session)
        QVERIFY(m_session->finish());
    m_session.reset();
    // The server learns of a client's departure through the bus, a little later. Without the wait,
    // the next test could start with the old client still counted.
    QTRY_VERIFY(!m_server->hasClients());
}

void TestOpcServer::browseAndItemProperties()
{
    QJsonObject r = call({QStringLiteral("Browse"), QString()});
    // A Browse result is a pair: the branches below the path, then the items directly in it. Ports
    // and devices appear in the first list, tags in the second.
    QCOMPARE(result(r), (QJsonArray{QJsonArray{QStringLiteral("Port1"), QStringLiteral("Port2"), QStringLiteral("Port3")}, QJsonArray{}}));
    r = call({QStringLiteral("Browse"), QStringLiteral("Port1")});
    QCOMPARE(result(r), (QJsonArray{QJsonArray{QStringLiteral("Dev1"), QStringLiteral("Dev2")}, QJsonArray{}}));
    r = call({QStringLiteral("Browse"), QStringLiteral("Port1/Dev1")});
    // RO is listed before T1 although T1 was added first, so the order is not that of adding.
    QCOMPARE(result(r), (QJsonArray{QJsonArray{}, QJsonArray{QStringLiteral("RO"), QStringLiteral("T1")}}));

    // (canonical type, access rights) by server type and access.
    QCOMPARE(result(call({QStringLiteral("GetItemProperties"), QStringLiteral("Port1/Dev1/T1")})), (QJsonArray{4, 3}));
    // Access rights add up: 1 for reading and 2 for writing. Read-only gives 1, write-only 2 and
    // read-write 3.
    QCOMPARE(result(call({QStringLiteral("GetItemProperties"), QStringLiteral("Port1/Dev1/RO")})), (QJsonArray{2, 1}));
    QCOMPARE(result(call({QStringLiteral("GetItemProperties"), QStringLiteral("Port1/Dev2/WO")})), (QJsonArray{19, 2}));
    QCOMPARE(result(call({QStringLiteral("GetItemProperties"), QStringLiteral("Port2/Dev1/Flag")})), (QJsonArray{11, 3}));

    const QJsonArray status = result(call({QStringLiteral("GetStatus")}));
    QCOMPARE(status, (QJsonArray{1, QStringLiteral("Running"), QStringLiteral("Velmora Modbus OPC-DA Server"), 0, 2, 1}));
}

void TestOpcServer::valuesAndQualities()
{
    const QString item = QStringLiteral("Port2/Dev1/Count");
    // Before the first poll: empty and not connected.
    QJsonArray read = result(call({QStringLiteral("Read"), item, 0}));
    // A Read answer holds type, value, quality and time, in that order. Type 0 is the empty value.
    QCOMPARE(read.at(0).toInt(), 0);
    QCOMPARE(read.at(2).toInt(), 0x08);
    const qint64 firstTime = read.at(3).toInteger();

    // A good poll; the value travels in its own type and is read in the item's type.
    m_count->setValue(QVariant(int(-7)));
    m_count->setState(ServerItem::StateOk, QStringLiteral("No error"));
    read = result(call({QStringLiteral("Read"), item, 0}));
    // The time cannot be predicted, so the element is compared with itself; the comparison still
    // demands exactly four elements.
    QCOMPARE(read, (QJsonArray{2, -7, 0xC0, read.at(3)}));
    // Equal times are allowed, because both reads may fall within the same tick of the clock.
    QVERIFY(read.at(3).toInteger() >= firstTime);

    // An engine start resets the states: until the tag is polled again it is not
    // connected, never a good empty value.
    m_count->resetState();
    QCOMPARE(result(call({QStringLiteral("Read"), item, 0})).at(2).toInt(), 0x08);
    m_count->setState(ServerItem::StateOk, QStringLiteral("No error"));
    // The last argument of Read asks for a type: 0 leaves the item's own, and 8 asks for a string,
    // so the int16 -7 arrives as the text "-7".
    QCOMPARE(result(call({QStringLiteral("Read"), item, 8})).at(1).toString(), QStringLiteral("-7"));

    // A state change alone keeps the published value and changes the quality.
    m_count->setState(ServerItem::StateModbusError, QStringLiteral("Illegal data address (2)"));
    read = result(call({QStringLiteral("Read"), item, 0}));
    QCOMPARE(read.at(1).toInt(), -7);
    QCOMPARE(read.at(2).toInt(), 0x00);

    // A poll that timed out: the value is emptied, the quality is a communication failure.
    m_count->setValue(QVariant());
    m_count->setState(ServerItem::StateTimeout, QStringLiteral("Timeout error"));
    read = result(call({QStringLiteral("Read"), item, 0}));
    QCOMPARE(read.at(0).toInt(), 0);
    QCOMPARE(read.at(2).toInt(), 0x18);
}

void TestOpcServer::readAndSubscriptionGiveTheCanonicalType_data()
{
    QTest::addColumn<int>("index");
    // The index travels as test data because it selects two things that belong together, the case
    // and its tag.
    for (int i = 0; i < typeCases().size(); ++i)
        QTest::newRow(typeCases().at(i).name) << i;
}

void TestOpcServer::readAndSubscriptionGiveTheCanonicalType()
{
    QFETCH(int, index);
    const TypeCase &c = typeCases().at(index);
    const QString item = QStringLiteral("Port3/Types/") + QLatin1String(c.name);
    // The first 5 entries are the named tags, so case 2, "Int16", is entry 7. The path check below
    // catches a list that has shifted.
    Tag *tag = m_tags.at(5 + index);
    QCOMPARE(tag->path(), item);

    // Value and state are emptied before subscribing, so that nothing from an earlier run can pass
    // for the value under test.
    tag->setValue(QVariant());
    tag->resetState();
    QVERIFY(call({QStringLiteral("Subscribe"), QJsonArray{item}}).value(QStringLiteral("ok")).toBool());
    // The state is set to good before the value arrives. The other way round, a record could carry
    // the value with the old quality and fail the 0xC0 check below.
    tag->setState(ServerItem::StateOk, QStringLiteral("No error"));
    tag->setValue(c.polled);

    // Collects the records the subscription delivered for this item, up to the expected value.
    const QJsonArray records = result(call({QStringLiteral("Wait"), item, c.expected}));
    int withValue = 0;
    for (const QJsonValue &record : records) {
        const QJsonArray r = record.toArray();
        if (r.at(1).toInt() == 0)   // the empty value sent on subscribing
            continue;
        ++withValue;
        QCOMPARE(r.at(1).toInt(), c.vt);
        QCOMPARE(r.at(2), c.expected);
        QCOMPARE(r.at(3).toInt(), 0xC0);
    }
    // Without this count, a run that delivered nothing but empty records would skip each check in
    // the loop and pass.
    QVERIFY(withValue > 0);
    // A direct read must agree with the subscription in both type and value.
    const QJsonArray read = result(call({QStringLiteral("Read"), item, 0}));
    QCOMPARE(read.at(0).toInt(), c.vt);
    QCOMPARE(read.at(1), c.expected);
}

void TestOpcServer::clientWrites_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QJsonObject>("value");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QVariant>("written");

    // Builds an object with a single key, which tells the client script the type to send the value
    // as.
    const auto v = [](const char *type, const QJsonValue &value) { return QJsonObject{{QLatin1String(type), value}}; };
    // True reaches the tag as the int -1, not as 1 or a bool; the type check in clientWrites()
    // would notice either.
    QTest::newRow("bool true") << "Port2/Dev1/Flag" << v("b", true) << "" << QVariant(int(-1));
    QTest::newRow("bool false") << "Port2/Dev1/Flag" << v("b", false) << "" << QVariant(int(0));
    QTest::newRow("float32 from text") << "Port1/Dev1/T1" << v("s", QStringLiteral("12.5")) << "" << QVariant(12.5f);
    // The value is converted to the item's type before it is written, and rounded on the way: 7.6
    // becomes 8.
    QTest::newRow("int16 from double") << "Port2/Dev1/Count" << v("d", 7.6) << "" << QVariant(int(8));
    QTest::newRow("uint32 above int32") << "Port1/Dev2/WO" << v("u", 3000000000.0) << "" << QVariant(uint(3000000000u));
    // A number outside the range and a text that is no number are told apart: the first is
    // Overflow, the second, below, TypeMismatch.
    QTest::newRow("int16 overflow") << "Port2/Dev1/Count" << v("i", 70000) << "Overflow" << QVariant();
    QTest::newRow("not a number") << "Port2/Dev1/Count" << v("s", QStringLiteral("abc")) << "TypeMismatch" << QVariant();
    QTest::newRow("read-only") << "Port1/Dev1/RO" << v("d", 1.0) << "BadRights" << QVariant();
    QTest::newRow("unknown item") << "Port9/Dev1/X" << v("i", 1) << "UnknownItem" << QVariant();
    QTest::newRow("empty name") << "" << v("i", 1) << "InvalidArgument" << QVariant();
    // 100000 characters are turned down as an argument, like the empty name, so the answer is
    // InvalidArgument and not UnknownItem.
    QTest::newRow("huge name") << QString(100000, QLatin1Char('A')) << v("i", 1) << "InvalidArgument" << QVariant();
}

void TestOpcServer::clientWrites()
{
    QFETCH(QString, item);
    QFETCH(QJsonObject, value);
    QFETCH(QString, error);
    QFETCH(QVariant, written);

    const QJsonObject r = call({QStringLiteral("Write"), item, value});
    if (!error.isEmpty()) {
        // The fetched column named error hides the helper function, hence the leading colons.
        QCOMPARE(::error(r), opcError + error);
        // These writes are rejected on the way in; none may get as far as the recorder.
        QVERIFY(m_writes.writes().isEmpty());
        return;
    }
    QVERIFY2(r.value(QStringLiteral("ok")).toBool(), qPrintable(::error(r)));
    const auto writes = m_writes.writes();
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first().first->path(), item);
    // QVariant equality converts between numeric types, so the type is compared first; otherwise a
    // double 8.0 would pass for the int 8.
    QCOMPARE(writes.first().second.typeId(), written.typeId());
    QCOMPARE(writes.first().second, written);
    QCOMPARE(writes.first().first->value(), written);
}

void TestOpcServer::writeTheDeviceRefusesIsAnError()
{
    // The client is answered with what became of the write, not with its handing over.
    m_writes.setOutcome(false);
    const QJsonObject r = call({QStringLiteral("Write"), QStringLiteral("Port2/Dev1/Count"), QJsonObject{{QStringLiteral("i"), 5}}});
    QCOMPARE(error(r), opcError + QStringLiteral("WriteFailed"));
    // The write was attempted once: the failure came from its outcome, and it was not repeated.
    QCOMPARE(m_writes.writes().size(), 1);
}

void TestOpcServer::writeThatThrowsIsAnErrorAndTheServerServesOn()
{
    // An exception on the way to the device (here a failed allocation) must not leave
    // the toolkit's write callback: the client gets an error and the next write works.
    m_writes.setThrows(true);
    const QJsonObject r = call({QStringLiteral("Write"), QStringLiteral("Port2/Dev1/Count"), QJsonObject{{QStringLiteral("i"), 5}}});
    // Switched off before the checks, because a failing QCOMPARE returns at once and init() does
    // not reset this flag.
    m_writes.setThrows(false);
    QCOMPARE(error(r), opcError + QStringLiteral("WriteFailed"));
    // The recorder notes the write before it throws, so the attempt counts.
    QCOMPARE(m_writes.writes().size(), 1);
    const QJsonObject next = call({QStringLiteral("Write"), QStringLiteral("Port2/Dev1/Count"), QJsonObject{{QStringLiteral("i"), 6}}});
    QVERIFY2(next.value(QStringLiteral("ok")).toBool(), qPrintable(error(next)));
    QCOMPARE(m_writes.writes().size(), 2);
}

void TestOpcServer::subscriptionKeepsOrder()
{
    const QString item = QStringLiteral("Port1/Dev1/T1");
    QVERIFY(call({QStringLiteral("Subscribe"), QJsonArray{item}}).value(QStringLiteral("ok")).toBool());
    m_t1->setState(ServerItem::StateOk, QStringLiteral("No error"));
    // 300 changes in a row without returning to the event loop. Each has to reach the client;
    // keeping just the latest value would break the comparison below.
    for (int i = 1; i <= 300; ++i)
        m_t1->setValue(QVariant(double(i)));
    const QJsonArray records = result(call({QStringLiteral("Wait"), item, 300.0}));
    QList<double> values;
    for (const QJsonValue &record : records) {
        if (record.toArray().at(1).toInt() != 0)   // the value sent on subscribing was empty
            values.append(record.toArray().at(2).toDouble());
    }
    QList<double> expected;
    for (int i = 1; i <= 300; ++i)
        expected.append(i);
    // A state change re-sends the current value: drop repeats, keep order.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    QCOMPARE(values, expected);
}

void TestOpcServer::valueAndQualityOfAReadArriveTogether()
{
    const QString item = QStringLiteral("Port1/Dev1/T1");
    // Starts from a good value, so that both the failure and the recovery are changes the
    // subscription has to report.
    m_t1->setValue(QVariant(1.0));
    m_t1->setState(ServerItem::StateOk, QStringLiteral("No error"));
    QVERIFY(call({QStringLiteral("Subscribe"), QJsonArray{item}}).value(QStringLiteral("ok")).toBool());

    // A worker thread does a failed read, then a good one, as the tag's reads signal
    // them, while this thread is busy: everything arrives here after the good read.
    QThread *worker = QThread::create([this] {
        m_t1->setState(ServerItem::StateTimeout, QStringLiteral("Timeout error"));
        m_t1->setValue(QVariant());
        m_t1->setValue(QVariant(2.0));
        m_t1->setState(ServerItem::StateOk, QStringLiteral("No error"));
    });
    worker->start();
    // wait() blocks without running the event loop, which keeps the notifications queued until the
    // call below. The thread must also have ended before it is deleted.
    QVERIFY(worker->wait(10000));
    delete worker;

    const QJsonArray records = result(call({QStringLiteral("Wait"), item, 2.0}));
    bool sawFailure = false;
    for (const QJsonValue &record : records) {
        const QJsonArray r = record.toArray();
        // Type 0 with quality 0xC0 is the forbidden mix: the empty value of the failed read under
        // the quality of the good one.
        QVERIFY2(!(r.at(1).toInt() == 0 && r.at(3).toInt() == 0xC0), "an empty value published as good");
        sawFailure = sawFailure || r.at(3).toInt() == 0x18;
    }
    // The failure must be published as well, even though the good read had already replaced it in
    // the tag when the notifications arrived.
    QVERIFY(sawFailure);
    const QJsonArray read = result(call({QStringLiteral("Read"), item, 0}));
    QCOMPARE(read.at(1).toDouble(), 2.0);
    QCOMPARE(read.at(2).toInt(), 0xC0);
}

void TestOpcServer::clientCounting()
{
    QVERIFY(m_server->hasClients());
    ScriptClient second;
    QVERIFY(second.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), busName));
    QVERIFY(second.readLine().value(QStringLiteral("path")).isString());
    QVERIFY(m_session->finish());
    // Left null on purpose; cleanup() then skips finishing it a second time.
    m_session.reset();
    // The first client's release is seen when the bus tells its name is gone; the second
    // one still counts, so hasClients must stay true throughout.
    QVERIFY(second.call({QStringLiteral("GetStatus")}).value(QStringLiteral("ok")).toBool());
    QVERIFY(m_server->hasClients());
    QVERIFY(second.finish());
    // With the second client gone as well, the count must drop to zero.
    QTRY_VERIFY(!m_server->hasClients());

    ClassFactory *factory = m_server->factory();
    IUnknown *client = nullptr;
    // A non-null outer object asks for aggregation, which the factory rejects; the factory itself
    // just serves as some valid pointer. The out pointer must stay null.
    QCOMPARE(factory->CreateInstance(factory, IID_IUnknown, reinterpret_cast<void **>(&client)), CLASS_E_NOAGGREGATION);
    QVERIFY(!client);
    // An interface id made up for the test. The factory has to create the client before it can
    // find that the interface is missing, so this covers the path that gives the object back.
    const IID unknownIid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    QCOMPARE(factory->CreateInstance(nullptr, unknownIid, reinterpret_cast<void **>(&client)), E_NOINTERFACE);
    QVERIFY(!client);
    QVERIFY(!m_server->hasClients());   // counted up, and down again by the release
    QCOMPARE(factory->CreateInstance(nullptr, IID_loClient, reinterpret_cast<void **>(&client)), S_OK);
    QVERIFY(client);
    QVERIFY(m_server->hasClients());
    // The caller owns the reference it got. Releasing it takes effect at once, so the next check
    // needs no waiting, unlike for a client on the bus.
    client->Release();
    QVERIFY(!m_server->hasClients());
}

void TestOpcServer::stopRefusesClientsAndRestartGivesFreshIds()
{
    const QString t1 = QStringLiteral("Port1/Dev1/T1");
    QVERIFY(call({QStringLiteral("Subscribe"), QJsonArray{t1}}).value(QStringLiteral("ok")).toBool());

    m_server->stopService();
    QVERIFY(!m_server->isRunning());
    QJsonArray states;
    // The session is told of the stop by a signal, which arrives some time after stopService()
    // returns; until then the list is empty.
    QTRY_VERIFY(!(states = result(call({QStringLiteral("States")}))).isEmpty());
    QCOMPARE(states.last(), (QJsonArray{4, 0, QString()}));
    // The session still holds its old client object, which must answer with an error instead of
    // stale values.
    QCOMPARE(error(call({QStringLiteral("Read"), t1, 0})), opcError + QStringLiteral("ServiceGone"));
    // Creating a client fails in the COM layer, before the OPC server is involved, so the error
    // name has the other prefix.
    QCOMPARE(error(call({QStringLiteral("Create")})), QStringLiteral("org.polvane.Com.Error.CreateInstance"));
    IUnknown *client = nullptr;
    QCOMPARE(m_server->factory()->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&client)), E_OUTOFMEMORY);
    // A value that arrives while stopped goes nowhere.
    m_t1->setValue(QVariant(1.0));

    // Restart with other tags in another order: the toolkit numbers them afresh.
    m_server->startService({m_flag, m_t1});
    // The session from init() belongs to the stopped run, so the restarted service is tested with
    // a new one.
    ScriptClient fresh;
    QVERIFY(fresh.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), busName));
    QVERIFY(fresh.readLine().value(QStringLiteral("path")).isString());
    // Only Flag and T1 are served now, so RO is gone from the listing.
    QCOMPARE(result(fresh.call({QStringLiteral("Browse"), QStringLiteral("Port1/Dev1")})),
             (QJsonArray{QJsonArray{}, QJsonArray{QStringLiteral("T1")}}));
    QVERIFY(fresh.call({QStringLiteral("Write"), QStringLiteral("Port2/Dev1/Flag"), QJsonObject{{QStringLiteral("b"), true}}})
                .value(QStringLiteral("ok")).toBool());
    const auto writes = m_writes.writes();
    QCOMPARE(writes.size(), 1);
    // Flag was fourth in the first run and is first in this one. A number kept from before the
    // restart would send the write to another tag.
    QCOMPARE(writes.first().first, m_flag);

    // A tag left out of this run keeps its connections but publishes into nothing.
    m_t1->setValue(QVariant(2.5));
    m_t1->setState(ServerItem::StateOk, QStringLiteral("No error"));
    m_ro->setValue(QVariant(int(99)));
    m_ro->setState(ServerItem::StateOk, QStringLiteral("No error"));
    // RO was readable before the restart; its fresh value and good state must not bring it back.
    QCOMPARE(error(fresh.call({QStringLiteral("Read"), QStringLiteral("Port1/Dev1/RO"), 0})), opcError + QStringLiteral("UnknownItem"));
    const QJsonArray read = result(fresh.call({QStringLiteral("Read"), t1, 0}));
    QCOMPARE(read.at(1).toDouble(), 2.5);
    QCOMPARE(read.at(2).toInt(), 0xC0);
    QVERIFY(fresh.finish());

    m_server->stopService();
    // Restores the full tag list that the following tests expect.
    m_server->startService(m_tags);
}

void TestOpcServer::tagsTheServiceCannotTakeAreLeftOut_data()
{
    // (port, device, tag) of tags whose item ids the service cannot take.
    QTest::addColumn<QList<QStringList>>("refused");

    // With the separator, port and device take 300 + 1 + 210 = 511 bytes. The ids of TagA and TagB
    // differ only after that, so cutting them would make them the same item.
    const QString longPort(300, QLatin1Char('P'));
    const QString longDevice(210, QLatin1Char('D'));
    QTest::newRow("ids alike in their first 511 bytes")
        << QList<QStringList>{{longPort, longDevice, QStringLiteral("TagA")}, {longPort, longDevice, QStringLiteral("TagB")}};
    QTest::newRow("600-byte name") << QList<QStringList>{{QStringLiteral("Port1"), QStringLiteral("Dev1"), QString(600, QLatin1Char('N'))}};
    // The character 0xe9 takes two bytes in UTF-8, so 300 of them make 600 bytes: the limit counts
    // bytes, not characters.
    QTest::newRow("600 bytes in 300 characters")
        << QList<QStringList>{{QStringLiteral("Port1"), QStringLiteral("Dev1"), QString(300, QChar(0xe9))}};
}

void TestOpcServer::tagsTheServiceCannotTakeAreLeftOut()
{
    QFETCH(QList<QStringList>, refused);

    // A tree of its own keeps these tags out of m_root, where they would outlive the test.
    Server other;
    // T1 is entry 0 and is accepted; the refused tags follow, which is why the loops below start
    // at 1.
    QList<Tag *> tags{m_t1};
    for (const QStringList &names : refused) {
        Tag *tag = addTag(&other, names.at(0), names.at(1), names.at(2), Tag::ServerInt16, Tag::ReadWrite);
        tags.append(tag);
        // Has to be set up before the service starts. QtTest fails the test if an announced
        // message does not appear, so this also checks that each tag is reported. The path is
        // escaped because it becomes part of a pattern.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("tag '%1' left out of the OPC server: its item id is longer than 511 bytes")
                                                                .arg(QRegularExpression::escape(tag->path()))));
    }
    m_server->stopService();
    m_server->startService(tags);
    QVERIFY(m_server->isRunning());
    const QString leftOut = QStringLiteral("Config error(left out of the OPC server: its item id is longer than 511 bytes)");
    for (int i = 1; i < tags.size(); ++i) {
        QCOMPARE(tags.at(i)->state(), int(ServerItem::StateConfigError));
        QCOMPARE(tags.at(i)->stateText(), leftOut);
        // A good poll does not hide that the tag is not served.
        tags.at(i)->setPollState(ServerItem::StateOk, QStringLiteral("No error"));
        QCOMPARE(tags.at(i)->state(), int(ServerItem::StateConfigError));
        QCOMPARE(tags.at(i)->stateText(), leftOut);
    }

    // The tag beside them is served.
    m_t1->setState(ServerItem::StateOk, QStringLiteral("No error"));
    m_t1->setValue(QVariant(4.5f));
    ScriptClient fresh;
    QVERIFY(fresh.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), busName));
    QVERIFY(fresh.readLine().value(QStringLiteral("path")).isString());
    // The refused port of the first row must not leave an empty branch behind: the root shows
    // Port1 alone.
    QCOMPARE(result(fresh.call({QStringLiteral("Browse"), QString()})), (QJsonArray{QJsonArray{QStringLiteral("Port1")}, QJsonArray{}}));
    const QJsonArray read = result(fresh.call({QStringLiteral("Read"), QStringLiteral("Port1/Dev1/T1"), 0}));
    QCOMPARE(read.at(1).toDouble(), 4.5);
    QCOMPARE(read.at(2).toInt(), 0xC0);
    QVERIFY(fresh.finish());

    // The refusal ends with the service: the next good poll is good again.
    m_server->stopService();
    for (int i = 1; i < tags.size(); ++i) {
        tags.at(i)->setPollState(ServerItem::StateOk, QStringLiteral("No error"));
        QCOMPARE(tags.at(i)->state(), int(ServerItem::StateOk));
    }
    // The service has let go of the refused tags before their tree is destroyed at the end of this
    // function.
    m_server->startService(m_tags);
}

void TestOpcServer::serviceTakesEveryTagOfALargeConfiguration()
{
    // More tags than the service's usual room of 65536.
    const int count = 0x10000 + 2;
    Server large;
    QList<Tag *> tags;
    tags.reserve(count);
    // The last index is 65537, which gives D65 and T537. The split puts at most 1000 tags in a
    // device and keeps the paths distinct.
    for (int i = 0; i < count; ++i)
        tags.append(addTag(&large, QStringLiteral("Big"), QStringLiteral("D%1").arg(i / 1000), QStringLiteral("T%1").arg(i % 1000),
                           Tag::ServerInt32, Tag::ReadOnly));
    m_server->stopService();
    // The trace line of every added tag would flood the test's output.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    m_server->startService(tags);
    // Put back straight after the start, so that messages from the checks below are shown again.
    qInstallMessageHandler(previous);
    QVERIFY(m_server->isRunning());
    // A tag the service had left out would be in StateConfigError here, as in the test above.
    QCOMPARE(tags.last()->state(), int(ServerItem::StateOk));

    tags.last()->setState(ServerItem::StateOk, QStringLiteral("No error"));
    // The value needs more than 16 bits as well: cut to 16 bits, both it and the tag's index would
    // turn into 1.
    tags.last()->setValue(QVariant(int(65537)));
    ScriptClient fresh;
    QVERIFY(fresh.start(m_bus.clientEnvironment(), ScriptClient::opcSession(), busName));
    QVERIFY(fresh.readLine().value(QStringLiteral("path")).isString());
    const QJsonArray read = result(fresh.call({QStringLiteral("Read"), tags.last()->path(), 0}));
    // The time is compared with itself, since it is not known beforehand.
    QCOMPARE(read, (QJsonArray{3, 65537, 0xC0, read.at(3)}));
    QVERIFY(fresh.finish());

    // The large set leaves the service before its tree goes out of scope.
    m_server->stopService();
    m_server->startService(m_tags);
}

void TestOpcServer::tagRemovedRightAfterItsPoll()
{
    // A worker thread polls a tag; before this thread runs again the tag is removed from
    // the tree and another one is added, which may well take the removed one's memory.
    Tag *gone = addTag(&m_root, QStringLiteral("Port4"), QStringLiteral("Dev1"), QStringLiteral("Gone"),
                       Tag::ServerInt16, Tag::ReadOnly);
    // Added to the running service, without the restart the other tests use.
    QVERIFY(m_server->addTag(gone));
    QThread *worker = QThread::create([gone] {
        gone->setValue(QVariant(int(42)));
        gone->setState(ServerItem::StateOk, QStringLiteral("No error"));
    });
    worker->start();
    // Blocking here leaves the worker's notifications queued in this thread, so they are delivered
    // only after the tag has been removed.
    QVERIFY(worker->wait(10000));
    delete worker;
    // The parent is fetched while the tag still exists. Once removeChildren() has run, the pointer
    // to the removed tag must not be used again.
    ServerItem *device = gone->parentItem();
    QVERIFY(device->removeChildren(0, 1));
    Tag *next = addTag(&m_root, QStringLiteral("Port4"), QStringLiteral("Dev1"), QStringLiteral("Next"),
                       Tag::ServerInt16, Tag::ReadOnly);
    QVERIFY(m_server->addTag(next));

    // The poll reached the removed tag's item, and nothing of it the new tag's.
    const QJsonArray polled = result(call({QStringLiteral("Read"), QStringLiteral("Port4/Dev1/Gone"), 0}));
    // The removed tag's item can still be read by its path, and it shows the queued poll.
    QCOMPARE(polled.at(1).toInt(), 42);
    QCOMPARE(polled.at(2).toInt(), 0xC0);
    const QJsonArray read = result(call({QStringLiteral("Read"), QStringLiteral("Port4/Dev1/Next"), 0}));
    // Type 0 and quality 0x08 are the state before a first poll. A notification matched by the
    // tag's address alone could have put 42 here.
    QCOMPARE(read.at(0).toInt(), 0);
    QCOMPARE(read.at(2).toInt(), 0x08);
}

QTEST_GUILESS_MAIN(TestOpcServer)
#include "tst_opcserver.moc"
