// Cache updates through the OPC server to one subscribed client on a private bus:
// 10,000 tags change every 100 ms; the client counts the notifications and the delay
// from the change to its arrival.
//
//   bench_clients [seconds]     (default 5)
// Last line: "updates_per_s: N".

#include "clients/opcserver.h"
#include "config/tag.h"
#include "clients/serverregistration.h"

#include "../../tests/com/privatebus.h"
#include "../../tests/clients/clienttree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int tagCount = 10000;
constexpr int periodMs = 100;
constexpr int maxRounds = 10000;

QElapsedTimer g_clock;
// Microseconds on g_clock at which each round began, indexed by the round number that the tags
// carry as their value. The main thread stores an entry before it changes the tags, and the client
// thread reads it when the value arrives.
std::atomic<qint64> g_roundStart[maxRounds];

struct Record
{
    QString itemId;
    ushort vt = 0;
    QDBusVariant value;
    ushort quality = 0;
    qulonglong time = 0;
};

const QDBusArgument &operator>>(const QDBusArgument &arg, Record &r)
{
    arg.beginStructure();
    // The fields go in the same order as in operator<<, because D-Bus structures are read by
    // position; swapping two here without the other breaks the decoding.
    arg >> r.itemId >> r.vt >> r.value >> r.quality >> r.time;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const Record &r)
{
    arg.beginStructure();
    arg << r.itemId << r.vt << r.value << r.quality << r.time;
    arg.endStructure();
    return arg;
}

} // namespace

// Stands outside the unnamed namespace because the macro specializes a Qt template, which must
// happen at global scope.
Q_DECLARE_METATYPE(Record)

// The client: its own bus connection, in its own thread.
class Client : public QObject
{
    Q_OBJECT

public:
    // Atomic because the main thread polls it while the client thread counts.
    std::atomic<qint64> received{0};
    std::atomic<qint64> reordered{0};
    std::vector<qint64> delaysUs;   // read after the thread has ended
    QHash<QString, int> lastRound;

public slots:
    void open(const QStringList &items)
    {
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-client")));
        const QString name = comBusNameForProgId(QLatin1String(ServerRegistration::progId));
        QDBusMessage create = QDBusMessage::createMethodCall(name, QStringLiteral("/ClassObject"),
                                                             QStringLiteral("org.polvane.Com.ClassObject"), QStringLiteral("CreateInstance"));
        create << QString();
        const QDBusReply<QDBusObjectPath> path = m_bus->call(create);
        if (!path.isValid()) {
            std::fprintf(stderr, "CreateInstance failed: %s\n", qPrintable(path.error().message()));
            return;
        }
        // Connected before Subscribe is called, so that notifications sent in answer to the
        // subscription already find the slot.
        m_bus->connect(name, path.value().path(), QStringLiteral("org.polvane.OPC.Client"), QStringLiteral("DataChange"),
                       this, SLOT(onDataChange(QDBusMessage)));
        QDBusMessage subscribe = QDBusMessage::createMethodCall(name, path.value().path(), QStringLiteral("org.polvane.OPC.Client"),
                                                                QStringLiteral("Subscribe"));
        subscribe << items;
        m_bus->call(subscribe);
        // Room for 400 rounds of 10,000 tags, 40 s at the 100 ms period, so that growing the
        // vector does not disturb the delays measured in that span.
        delaysUs.reserve(4000000);
        m_ready = true;
    }
    bool ready() const { return m_ready; }

private slots:
    void onDataChange(const QDBusMessage &message)
    {
        // Taken once, before the array is unpacked: the records of one message share an arrival
        // time, and decoding them here does not add to their delay.
        const qint64 now = g_clock.nsecsElapsed() / 1000;
        const QDBusArgument arg = message.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            Record r;
            arg >> r;
            const QVariant v = r.value.variant();
            if (r.vt == 0)
                continue;   // the empty value sent on subscribing
            const int round = int(v.toDouble());
            if (round < 0 || round >= maxRounds)
                continue;
            auto it = lastRound.find(r.itemId);
            // An equal round counts as well, so a repeated notification is reported like a late
            // one; a skipped round is not. After 5, the sequence 3, 4 counts once: 3 is below 5,
            // then 4 is compared with the 3 stored below.
            if (it != lastRound.end() && it.value() >= round)
                ++reordered;
            lastRound.insert(r.itemId, round);
            delaysUs.push_back(now - g_roundStart[round].load());
            ++received;
        }
        arg.endArray();
    }

