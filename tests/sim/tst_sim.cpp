// polvane-sim seen by an independent master (mbpoll), and its ending.
#include "peerprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void mbpollReadsAndWrites();
    void severalSlavesOnOneLine();
    void lineTimingPacesRepliesAndChecksTheSilence();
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

namespace {

// A raw master end of a pty: whole RTU frames out, bytes in with the time each came.
class RawLine
{
public:
    explicit RawLine(const QString &path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios tios{};
        if (m_fd >= 0 && tcgetattr(m_fd, &tios) == 0) {
            cfmakeraw(&tios);
            tcsetattr(m_fd, TCSANOW, &tios);
        }
    }
    ~RawLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(RawLine)

    bool isOpen() const { return m_fd >= 0; }

    bool send(QByteArray frame)
    {
        uint16_t crc = 0xFFFF;
        for (const char c : frame) {
            crc ^= static_cast<uint8_t>(c);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
        frame.append(static_cast<char>(crc & 0xFF));
        frame.append(static_cast<char>(crc >> 8));
        return ::write(m_fd, frame.constData(), size_t(frame.size())) == frame.size();
    }

    // Reads until `count` bytes came or the line stayed quiet for quietMs; *spanMs is the
    // time from this call to the last byte. Called right after a request is sent, it is
    // a lower bound that holds however late this process wakes for the first bytes (the
    // time from the first byte read to the last does not: a late first read takes several).
    QByteArray receive(int count, int quietMs, qint64 *spanMs)
    {
        QByteArray bytes;
        QElapsedTimer clock;
        qint64 last = -1;
        clock.start();
        while (bytes.size() < count) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, quietMs) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            last = clock.elapsed();
            bytes.append(buf, n);
        }
        *spanMs = last < 0 ? 0 : last;
        return bytes;
    }

private:
    int m_fd = -1;
};

} // namespace

// With the line's timing, a reply takes its characters' time at the line's speed, and a
// request that starts inside the silence after the last frame is reported and, strictly,
// ignored; one that keeps the silence is answered.
void TestSim::lineTimingPacesRepliesAndChecksTheSilence()
{
    PtyPair line;
    QVERIFY(line.start());
    QStringList values;
    for (int i = 0; i < 50; ++i)
        values << QString::number(i);
    // The simulator on the line at the given speed, 8E1, strict about the silence.
    PeerProcess sim;
    const auto startSim = [&](const char *baud) {
        return sim.start(PeerProcess::simulator(),
                         {QStringLiteral("--rtu"), line.b(), QStringLiteral("--baud"), QLatin1String(baud),
                          QStringLiteral("--line-format"), QStringLiteral("8E1"), QStringLiteral("--line-timing"),
                          QStringLiteral("--strict-silence"), QStringLiteral("--set"),
                          QStringLiteral("hr 0 = ") + values.join(QLatin1Char(' ')), QStringLiteral("--max-seconds"),
                          QStringLiteral("30")},
                         QStringLiteral("ready"));
    };
    QVERIFY(startSim("9600"));
    RawLine master(line.a());
    QVERIFY(master.isOpen());
    const QByteArray read50 = QByteArray::fromHex("01030000" "0032");
    QVERIFY(master.send(read50));
    qint64 spanMs = 0;
    const QByteArray reply = master.receive(105, 2000, &spanMs);
    QCOMPARE(reply.size(), 105);
    QCOMPARE(reply.left(3), QByteArray::fromHex("010364"));
    // 105 characters of 11 bits at 9600 baud after the request: 120 ms (a lower bound only).
    QVERIFY2(spanMs >= 115, qPrintable(QStringLiteral("reply took %1 ms").arg(spanMs)));

    // The silence at 300 baud is 3.5 characters of 11 bits, 128 ms: a request sent at
    // once after a reply starts inside it even when this test is slow to be scheduled.
    QVERIFY(startSim("300"));
    const QByteArray read1 = QByteArray::fromHex("010300000001");
    QVERIFY(master.send(read1));
    QCOMPARE(master.receive(7, 2000, &spanMs).left(5), QByteArray::fromHex("0103020000"));
    QVERIFY(master.send(read1));
    QVERIFY(master.receive(1, 600, &spanMs).isEmpty());
    QString report;
    QTRY_VERIFY((report += sim.errorOutput()).contains(QLatin1String("silence violation 1:")));

    // The ignored request ended well over the silence ago (the wait above): answered.
    QVERIFY(master.send(read1));
    QCOMPARE(master.receive(7, 2000, &spanMs).left(5), QByteArray::fromHex("0103020000"));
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
    QTest::newRow("share over 100 %") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--fault"), QStringLiteral("late:300%120")};
    QTest::newRow("range upside down") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--fault"), QStringLiteral("late:400-300")};
    QTest::newRow("line timing on TCP") << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--line-timing")};
    QTest::newRow("strict silence alone") << QStringList{QStringLiteral("--rtu"), QStringLiteral("/dev/null"), QStringLiteral("--strict-silence")};
    QTest::newRow("bad line format") << QStringList{QStringLiteral("--rtu"), QStringLiteral("/dev/null"), QStringLiteral("--line-timing"),
                                                    QStringLiteral("--line-format"), QStringLiteral("9X1")};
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
