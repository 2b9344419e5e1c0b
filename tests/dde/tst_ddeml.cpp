/*
 * Tests the DDE functions with a server in this process and Python clients in child processes,
 * joined by a private D-Bus session bus. One callback plays the server: it records each
 * transaction in g_seen and answers by topic or item name, so a test can check both what the
 * client was told and what the server saw. The instance and its service name are set up once in
 * initTestCase(), while g_seen is cleared before each test. The last two tests steer the callback
 * through g_later, g_blocked and g_serving, which must be set before the poke they concern.
 */
#include "dde/ddeml.h"

#include "../com/privatebus.h"
#include "scriptclient.h"

#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtTest/QtTest>

namespace {

// One call of the callback, with the strings and data copied out of their handles so that a test
// can read them after the transaction is over.
struct Transaction
{
    UINT type = 0;
    UINT format = 0;
    QString s1;
    QString s2;
    QByteArray data;
    bool onMainThread = false;
};

// Stays 0 until DdeInitializeW() fills it in, which cleanupTestCase() relies on.
DWORD g_instance = 0;
QList<Transaction> g_seen;
// The instance whose callback runs (string handles belong to their instance).
DWORD g_serving = 0;

// A poke the server answers later: it blocks the transaction, then from the event loop
// either lets it through again or ends the instance.
enum class Later { No, Enable, End };
Later g_later = Later::No;
// The conversation whose poke was blocked. A test sets it to null before its poke, so that the
// first call is not taken for the repeated one.
HCONV g_blocked = nullptr;

// Reads the handle through g_instance while g_serving is 0. The buffer takes the longest name
// allowed, 255 characters, and the terminator.
QString text(HSZ hsz)
{
    char16_t buffer[256];
    const DWORD n = DdeQueryStringW(g_serving ? g_serving : g_instance, hsz, buffer, 256, CP_WINUNICODE);
    return QString::fromUtf16(buffer, n);
}

// Runs twice for a poke that is enabled again. The first call queues the later action and blocks;
// the second finds its conversation in g_blocked and acknowledges.
HDDEDATA pokeLater(HCONV conversation)
{
    if (g_blocked == conversation) {   // called again after DdeEnableCallback
        // Back to No, so that the next poke is answered at once by the callback.
        g_later = Later::No;
        return reinterpret_cast<HDDEDATA>(ULONG_PTR(DDE_FACK));
    }
    g_blocked = conversation;
    // Instance and mode are copied now, because the queued lambda runs later, when the globals may
    // have changed.
    const DWORD instance = g_serving ? g_serving : g_instance;
    const Later later = g_later;
    // The queued connection makes the action run from the event loop, after CBR_BLOCK has been
    // returned. A direct call would enable or end the instance while its callback is still
    // running.
    QMetaObject::invokeMethod(qApp, [instance, conversation, later] {
        if (later == Later::Enable)
            DdeEnableCallback(instance, conversation, EC_ENABLEALL);
        else
            DdeUninitialize(instance);
    }, Qt::QueuedConnection);
    return CBR_BLOCK;
}

// The server under test: topic "Plant" only; items "good" (data "3.5"), "empty" (no
// data); pokes to "good" are taken.
HDDEDATA callback(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR, ULONG_PTR)
{
    // A null string handle becomes an empty string, as not every transaction type carries both.
    Transaction t{type, format, hsz1 ? text(hsz1) : QString(), hsz2 ? text(hsz2) : QString(), {},
                  QThread::currentThread() == qApp->thread()};
    if (data) {
        // Called with a null buffer, DdeGetData() returns the size; the second call copies that
        // many bytes.
        t.data.resize(qsizetype(DdeGetData(data, nullptr, 0, 0)));
        DdeGetData(data, reinterpret_cast<BYTE *>(t.data.data()), DWORD(t.data.size()), 0);
    }
    // Recorded before the answer is chosen, so refused transactions are listed too, and a poke
    // that is blocked and repeated appears twice.
    g_seen.append(t);
    switch (type) {
    case XTYP_CONNECT:
        // The result is a truth value in the shape of a handle: 1 accepts the topic, 0 refuses the
        // connection.
        return reinterpret_cast<HDDEDATA>(ULONG_PTR(t.s1 == QLatin1String("Plant")));
    case XTYP_REQUEST:
        if (t.s2 == QLatin1String("good")) {
            static const BYTE value[] = {'3', '.', '5'};
            // Three bytes without a terminating zero, which the client reports as hex 332e35.
            return DdeCreateDataHandle(g_instance, value, 3, 0, hsz2, CF_TEXT, 0);
        }
        // A null handle means no data; the client receives this as the NotProcessed error.
        return nullptr;
    case XTYP_POKE:
        if (g_later != Later::No)
            return pokeLater(conversation);
        // For a poke the return value holds DDE flags, not a pointer to data.
        return reinterpret_cast<HDDEDATA>(ULONG_PTR(t.s2 == QLatin1String("good") ? DDE_FACK : DDE_FNOTPROCESSED));
    default:
        return nullptr;
    }
}

QList<UINT> types()
{
    QList<UINT> list;
    for (const Transaction &t : std::as_const(g_seen))
        list.append(t.type);
    return list;
}

// The bus name that belongs to the service "ZIVOV", and the start of the D-Bus error names; tests
// append the short name, such as "NotProcessed".
const QString busName = QStringLiteral("org.polvane.DDE.ZIVOV");
const QString errorPrefix = QStringLiteral("org.polvane.DDE.Error.");

} // namespace

