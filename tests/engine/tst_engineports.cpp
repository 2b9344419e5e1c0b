// The engine opens and stops many ports together: one unreachable device costs one
// time-out for the whole start, and one slave that never answers costs one time-out
// for the whole stop, however many ports there are.

#include "descriptorlimit.h"
#include "enginetestutil.h"

#include "config/port.h"
#include "config/server.h"
#include "engine/engine.h"
#include "engine/portthread.h"
#include "engine/worker.h"
#include "modbus/portlink.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace enginetest;

namespace {

constexpr int PortCount = 16;
constexpr int TimeoutMs = 1000;
// Far below the sixteen time-outs of one port after the other, far above one.
constexpr int Bound = 6 * TimeoutMs;

// A loopback listener that never accepts, with its queue of pending connections
// filled: a further connect gets no answer and runs into its time-out.
class FullListener
{
public:
    FullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            m_fillers.push_back(fd);
        }
    }
    ~FullListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(FullListener)

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

QVariantList manyPorts(int portNumber)
{
    QVariantList ports;
    for (int i = 0; i < PortCount; ++i)
        ports.append(tcpPort(QStringLiteral("p%1").arg(i), portNumber,
                             {device(QStringLiteral("D"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 10),
                                                           tag(QStringLiteral("b"), 1, QStringLiteral("ReadOnly"), 10)})},
                             true, TimeoutMs));
    return ports;
}

void closePorts(Server *root)
{
    for (Port *port : root->ports())
        PortLink::of(port).close();
}

// The descriptors this process holds now.
long openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    long open = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++open;
    }
    ::closedir(dir);
    return open - 1; // the directory's own
}

} // namespace

class TestEnginePorts : public QObject
{
    Q_OBJECT

private slots:
    void unreachablePortsOpenTogether();
    void silentPortsStopTogether();
    void releaseBeforeTheTreeGoes();
    void portsBeyondTheOpenFilesLimitWait();
};

void TestEnginePorts::unreachablePortsOpenTogether()
{
    FullListener listener;
    QVERIFY(listener.port() > 0);
    Server root;
    QVERIFY(load(&root, manyPorts(listener.port())));
    LineLog log(DebugQt::LevelErr);
    Engine engine;

    QElapsedTimer clock;
    clock.start();
    engine.start(&root, Engine::Options());
    const qint64 elapsed = clock.elapsed();

    // Every port failed its open, each one its own time-out, and still each got its thread.
    QCOMPARE(log.count(QStringLiteral("^fail open port 'p\\d+', .+")), PortCount);
    QCOMPARE(engine.portThreads().size(), PortCount);
    // The reports come in the order of the configuration, whatever order the opens ended in.
    const QStringList failed = log.matching(QStringLiteral("^fail open port"));
    for (int i = 0; i < PortCount; ++i)
        QVERIFY2(failed.at(i).startsWith(QStringLiteral("fail open port 'p%1',").arg(i)), qPrintable(failed.at(i)));
    QVERIFY2(elapsed < Bound, qPrintable(QStringLiteral("start took %1 ms").arg(elapsed)));
    QVERIFY2(elapsed >= TimeoutMs / 2, qPrintable(QStringLiteral("start took %1 ms: no time-out met").arg(elapsed)));

    engine.stop();
    QTRY_VERIFY_WITH_TIMEOUT(engine.findChildren<PortThread *>().isEmpty(), 30000);
    closePorts(&root);
}

void TestEnginePorts::silentPortsStopTogether()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--fault"), QStringLiteral("silence")}),
             qPrintable(slave.errorOutput()));
    Server root;
    QVERIFY(load(&root, manyPorts(slave.tcpPort())));
    LineLog log;
    Engine engine;
    engine.start(&root, Engine::Options());
    QCOMPARE(engine.portThreads().size(), PortCount);
    QList<QPointer<PortThread>> threads;
    for (PortThread *thread : engine.portThreads())
        threads.append(thread);
    // Every worker is inside an exchange that only its time-out ends, with more queued.
    QTRY_COMPARE_WITH_TIMEOUT(log.processed().size(), PortCount, 10000);
    for (const QPointer<PortThread> &thread : threads)
        QTRY_VERIFY(thread->worker()->queueLength() > 0);

    QElapsedTimer clock;
    clock.start();
    engine.stop();
    // The stop does not wait on the devices: the workers are all still in their exchanges.
    int busy = 0;
    for (const QPointer<PortThread> &thread : threads) {
        QVERIFY(thread);
        QVERIFY(thread->isFinished());
        busy += thread->worker()->isRunning() ? 1 : 0;
    }
    QVERIFY(busy > 0);
    // They end together, each after its one exchange, and their threads go with them.
    QTRY_VERIFY_WITH_TIMEOUT(engine.findChildren<PortThread *>().isEmpty(), 30000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < Bound, qPrintable(QStringLiteral("stop took %1 ms").arg(elapsed)));
    // Nothing queued was executed after the stop.
    QCOMPARE(log.processed().size(), PortCount);
    closePorts(&root);
}