private:
    std::unique_ptr<QDBusConnection> m_bus;
    std::atomic<bool> m_ready{false};
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and so runs for 1 second.
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    // Both types are registered before the client opens its connection; Qt D-Bus needs the
    // operators above to marshal them.
    qDBusRegisterMetaType<Record>();
    qDBusRegisterMetaType<QList<Record>>();

    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "no private bus\n");
        return 1;
    }
    bus.makeSessionBus();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    Server root;
    QList<Tag *> tags;
    QStringList items;
    for (int i = 0; i < tagCount; ++i) {
        // The index is split into 10 ports of 10 devices with 100 tags each, so no two paths are
        // equal: 1234 becomes Port1, Dev2, Tag34.
        Tag *t = addTag(&root, QStringLiteral("Port%1").arg(i / 1000), QStringLiteral("Dev%1").arg(i / 100 % 10),
                        QStringLiteral("Tag%1").arg(i % 100), Tag::ServerFloat32, Tag::ReadOnly);
        t->setState(ServerItem::StateOk, QStringLiteral("No error"));
        tags.append(t);
        items.append(t->path());
    }
    auto *server = new OPCServer(tags);

    QThread clientThread;
    clientThread.setObjectName(QStringLiteral("bench-client"));
    Client client;
    client.moveToThread(&clientThread);
    clientThread.start();
    // Runs open() in the client's thread and holds the main thread until it returns, so ready()
    // below gives the final answer. With the client still in this thread, the blocking call would
    // deadlock.
    QMetaObject::invokeMethod(&client, [&client, items] { client.open(items); }, Qt::BlockingQueuedConnection);
    if (!client.ready())
        return 1;

    g_clock.start();
    int round = 0;
    // 5 seconds give 50 rounds, hence 500,000 expected changes.
    const int rounds = seconds * 1000 / periodMs;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        // Stored before the first tag changes, so the client finds it for the first arrival. Tags
        // late in the loop are measured from here too, so their delay includes the setValue calls
        // before theirs.
        g_roundStart[round] = g_clock.nsecsElapsed() / 1000;
        const QVariant value = QVariant(double(round));
        for (Tag *t : std::as_const(tags))
            t->setValue(value);
        if (++round == rounds)
            ticker.stop();
    });
    ticker.start(periodMs);
    const qint64 expected = qint64(rounds) * tagCount;
    QElapsedTimer wall;
    wall.start();
    // Run until every change arrived, or a generous grace after the last round.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        // If some changes never arrive, the time limit ends the run: 15 s after the start for a 5
        // s run.
        if (client.received.load() >= expected || wall.elapsed() > qint64(seconds) * 1000 + 10000)
            app.quit();
    });
    watch.start(20);
    app.exec();
    const double elapsedS = double(g_clock.nsecsElapsed()) / 1e9;

    clientThread.quit();
    // Once the thread has ended nothing appends to delaysUs any more, so it can be copied without
    // a lock.
    clientThread.wait();
    std::vector<qint64> d = client.delaysUs;
    std::sort(d.begin(), d.end());
    double mean = 0;
    for (qint64 x : d)
        mean += double(x);
    mean = d.empty() ? 0 : mean / double(d.size());
    // With 500,000 sorted delays this is the element at index 495,000.
    const qint64 p99 = d.empty() ? 0 : d[std::min(d.size() - 1, size_t(double(d.size()) * 0.99))];
    // The rate the client kept up with: the changes it was sent over the time they were made.
    const double window = double(rounds) * periodMs / 1000.0;
    // Arrivals during the grace time count as well, while the divisor stays the nominal duration:
    // 500,000 received over 5.0 s give 100,000.
    const qint64 perSecond = qint64(double(client.received.load()) / window);

    std::printf("tags: %d, period: %d ms, rounds: %d, changes: %lld, received: %lld, reordered: %lld, run: %.2f s\n",
                tagCount, periodMs, rounds, static_cast<long long>(expected), static_cast<long long>(client.received.load()),
                static_cast<long long>(client.reordered.load()), elapsedS);
    std::printf("cache updates per second: %lld\n", static_cast<long long>(perSecond));
    std::printf("delay valueChanged to client: mean %.1f ms, p99 %.1f ms\n", mean / 1000.0, double(p99) / 1000.0);
    std::printf("updates_per_s: %lld\n", static_cast<long long>(perSecond));
    delete server;
    CoUninitialize();
    // Exit code 2 reports repeated or late rounds; missing changes show only in the printed
    // figures.
    return client.reordered.load() == 0 ? 0 : 2;
}

#include "bench_clients.moc"