class TestDdeml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { g_seen.clear(); }
    void conversationFromAnotherProcess();
    void malformedAndForeignCallsChangeNothing();
    void selfConnectionIsRefused();
    void handles();
    void busNames_data();
    void busNames();
    void uninitializeLeavesTheBus();
    void blockedPokeIsAnsweredWhenEnabled();
    void endedInstanceAnswersWhatWaits();

private:
    PrivateBus m_bus;
    // Handle of the name "ZIVOV", created in initTestCase() and used again by later tests.
    HSZ m_service = nullptr;
};

// The private bus has to be in place before the service name is registered, because the clients
// get their environment from that bus and look for the name there.
void TestDdeml::initTestCase()
{
    QVERIFY(m_bus.start());
    m_bus.makeSessionBus();
    // Notifications on, so that the disconnect of a client that leaves can be seen.
    QCOMPARE(DdeInitializeW(&g_instance, &callback, CBF_FAIL_EXECUTES | CBF_FAIL_ADVISES | CBF_FAIL_SELFCONNECTIONS, 0),
             DMLERR_NO_ERROR);
    m_service = DdeCreateStringHandleW(g_instance, u"ZIVOV", CP_WINUNICODE);
    QVERIFY(m_service);
    QVERIFY(DdeNameService(g_instance, m_service, nullptr, DNS_REGISTER));
    QCOMPARE(DdeGetLastError(g_instance), DMLERR_NO_ERROR);
}

void TestDdeml::cleanupTestCase()
{
    if (g_instance)
        DdeUninitialize(g_instance);
}

void TestDdeml::conversationFromAnotherProcess()
{
    ScriptClient client;
    QVERIFY(client.start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), busName));

    // The callback returns 0 for a topic other than "Plant", which reaches the client as
    // ConnectRefused.
    QJsonObject r = client.call({QStringLiteral("Connect"), QStringLiteral("Elsewhere")});
    QCOMPARE(r.value(QStringLiteral("error")).toString(), errorPrefix + QStringLiteral("ConnectRefused"));

    r = client.call({QStringLiteral("Connect"), QStringLiteral("Plant")});
    QVERIFY2(r.value(QStringLiteral("ok")).toBool(), qPrintable(r.value(QStringLiteral("error")).toString()));
    // The number of the conversation, which the client must give with each later call.
    const qint64 conv = r.value(QStringLiteral("result")).toInteger();

    r = client.call({QStringLiteral("Request"), conv, QStringLiteral("good")});
    QCOMPARE(r.value(QStringLiteral("result")).toObject().value(QStringLiteral("hex")).toString(), QStringLiteral("332e35"));
    r = client.call({QStringLiteral("Request"), conv, QStringLiteral("empty")});
    QCOMPARE(r.value(QStringLiteral("error")).toString(), errorPrefix + QStringLiteral("NotProcessed"));

    r = client.call({QStringLiteral("Poke"), conv, QStringLiteral("good"), QStringLiteral("12")});
    QCOMPARE(r.value(QStringLiteral("result")).toInt(), int(DDE_FACK));
    r = client.call({QStringLiteral("Poke"), conv, QStringLiteral("other"), QStringLiteral("12")});
    QCOMPARE(r.value(QStringLiteral("result")).toInt(), int(DDE_FNOTPROCESSED));

    // Hot links and executes are refused by the library; the server never sees them.
    r = client.call({QStringLiteral("Advise"), conv, QStringLiteral("good")});
    QCOMPARE(r.value(QStringLiteral("error")).toString(), errorPrefix + QStringLiteral("Refused"));
    r = client.call({QStringLiteral("Execute"), conv, QStringLiteral("[run]")});
    QCOMPARE(r.value(QStringLiteral("error")).toString(), errorPrefix + QStringLiteral("Refused"));

    // The first XTYP_CONNECT is the refused "Elsewhere", the second "Plant", and only the accepted
    // one is followed by a confirm. Index 3 is therefore the request for "good" and index 5 the
    // first poke.
    const QList<UINT> expected{XTYP_CONNECT, XTYP_CONNECT, XTYP_CONNECT_CONFIRM, XTYP_REQUEST,
                               XTYP_REQUEST, XTYP_POKE, XTYP_POKE};
    QCOMPARE(types(), expected);
    QCOMPARE(g_seen[1].s1, QStringLiteral("Plant"));
    QCOMPARE(g_seen[1].s2, QStringLiteral("ZIVOV"));
    QCOMPARE(g_seen[3].s1, QStringLiteral("Plant"));
    QCOMPARE(g_seen[3].s2, QStringLiteral("good"));
    QCOMPARE(g_seen[3].format, CF_TEXT);
    QCOMPARE(g_seen[5].data, QByteArray("12"));
    for (const Transaction &t : std::as_const(g_seen))
        QVERIFY(t.onMainThread);

    // Leaving the bus ends the conversation.
    QVERIFY(client.finish());
    // The bus reports the client's departure some time after the process has ended, so the count
    // is polled: seven transactions become eight.
    QTRY_COMPARE(types().size(), expected.size() + 1);
    QCOMPARE(types().last(), XTYP_DISCONNECT);
}