void TestEnginePorts::releaseBeforeTheTreeGoes()
{
    // Right after a stop a worker may still be inside an exchange on one of its tags;
    // whoever takes items out of the tree first lets the stopped run end.
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--fault"), QStringLiteral("silence")}),
             qPrintable(slave.errorOutput()));
    auto root = std::make_unique<Server>();
    QVERIFY(load(root.get(), manyPorts(slave.tcpPort())));
    LineLog log;
    Engine engine;
    engine.start(root.get(), Engine::Options());
    QTRY_COMPARE_WITH_TIMEOUT(log.processed().size(), PortCount, 10000);
    engine.stop();
    QVERIFY(engine.hasStoppedThreads());
    QElapsedTimer clock;
    clock.start();
    engine.releaseStopped();
    QVERIFY2(clock.elapsed() < Bound, qPrintable(QStringLiteral("release took %1 ms").arg(clock.elapsed())));
    QVERIFY(!engine.hasStoppedThreads());
    QVERIFY(engine.findChildren<PortThread *>().isEmpty());
    // Nothing of the run refers to the tree any more (the sanitizer build checks it).
    closePorts(root.get());
    root.reset();
}

void TestEnginePorts::portsBeyondTheOpenFilesLimitWait()
{
    // Far more ports than the lowered limit of open files has room for: each polling
    // port holds its connection and a descriptor for each of its two threads' event
    // loops, and a thread that finds none ends the whole program.
    constexpr int Ports = 60;
    QStringList registers;
    for (int i = 0; i < Ports; ++i)
        registers.append(QString::number(100 + i));
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {QStringLiteral("--set"), QStringLiteral("hr 0 = ") + registers.join(QLatin1Char(' '))}),
             qPrintable(slave.errorOutput()));
    QVariantList config;
    for (int i = 0; i < Ports; ++i)
        config.append(tcpPort(QStringLiteral("p%1").arg(i), slave.tcpPort(),
                              {device(QStringLiteral("D"), {tag(QStringLiteral("a"), i, QStringLiteral("ReadOnly"), 20)})}));
    Server root;
    QVERIFY(load(&root, config));
    const QList<Port *> ports = root.ports();
    DescriptorLimit limit;
    LineLog log(DebugQt::LevelErr);
    std::vector<std::unique_ptr<ValueLog>> values;
    for (Port *port : ports)
        values.push_back(std::make_unique<ValueLog>(port->activeTags().constFirst()));
    Engine engine;
    QVERIFY(limit.set(rlim_t(openDescriptors() + 2 * Ports)));
    engine.start(&root, Engine::Options());

    // The first ports poll; those beyond the limit are not started and say what to do.
    const qsizetype started = engine.portThreads().size();
    QVERIFY2(started > 0 && started < Ports, qPrintable(QString::number(started)));
    for (qsizetype i = 0; i < Ports; ++i) {
        Port *port = ports.at(i);
        Tag *tag = port->activeTags().constFirst();
        if (i < started) {
            QTRY_VERIFY2_WITH_TIMEOUT(values.at(size_t(i))->count() > 0, qPrintable(port->name()), 10000);
            QCOMPARE(values.at(size_t(i))->last(), QVariant(100 + int(i)));
        } else {
            QCOMPARE(port->state(), int(ServerItem::StateConfigError));
            QVERIFY2(port->stateText().contains(QStringLiteral("raise it")), qPrintable(port->stateText()));
            QCOMPARE(tag->state(), int(ServerItem::StateConfigError));
            QCOMPARE(tag->stateText(), port->stateText());
            QVERIFY(!port->isOpen());
        }
    }
    QCOMPARE(log.count(QStringLiteral("^port 'p\\d+' not started")), Ports - started);

    engine.stop();
    QTRY_VERIFY_WITH_TIMEOUT(engine.findChildren<PortThread *>().isEmpty(), 30000);
    closePorts(&root);
}

QTEST_GUILESS_MAIN(TestEnginePorts)
#include "tst_engineports.moc"
