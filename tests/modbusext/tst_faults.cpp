// The Modbus layer against faulty replies made by polvane-sim: none may pass for success,
// each gives its error number, and the link is in step again for the next request.
#include "modbuscontext.h"
#include "modbusext/modbusext.h"
#include "peerprocess.h"

#include <modbus.h>

#include <QTest>

#include <memory>

namespace {

constexpr int kSlave = 5;
// Short enough to keep the test quick, long enough for a loaded machine.
constexpr uint32_t kResponseTimeoutUs = 300000;

enum Operation { ReadRegisters, ReadCoils, WriteBit, WriteRegister, WriteBits, WriteRegisters, ReportId };

QStringList simArgs()
{
    return {QStringLiteral("--max-seconds"), QStringLiteral("60"), QStringLiteral("--slave"), QString::number(kSlave),
            QStringLiteral("--set"), QStringLiteral("hr 0 = 111 112"), QStringLiteral("--set"),
            QStringLiteral("hr 10 = 222 223")};
}

Context connected(modbus_t *raw)
{
    Context ctx(raw);
    modbusext::modbus_set_slave(ctx.get(), kSlave);
    modbusext::modbus_set_response_timeout(ctx.get(), 0, kResponseTimeoutUs);
    modbusext::modbus_set_byte_timeout(ctx.get(), 0, 100000);
    if (modbusext::modbus_connect(ctx.get()) != 0)
        ctx.reset();
    return ctx;
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void faultyReplyFails_data();
    void faultyReplyFails();
    void lateReplyIsNotTakenForTheNextRequest_data() { transports(); }
    void lateReplyIsNotTakenForTheNextRequest();
    void reportSlaveId_data();
    void reportSlaveId();
    void droppedConnectionIsALinkError();
    void silenceIsKeptBeforeEveryRequest_data();
    void silenceIsKeptBeforeEveryRequest();
    void lateReplyCostsAboutItsLateness();
    void restOfAStalledReplyCostsOneRead_data() { transports(); }
    void restOfAStalledReplyCostsOneRead();

private:
    void transports();
    // Starts the simulator on the transport with the given extra arguments and connects.
    Context startAndConnect(const QString &transport, const QStringList &args);
    // The same on a serial line of the given speed and format ("8E1"); the pty carries
    // 8N1, the simulator counts the format's bits.
    Context startLine(int baud, const QString &format, const QStringList &args);

    PtyPair m_pty;
    PeerProcess m_sim;
};

void TestFaults::transports()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("rtu") << QStringLiteral("rtu");
}

Context TestFaults::startAndConnect(const QString &transport, const QStringList &args)
{
    if (transport == QLatin1String("rtu"))
        return startLine(19200, QStringLiteral("8N1"), args);
    if (!m_sim.start(PeerProcess::simulator(), simArgs() + QStringList{QStringLiteral("--tcp"), QStringLiteral("0")} + args,
                     QStringLiteral("port="))) {
        qWarning("polvane-sim did not start: %s", qPrintable(m_sim.errorOutput()));
        return {};
    }
    return connected(modbusext::modbus_new_tcp("127.0.0.1", m_sim.tcpPort()));
}

Context TestFaults::startLine(int baud, const QString &format, const QStringList &args)
{
    m_sim.stop();
    m_pty.stop();
    if (!m_pty.start())
        return {};
    const QStringList lineArgs{QStringLiteral("--rtu"), m_pty.b(), QStringLiteral("--baud"), QString::number(baud),
                               QStringLiteral("--line-format"), format};
    if (!m_sim.start(PeerProcess::simulator(), simArgs() + lineArgs + args, QStringLiteral("ready"))) {
        qWarning("polvane-sim did not start: %s", qPrintable(m_sim.errorOutput()));
        return {};
    }
    const char parity = format.at(1).toLatin1();
    return connected(modbusext::modbus_new_rtu(m_pty.a().toLocal8Bit().constData(), baud, parity,
                                               format.at(0).digitValue(), format.at(2).digitValue()));
}