// Bad arguments and foreign clients must be turned away before the callback runs, and the owner's
// conversation must survive them.
void TestDdeml::malformedAndForeignCallsChangeNothing()
{
    ScriptClient owner, other;
    QVERIFY(owner.start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), busName));
    QVERIFY(other.start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), busName));
    const qint64 conv = owner.call({QStringLiteral("Connect"), QStringLiteral("Plant")})
                            .value(QStringLiteral("result")).toInteger();
    QVERIFY(conv > 0);
    // Drops the connect and its confirm, so that the list can be checked for being empty after the
    // bad calls.
    g_seen.clear();

    // Longer than the 255 characters that a DDE string may have.
    const QString huge(300, QLatin1Char('x'));
    // Each case pairs a call with its expected error: an empty item, items that are too long,
    // 70000 characters of data, and a conversation number that was not handed out.
    const QList<QPair<QJsonArray, QString>> cases{
        {{QStringLiteral("Request"), conv, QString()}, QStringLiteral("InvalidArgument")},
        {{QStringLiteral("Request"), conv, huge}, QStringLiteral("InvalidArgument")},
        {{QStringLiteral("Poke"), conv, huge, QStringLiteral("1")}, QStringLiteral("InvalidArgument")},
        {{QStringLiteral("Poke"), conv, QStringLiteral("good"), QString(70000, QLatin1Char('1'))}, QStringLiteral("InvalidArgument")},
        {{QStringLiteral("Request"), conv + 1000, QStringLiteral("good")}, QStringLiteral("NoConversation")},
    };
    for (const auto &c : cases) {
        const QJsonObject r = owner.call(c.first);
        QCOMPARE(r.value(QStringLiteral("error")).toString(), errorPrefix + c.second);
    }
    // Another client cannot use or end someone else's conversation.
    QCOMPARE(other.call({QStringLiteral("Poke"), conv, QStringLiteral("good"), QStringLiteral("1")})
                 .value(QStringLiteral("error")).toString(), errorPrefix + QStringLiteral("NoConversation"));
    QCOMPARE(other.call({QStringLiteral("Disconnect"), conv}).value(QStringLiteral("error")).toString(),
             errorPrefix + QStringLiteral("NoConversation"));
    QCOMPARE(other.call({QStringLiteral("Connect"), huge}).value(QStringLiteral("error")).toString(),
             errorPrefix + QStringLiteral("InvalidArgument"));
    QVERIFY(g_seen.isEmpty());

    // The same conversation still answers after all the refusals, and ends only when its owner
    // disconnects.
    QVERIFY(owner.call({QStringLiteral("Request"), conv, QStringLiteral("good")}).value(QStringLiteral("ok")).toBool());
    QVERIFY(owner.call({QStringLiteral("Disconnect"), conv}).value(QStringLiteral("ok")).toBool());
    QCOMPARE(types(), (QList<UINT>{XTYP_REQUEST, XTYP_DISCONNECT}));
    QCOMPARE(owner.call({QStringLiteral("Request"), conv, QStringLiteral("good")}).value(QStringLiteral("error")).toString(),
             errorPrefix + QStringLiteral("NoConversation"));
}

