// polvane-sim seen by an independent master (mbpoll), and its ending.
#include "peerprocess.h"

#include <QProcess>
#include <QTest>

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void mbpollReadsAndWrites();
    void severalSlavesOnOneLine();
    void endsOnSigterm();
    void endsAfterMaximumRunTime();
    void refusesBadArguments_data();
    void refusesBadArguments();
};

namespace {

// Runs mbpoll once against the simulator and returns its output.
QString mbpoll(int port, const QStringList &args, const QStringList &values = {})
{
    QProcess p;
    p.start(QStringLiteral("mbpoll"), QStringList{QStringLiteral("-m"), QStringLiteral("tcp"),
                                                  QStringLiteral("-p"), QString::number(port),
                                                  QStringLiteral("-a"), QStringLiteral("1"),
                                                  QStringLiteral("-1")} + args + QStringList{QStringLiteral("127.0.0.1")} + values);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QStringLiteral("mbpoll failed: ") + QString::fromLocal8Bit(p.readAll());
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

} // namespace

void TestSim::mbpollReadsAndWrites()
{
    PeerProcess sim;
    QVERIFY(sim.start(PeerProcess::simulator(),
                      {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"), QStringLiteral("30"),
                       QStringLiteral("--set"), QStringLiteral("hr 4 = 0x1234, 7")},
                      QStringLiteral("port=")));
    // mbpoll counts references from 1.
    QString out = mbpoll(sim.tcpPort(), {QStringLiteral("-r"), QStringLiteral("5"), QStringLiteral("-c"), QStringLiteral("2")});
    QVERIFY2(out.contains(QLatin1String("[5]: \t4660")) && out.contains(QLatin1String("[6]: \t7")), qPrintable(out));

    out = mbpoll(sim.tcpPort(), {QStringLiteral("-r"), QStringLiteral("9")}, {QStringLiteral("321")});
    QVERIFY2(!out.startsWith(QLatin1String("mbpoll failed")), qPrintable(out));
    out = mbpoll(sim.tcpPort(), {QStringLiteral("-r"), QStringLiteral("9")});
    QVERIFY2(out.contains(QLatin1String("[9]: \t321")), qPrintable(out));

    out = mbpoll(sim.tcpPort(), {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("3")},
                 {QStringLiteral("1")});
    QVERIFY2(!out.startsWith(QLatin1String("mbpoll failed")), qPrintable(out));
    out = mbpoll(sim.tcpPort(), {QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("2"),
                                 QStringLiteral("-c"), QStringLiteral("3")});
    QVERIFY2(out.contains(QLatin1String("[2]: \t0")) && out.contains(QLatin1String("[3]: \t1"))
                 && out.contains(QLatin1String("[4]: \t0")), qPrintable(out));
}

// One simulator serves several addresses of a serial line, each with its own device; an
// address nobody has stays silent.
void TestSim::severalSlavesOnOneLine()
{
    PtyPair line;
    QVERIFY(line.start());
    PeerProcess sim;
    QVERIFY(sim.start(PeerProcess::simulator(),
                      {QStringLiteral("--rtu"), line.b(), QStringLiteral("--slave"), QStringLiteral("1"),
                       QStringLiteral("--set"), QStringLiteral("ir 0 = 11"), QStringLiteral("--unit"),
                       QStringLiteral("2=vtc-48"), QStringLiteral("--max-seconds"), QStringLiteral("30")},
                      QStringLiteral("ready")));
    auto read = [&](int slave) {
        QProcess p;
        p.start(QStringLiteral("mbpoll"),
                {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-b"), QStringLiteral("19200"),
                 QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-a"), QString::number(slave),
                 QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-r"), QStringLiteral("1"),
                 QStringLiteral("-o"), QStringLiteral("0.5"), QStringLiteral("-1"), line.a()});
        p.waitForFinished(10000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    QString out = read(1);
    QVERIFY2(out.contains(QLatin1String("[1]: \t11")), qPrintable(out));
    out = read(2);
    QVERIFY2(out.contains(QLatin1String("[1]: \t235")), qPrintable(out)); // the temperature controller's value
    out = read(3);
    QVERIFY2(!out.contains(QLatin1String("[1]:")), qPrintable(out));
}

void TestSim::endsOnSigterm()
{
    QProcess sim;
    sim.start(PeerProcess::simulator(), {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"), QStringLiteral("30")});
    QVERIFY(sim.waitForReadyRead(10000));
    QVERIFY(sim.readLine().startsWith("port="));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSim::endsAfterMaximumRunTime()
{
    QProcess sim;
    sim.start(PeerProcess::simulator(), {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--max-seconds"), QStringLiteral("0.3")});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSim::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no transport") << QStringList{};
    QTest::newRow("unknown fault") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--fault"), QStringLiteral("melt")};
    QTest::newRow("delay without time") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--fault"), QStringLiteral("delay")};
    QTest::newRow("value too big") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--set"), QStringLiteral("hr 0 = 70000")};
    QTest::newRow("unknown table") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--set"), QStringLiteral("xx 0 = 1")};
}

void TestSim::refusesBadArguments()
{
    QFETCH(QStringList, args);
    QProcess sim;
    sim.start(PeerProcess::simulator(), args + QStringList{QStringLiteral("--max-seconds"), QStringLiteral("5")});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