void TestFaults::faultyReplyFails_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("expectedErrno");

    QTest::newRow("tcp silence") << "tcp" << "silence@1" << ReadRegisters << int(modbusext::kTimeoutErrno);
    QTest::newRow("rtu silence") << "rtu" << "silence@1" << ReadRegisters << int(modbusext::kTimeoutErrno);
    QTest::newRow("tcp exception 6") << "tcp" << "exception:6@1" << ReadCoils << int(EMBXSBUSY);
    QTest::newRow("rtu exception 4") << "rtu" << "exception:4@1" << WriteRegister << int(EMBXSFAIL);
    QTest::newRow("rtu exception code 12") << "rtu" << "exception:12@1" << ReadRegisters << int(EMBBADEXC);
    QTest::newRow("tcp garbage") << "tcp" << "garbage@1" << ReadRegisters << int(EMBBADDATA);
    QTest::newRow("rtu garbage") << "rtu" << "garbage@1" << ReadRegisters << int(EMBBADCRC);
    QTest::newRow("tcp truncated") << "tcp" << "truncate@1" << ReadRegisters << int(EMBBADDATA);
    QTest::newRow("rtu truncated") << "rtu" << "truncate@1" << ReadRegisters << int(EMBBADDATA);
    QTest::newRow("rtu bad crc") << "rtu" << "bad-crc@1" << ReadRegisters << int(EMBBADCRC);
    QTest::newRow("tcp wrong unit") << "tcp" << "wrong-slave@1" << ReadRegisters << int(EMBBADSLAVE);
    QTest::newRow("rtu wrong slave") << "rtu" << "wrong-slave@1" << ReadRegisters << int(EMBBADSLAVE);
    // A reply with another transaction id is skipped as a stale one: no reply came in time.
    QTest::newRow("tcp wrong transaction id") << "tcp" << "wrong-tid@1" << ReadRegisters << int(modbusext::kTimeoutErrno);
    QTest::newRow("tcp protocol id 1") << "tcp" << "protocol-id@1" << ReadRegisters << int(EMBBADDATA);
    QTest::newRow("tcp wrong echo fc5") << "tcp" << "wrong-echo@1" << WriteBit << int(EMBBADDATA);
    QTest::newRow("rtu wrong echo fc6") << "rtu" << "wrong-echo@1" << WriteRegister << int(EMBBADDATA);
    QTest::newRow("tcp wrong echo fc6") << "tcp" << "wrong-echo@1" << WriteRegister << int(EMBBADDATA);
    QTest::newRow("rtu wrong echo fc15") << "rtu" << "wrong-echo@1" << WriteBits << int(EMBBADDATA);
    QTest::newRow("tcp wrong echo fc16") << "tcp" << "wrong-echo@1" << WriteRegisters << int(EMBBADDATA);
    // A reply followed by a copy of itself: the request succeeds, the copy must not be
    // taken for the next reply.
    QTest::newRow("tcp doubled reply") << "tcp" << "extra@1" << ReadRegisters << 0;
    QTest::newRow("rtu doubled reply") << "rtu" << "extra@1" << ReadRegisters << 0;
}

void TestFaults::faultyReplyFails()
{
    QFETCH(QString, transport);
    QFETCH(QString, fault);
    QFETCH(Operation, operation);
    QFETCH(int, expectedErrno);
    Context ctx = startAndConnect(transport, {QStringLiteral("--fault"), fault});
    QVERIFY(ctx);
    modbus_t *c = ctx.get();

    uint16_t regs[2] = {};
    uint8_t bits[3] = {1, 0, 1};
    const uint16_t values[2] = {7, 8};
    int rc = -1;
    errno = 0;
    switch (operation) {
    case ReadRegisters: rc = modbusext::modbus_read_registers(c, 0, 2, regs); break;
    case ReadCoils: rc = modbusext::modbus_read_bits(c, 0, 3, bits); break;
    case WriteBit: rc = modbusext::modbus_write_bit(c, 3, 1); break;
    case WriteRegister: rc = modbusext::modbus_write_register(c, 3, 0x1234); break;
    case WriteBits: rc = modbusext::modbus_write_bits(c, 3, 3, bits); break;
    case WriteRegisters: rc = modbusext::modbus_write_registers(c, 3, 2, values); break;
    case ReportId: break;
    }
    const int err = errno;
    if (expectedErrno == 0) {
        QVERIFY2(rc > 0, modbusext::modbus_strerror(err));
    } else {
        QCOMPARE(rc, -1);
        QVERIFY2(err == expectedErrno, qPrintable(QStringLiteral("errno %1 (%2)").arg(err).arg(
                                           QString::fromLocal8Bit(modbusext::modbus_strerror(err)))));
        QVERIFY(!modbusext::isLinkError(err));
    }
    // Whatever the fault left on the line, the next exchange gets its own reply.
    QCOMPARE(modbusext::modbus_read_registers(c, 10, 2, regs), 2);
    QCOMPARE(regs[0], uint16_t(222));
    QCOMPARE(regs[1], uint16_t(223));
    QCOMPARE(modbusext::modbus_read_registers(c, 0, 1, regs), 1);
    QCOMPARE(regs[0], uint16_t(111));
}

