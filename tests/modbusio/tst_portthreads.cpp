// A port is used by its worker thread while the user-interface thread shows it: the
// connection, the link state and the counters the worker writes are read from another
// thread at the same time. Meant for the ThreadSanitizer tree, where a field that is
// neither atomic nor guarded shows up as a race.
#include "modbusiofixture.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace modbusio;

class TestPortThreads : public QObject
{
    Q_OBJECT

private slots:
    void workerUsesThePortWhileTheInterfaceReadsIt();
};

void TestPortThreads::workerUsesThePortWhileTheInterfaceReadsIt()
{
    Slave slave;
    QVERIFY2(slave.startSim(true, {QStringLiteral("--set"), QStringLiteral("hr 0 = 41")}), qPrintable(slave.errorOutput()));
    Tree tree;
    tree.useTcp(slave.tcpPort());
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("0"));

    // The worker opens the port on demand, reads, and drops the connection as a link
    // failure would, again and again.
    std::atomic<bool> done{false};
    std::atomic<int> good{0};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 0; i < 40; ++i) {
            if (tag->read() == QVariant(41))
                ++good;
            tree.port->noteExchangeError(ECONNRESET);
            tree.port->ensureOpen();
        }
        done = true;
    }));
    worker->start();
    while (!done) {
        (void)tree.port->isOpen();
        (void)tree.port->connection();
        (void)tree.port->lateReplies();
        (void)tree.port->stateInfo();
        (void)tree.port->responseTimeout(); // as saving the configuration does
        (void)tree.port->save();
        QThread::yieldCurrentThread();
    }
    QVERIFY(worker->wait(60000));
    QCOMPARE(good.load(), 40);
}

QTEST_GUILESS_MAIN(TestPortThreads)
#include "tst_portthreads.moc"