// The topic is one the callback would accept, so the refusal comes from CBF_FAIL_SELFCONNECTIONS;
// the empty g_seen shows that the callback was not asked.
void TestDdeml::selfConnectionIsRefused()
{
    QDBusMessage call = QDBusMessage::createMethodCall(busName, QStringLiteral("/"), QStringLiteral("org.polvane.DDE.Server"),
                                                       QStringLiteral("Connect"));
    call << QStringLiteral("Plant");
    // The call is served by this thread's event loop, so it must not block it.
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    QVERIFY(finished.wait(10000));
    QVERIFY(watcher.isError());
    QCOMPARE(watcher.error().name(), errorPrefix + QStringLiteral("ConnectRefused"));
    QVERIFY(g_seen.isEmpty());
}

void TestDdeml::handles()
{
    QVERIFY(!DdeCreateStringHandleW(g_instance, u"", CP_WINUNICODE));
    QCOMPARE(DdeGetLastError(g_instance), DMLERR_INVALIDPARAMETER);
    // Reading the error also clears it, so the second call reports none.
    QCOMPARE(DdeGetLastError(g_instance), DMLERR_NO_ERROR);
    // 256 characters, one more than allowed.
    const std::u16string longName(256, u'a');
    QVERIFY(!DdeCreateStringHandleW(g_instance, longName.c_str(), CP_WINUNICODE));
    QVERIFY(!DdeCreateStringHandleW(g_instance + 100, u"x", CP_WINUNICODE));

    HSZ hsz = DdeCreateStringHandleW(g_instance, u"Port1_Device1", CP_WINUNICODE);
    QVERIFY(hsz);
    char16_t small[6];
    QCOMPARE(DdeQueryStringW(g_instance, hsz, nullptr, 0, CP_WINUNICODE), DWORD(13));
    // The name has 13 characters. A buffer of 6 takes 5 of them and the terminator, which leaves
    // "Port1", and the count returned leaves the terminator out.
    QCOMPARE(DdeQueryStringW(g_instance, hsz, small, 6, CP_WINUNICODE), DWORD(5));
    QCOMPARE(QString::fromUtf16(small), QStringLiteral("Port1"));
    QVERIFY(DdeFreeStringHandle(g_instance, hsz));
    // The first call gave up the only reference, so the handle is no longer known.
    QVERIFY(!DdeFreeStringHandle(g_instance, hsz));

    const BYTE bytes[] = {'a', 'b', 'c', 'd'};
    HDDEDATA data = DdeCreateDataHandle(g_instance, bytes, 4, 0, nullptr, CF_TEXT, 0);
    QVERIFY(data);
    BYTE out[8] = {};
    // From offset 1 three of the four bytes remain. A limit of 2 then copies "bc", and offset 4,
    // the end of the data, yields nothing.
    QCOMPARE(DdeGetData(data, nullptr, 0, 1), DWORD(3));
    QCOMPARE(DdeGetData(data, out, 2, 1), DWORD(2));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 2), QByteArray("bc"));
    QCOMPARE(DdeGetData(data, out, 8, 4), DWORD(0));
    QVERIFY(DdeFreeDataHandle(data));
    QCOMPARE(DdeGetData(data, out, 8, 0), DWORD(0));

    // The third argument is reserved and must be null, and registering needs a service name.
    QVERIFY(!DdeNameService(g_instance, m_service, m_service, DNS_REGISTER));
    QVERIFY(!DdeNameService(g_instance, nullptr, nullptr, DNS_REGISTER));
}

// Space and hyphen become underscores. A leading digit gets an underscore in front, since no part
// of a D-Bus name may start with a digit. An empty service has no bus name.
void TestDdeml::busNames_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("busName");
    QTest::newRow("plain") << "ZIVOV" << "org.polvane.DDE.ZIVOV";
    QTest::newRow("punctuation") << "My Server-2" << "org.polvane.DDE.My_Server_2";
    QTest::newRow("leading digit") << "7up" << "org.polvane.DDE._7up";
    QTest::newRow("empty") << "" << "";
}

void TestDdeml::busNames()
{
    QFETCH(QString, service);
    QFETCH(QString, busName);
    QCOMPARE(ddeBusNameForService(service), busName);
}