void TestFaults::lateReplyIsNotTakenForTheNextRequest()
{
    QFETCH(QString, transport);
    // The first reply comes half a response time after the client gave up on it, while
    // the next request (same function and size, other registers) is under way.
    Context ctx = startAndConnect(transport, {QStringLiteral("--fault"),
                                              QStringLiteral("delay:%1@1").arg(kResponseTimeoutUs * 3 / 2000)});
    QVERIFY(ctx);
    uint16_t regs[2] = {};
    errno = 0;
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 0, 2, regs), -1);
    QCOMPARE(errno, int(modbusext::kTimeoutErrno));

    regs[0] = regs[1] = 0;
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 2, regs), 2);
    QCOMPARE(regs[0], uint16_t(222)); // 111 would be the late reply to the first request
    QCOMPARE(regs[1], uint16_t(223));
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 0, 2, regs), 2);
    QCOMPARE(regs[0], uint16_t(111));
}

void TestFaults::reportSlaveId_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("run");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("tcp running") << "tcp" << "on" << QByteArray("\x0a\x0b\xffMeter 3", 10);
    QTest::newRow("rtu stopped") << "rtu" << "off" << QByteArray("\x0a\x0b\x00Meter 3", 10);
}

void TestFaults::reportSlaveId()
{
    QFETCH(QString, transport);
    QFETCH(QString, run);
    QFETCH(QByteArray, expected);
    Context ctx = startAndConnect(transport, {QStringLiteral("--set"), QStringLiteral("id-hex 0a0b"),
                                              QStringLiteral("--set"), QStringLiteral("id-text Meter 3"),
                                              QStringLiteral("--set"), QStringLiteral("run ") + run});
    QVERIFY(ctx);
    uint8_t id[256];
    memset(id, 0xAA, sizeof id);
    const int count = modbusext::modbus_report_slave_id(ctx.get(), 256, id);
    QCOMPARE(count, int(expected.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(id), count).toHex(' '), expected.toHex(' '));
    QCOMPARE(id[count], uint8_t(0xAA)); // nothing written past the reply's bytes

    // A caller's buffer smaller than the reply gets only what fits, and the full count.
    memset(id, 0xAA, sizeof id);
    QCOMPARE(modbusext::modbus_report_slave_id(ctx.get(), 2, id), int(expected.size()));
    QCOMPARE(id[2], uint8_t(0xAA));
}

void TestFaults::droppedConnectionIsALinkError()
{
    Context ctx = startAndConnect(QStringLiteral("tcp"), {QStringLiteral("--fault"), QStringLiteral("drop@2")});
    QVERIFY(ctx);
    uint16_t regs[1] = {};
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 0, 1, regs), 1);
    errno = 0;
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 0, 1, regs), -1);
    QVERIFY2(modbusext::isLinkError(errno), modbusext::modbus_strerror(errno));
    // The connection is closed and opened again, as a port does: it works.
    modbusext::modbus_close(ctx.get());
    QCOMPARE(modbusext::modbus_connect(ctx.get()), 0);
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 0, 1, regs), 1);
    QCOMPARE(regs[0], uint16_t(111));
}

void TestFaults::silenceIsKeptBeforeEveryRequest_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("format");
    QTest::newRow("9600 8N1") << 9600 << "8N1";
    QTest::newRow("19200 8E1") << 19200 << "8E1";
    QTest::newRow("115200 8N1") << 115200 << "8N1";
}

// A slave that keeps the line's timing and ignores every request that starts inside the
// silence after the last frame answers each of a run of reads and writes.
void TestFaults::silenceIsKeptBeforeEveryRequest()
{
    QFETCH(int, baud);
    QFETCH(QString, format);
    Context ctx = startLine(baud, format, {QStringLiteral("--line-timing"), QStringLiteral("--strict-silence")});
    QVERIFY(ctx);
    modbus_t *c = ctx.get();
    uint16_t regs[50] = {};
    // Short and long replies: a long one ends many characters after it began.
    for (int i = 0; i < 25; ++i) {
        QCOMPARE(modbusext::modbus_read_registers(c, 10, 2, regs), 2);
        QCOMPARE(regs[0], uint16_t(222));
        QCOMPARE(modbusext::modbus_read_registers(c, 0, 50, regs), 50);
        QCOMPARE(regs[10], uint16_t(222));
        QCOMPARE(modbusext::modbus_write_register(c, 3, uint16_t(i)), 1);
        QCOMPARE(modbusext::modbus_read_registers(c, 3, 1, regs), 1);
        QCOMPARE(regs[0], uint16_t(i));
    }
    // The simulator's report, all of it once it ended.
    m_sim.stop();
    const QString simErrors = m_sim.errorOutput();
    QVERIFY2(!simErrors.contains(QLatin1String("silence violation")), qPrintable(simErrors));
    QVERIFY(modbusext::lineRecord(c).silenceWaits > 0);
    const qint64 silenceNs = baud > 19200 ? 1750000 : 3500000000LL * (format == QLatin1String("8E1") ? 11 : 10) / baud;
    QVERIFY(qAbs(modbusext::frameSilenceNs(c) - silenceNs) < 1000);
}

// A few replies come 2.3 to 4 response time-outs late on a serial line that keeps its
// timing. No read takes another's reply, each late reply fails its own read (the first
// one, later than any seen before, also the next), and the layer waits for the late
// replies about as long as they are late: once a late reply is in, the line is trusted.
void TestFaults::lateReplyCostsAboutItsLateness()
{
    constexpr int timeoutMs = 150;
    const QList<int> lateness{500, 400, 350, 450};
    QStringList args{QStringLiteral("--line-timing"), QStringLiteral("--strict-silence")};
    for (int i = 0; i < lateness.size(); ++i)
        args << QStringLiteral("--fault") << QStringLiteral("late:%1@%2").arg(lateness[i]).arg(4 + 6 * i);
    Context ctx = startLine(19200, QStringLiteral("8E1"), args);
    QVERIFY(ctx);
    modbus_t *c = ctx.get();
    modbusext::modbus_set_response_timeout(c, 0, timeoutMs * 1000);
    const QList<QPair<int, int>> registers{{0, 111}, {10, 222}, {11, 223}};
    int failed = 0;
    for (int i = 0; i < 30; ++i) {
        const auto &[address, expected] = registers[i % registers.size()];
        uint16_t value = 0;
        if (modbusext::modbus_read_registers(c, address, 1, &value) != 1) {
            ++failed;
            continue;
        }
        QVERIFY2(value == expected, qPrintable(QStringLiteral("read %1: register %2 gave %3").arg(i).arg(address).arg(value)));
    }
    QVERIFY2(failed >= lateness.size() && failed <= lateness.size() + 1, qPrintable(QString::number(failed)));
    const modbusext::LineRecord record = modbusext::lineRecord(c);
    QVERIFY(record.lateFrames >= uint64_t(lateness.size()));
    // What the late replies cost beyond their own time-outs, with two time-outs to spare
    // for the first one, which comes later than the guard after a time-out at first.
    qint64 allowedMs = 2 * timeoutMs;
    for (int late : lateness)
        allowedMs += late - timeoutMs;
    const qint64 guardMs = qint64(record.guardNs / 1000000);
    QVERIFY2(guardMs <= allowedMs, qPrintable(QStringLiteral("waited %1 ms for late replies, %2 ms allowed").arg(guardMs).arg(allowedMs)));
    m_sim.stop();
    const QString simErrors = m_sim.errorOutput();
    QVERIFY2(!simErrors.contains(QLatin1String("silence violation")), qPrintable(simErrors));
}

// The second reply stops after its first half and its rest comes after the byte time-out:
// that read fails, and the next reads get their own replies.
void TestFaults::restOfAStalledReplyCostsOneRead()
{
    QFETCH(QString, transport);
    Context ctx = startAndConnect(transport, {QStringLiteral("--fault"), QStringLiteral("stall:250@2")});
    QVERIFY(ctx);
    modbus_t *c = ctx.get();
    uint16_t regs[2] = {};
    QCOMPARE(modbusext::modbus_read_registers(c, 0, 2, regs), 2);
    errno = 0;
    QCOMPARE(modbusext::modbus_read_registers(c, 0, 2, regs), -1);
    QCOMPARE(errno, int(EMBBADDATA));
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(modbusext::modbus_read_registers(c, 10, 2, regs) == 2, modbusext::modbus_strerror(errno));
        QCOMPARE(regs[0], uint16_t(222));
    }
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