// A second instance lives beside the first in the same process; ending it must give up its own
// name and leave the first one registered.
void TestDdeml::uninitializeLeavesTheBus()
{
    DWORD second = 0;
    QCOMPARE(DdeInitializeW(&second, &callback, 0, 0), DMLERR_NO_ERROR);
    QVERIFY(second != g_instance);
    HSZ name = DdeCreateStringHandleW(second, u"Second", CP_WINUNICODE);
    QVERIFY(DdeNameService(second, name, nullptr, DNS_REGISTER));
    // The same name cannot be had twice.
    QVERIFY(!DdeNameService(second, m_service, nullptr, DNS_REGISTER));
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY(bus->isServiceRegistered(QStringLiteral("org.polvane.DDE.Second")));
    QVERIFY(DdeUninitialize(second));
    QTRY_VERIFY(!bus->isServiceRegistered(QStringLiteral("org.polvane.DDE.Second")));
    // An instance can be ended once; afterwards its number is unknown.
    QVERIFY(!DdeUninitialize(second));
    QVERIFY(bus->isServiceRegistered(busName));
}

void TestDdeml::blockedPokeIsAnsweredWhenEnabled()
{
    ScriptClient client;
    QVERIFY(client.start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), busName));
    const qint64 conv = client.call({QStringLiteral("Connect"), QStringLiteral("Plant")}).value(QStringLiteral("result")).toInteger();
    // Set after the connection is made and before the poke, which is the one transaction it
    // affects.
    g_later = Later::Enable;
    g_blocked = nullptr;
    // The client's call waits while the poke is blocked; the answer is the one the
    // callback gives when it is called again.
    QCOMPARE(client.call({QStringLiteral("Poke"), conv, QStringLiteral("good"), QStringLiteral("5")}).value(QStringLiteral("result")).toInt(-1),
             int(DDE_FACK));
    QList<QByteArray> poked;
    for (const Transaction &t : std::as_const(g_seen)) {
        if (t.type == XTYP_POKE)
            poked.append(t.data);
    }
    // The same data arrives twice: in the call that was blocked and in the one repeated after
    // enabling.
    QCOMPARE(poked, (QList<QByteArray>{"5", "5"}));
    // The conversation serves the next one as usual.
    QCOMPARE(client.call({QStringLiteral("Poke"), conv, QStringLiteral("good"), QStringLiteral("6")}).value(QStringLiteral("result")).toInt(-1),
             int(DDE_FACK));

    // The conversation is still open here, so it is the unknown command that makes the call fail.
    QVERIFY(!DdeEnableCallback(g_instance, g_blocked, 0x1234));
    QVERIFY(client.finish());
    // A conversation that has ended has nothing to enable.
    QTRY_VERIFY(!DdeEnableCallback(g_instance, g_blocked, EC_ENABLEALL));
    // A null conversation addresses the whole instance, which succeeds even with no conversation
    // open.
    QVERIFY(DdeEnableCallback(g_instance, nullptr, EC_ENABLEALL));
}

void TestDdeml::endedInstanceAnswersWhatWaits()
{
    DWORD second = 0;
    QCOMPARE(DdeInitializeW(&second, &callback, 0, 0), DMLERR_NO_ERROR);
    HSZ name = DdeCreateStringHandleW(second, u"Third", CP_WINUNICODE);
    QVERIFY(DdeNameService(second, name, nullptr, DNS_REGISTER));
    // The callback must read string handles through the second instance from the first connect on;
    // otherwise the topic would be looked up in the wrong one.
    g_serving = second;
    ScriptClient client;
    QVERIFY(client.start(m_bus.clientEnvironment(), ScriptClient::ddeClient(), QStringLiteral("org.polvane.DDE.Third")));
    const qint64 conv = client.call({QStringLiteral("Connect"), QStringLiteral("Plant")}).value(QStringLiteral("result")).toInteger();
    QVERIFY(conv > 0);
    g_later = Later::End;
    g_blocked = nullptr;
    // The instance ends while the poke waits: the client is told it was not processed.
    const QJsonObject r = client.call({QStringLiteral("Poke"), conv, QStringLiteral("good"), QStringLiteral("5")});
    QCOMPARE(r.value(QStringLiteral("error")).toString(), errorPrefix + QStringLiteral("NotProcessed"));
    g_later = Later::No;
    g_serving = 0;
    // Fails because the queued action has already ended the instance.
    QVERIFY(!DdeUninitialize(second));
    QVERIFY(client.finish());
}

// Creates a QCoreApplication without a GUI: the callback needs qApp, and the D-Bus calls are
// served from its event loop.
QTEST_GUILESS_MAIN(TestDdeml)
#include "tst_ddeml.moc"
