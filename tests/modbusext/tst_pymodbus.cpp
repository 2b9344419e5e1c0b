// The Modbus layer against an independent slave (pymodbus) over TCP on loopback and over
// RTU on a socat pty pair.
#include "modbuscontext.h"
#include "modbusext/modbusext.h"
#include "peerprocess.h"

#include <modbus.h>

#include <QTest>

#include <memory>
#include <vector>

namespace {

// Unit number shared by both ends: startRtuSlave() hands it to the slave, connect() sets it on the
// context, and the tests put it into the frames they expect. The TCP slave is started without it.
constexpr int kUnit = 7;

// Start values for both slaves, in decimal as address=values. The read tests compare against them
// in hex: 4660, 22136 and 39612 at address 10 are 0x1234, 0x5678 and 0x9abc. A change here must be
// followed in the expected frames and values below.
QStringList tableArgs()
{
    return {QStringLiteral("--hr"), QStringLiteral("10=4660,22136,39612"),
            QStringLiteral("--ir"), QStringLiteral("20=1,65535,32768"),
            QStringLiteral("--co"), QStringLiteral("30=1,0,1,1,0,0,0,0,1"),
            QStringLiteral("--di"), QStringLiteral("40=0,1,1"),
            QStringLiteral("--max-seconds"), QStringLiteral("120")};
}

// Frames seen by the hooks, shared by all contexts of the test (one thread).
std::vector<QByteArray> g_txFrames;
// Both lists outlive a single test row, so a test must clear them before it counts frames.
std::vector<QByteArray> g_rxFrames;

// Copies the bytes, so the list does not depend on the library's buffer after the hook returns.
void onTx(modbus_t *, const uint8_t *frame, int length)
{
    g_txFrames.emplace_back(reinterpret_cast<const char *>(frame), length);
}

void onRx(modbus_t *, const uint8_t *frame, int length)
{
    g_rxFrames.emplace_back(reinterpret_cast<const char *>(frame), length);
}

// Deep copy of a message kept by the context, so that it can be compared after the context has
// moved on.
QByteArray record(const modbus_msg_t &msg)
{
    return QByteArray(reinterpret_cast<const char *>(msg.data), static_cast<int>(msg.length));
}

// Takes the frame by value and appends the CRC low byte first, the order RTU uses on the line. The
// CRC is computed before the first append, so it covers the unit and PDU only.
QByteArray withCrc(QByteArray frame)
{
    const uint16_t crc = modbusext::rtuCrc(reinterpret_cast<const uint8_t *>(frame.constData()),
                                           static_cast<int>(frame.size()));
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

} // namespace

class TestPymodbus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls the matching _data slot first and then runs the test once per row, so each of
    // these tests runs over TCP and again over RTU.
    void reads_data() { transports(); }
    void reads();
    void writesReadBack_data() { transports(); }
    void writesReadBack();
    void hooksSeeFramesOnTheLine_data() { transports(); }
    void hooksSeeFramesOnTheLine();
    void rawRequest_data() { transports(); }
    void rawRequest();
    void exceptionReplyGivesLibmodbusError_data() { transports(); }
    void exceptionReplyGivesLibmodbusError();
    // These two stop a slave that the other tests share. Qt Test runs slots in the order of
    // declaration, so they come last, and each brings its slave back before it ends.
    void tcpLinkErrorAndReconnect();
    void rtuLinkErrorWhenLineGoes();

private:
    // Kept out of the slots section, since Qt Test would run a private slot as a test of its own.
    void transports();
    // Hides QObject::connect inside this class; a signal connection made here would need the
    // qualified name.
    Context connect(const QString &transport);
    bool startTcpSlave(int port);
    bool startRtuSlave();

    PeerProcess m_tcpSlave;
    PeerProcess m_rtuSlave;
    PtyPair m_pty;
    // Chosen once in initTestCase() and reused for the restart, so connect() stays valid for the
    // whole run.
    int m_tcpPort = -1;
};

void TestPymodbus::transports()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("rtu") << QStringLiteral("rtu");
}

bool TestPymodbus::startTcpSlave(int port)
{
    return m_tcpSlave.start(PeerProcess::python(),
                            QStringList{PeerProcess::pymodbusSlave(), QStringLiteral("--tcp"),
                                        QString::number(port)} + tableArgs(),
                            QStringLiteral("port="));
}

// Needs a running m_pty, because the path of its b() end is read here. The client opens the a()
// end in connect().
bool TestPymodbus::startRtuSlave()
{
    return m_rtuSlave.start(PeerProcess::python(),
                            QStringList{PeerProcess::pymodbusSlave(), QStringLiteral("--rtu"), m_pty.b(),
                                        QStringLiteral("--unit"), QString::number(kUnit)} + tableArgs(),
                            QStringLiteral("ready"));
}

// The order matters: the TCP port is known only once that slave runs, and the RTU slave needs the
// pty. Port 0 leaves the choice of a free port to the system, which avoids clashes with other
// programs.
void TestPymodbus::initTestCase()
{
    QVERIFY2(startTcpSlave(0), qPrintable(m_tcpSlave.errorOutput()));
    m_tcpPort = m_tcpSlave.tcpPort();
    QVERIFY(m_tcpPort > 0);
    QVERIFY(m_pty.start());
    QVERIFY2(startRtuSlave(), qPrintable(m_rtuSlave.errorOutput()));
}

// The RTU slave goes before the pty it has open.
void TestPymodbus::cleanupTestCase()
{
    m_tcpSlave.stop();
    m_rtuSlave.stop();
    m_pty.stop();
}

// Gives an open context, or an empty one when creating or connecting fails. The QVERIFY macros
// return without a value and so cannot be used in here; each caller checks the result with
// QVERIFY(ctx) instead.
Context TestPymodbus::connect(const QString &transport)
{
    // The temporary from toLocal8Bit() lives until the end of the full expression, so the path is
    // valid during the modbus_new_rtu call.
    Context ctx(transport == QLatin1String("tcp")
                    ? modbusext::modbus_new_tcp("127.0.0.1", m_tcpPort)
                    : modbusext::modbus_new_rtu(m_pty.a().toLocal8Bit().constData(), 19200, 'N', 8, 1));
    if (!ctx)
        return ctx;
    modbusext::modbus_set_slave(ctx.get(), kUnit);
    // Two seconds and no microseconds; hooksSeeFramesOnTheLine() relies on this limit when it
    // checks the response times.
    modbusext::modbus_set_response_timeout(ctx.get(), 2, 0);
    if (modbusext::modbus_connect(ctx.get()) != 0)
        ctx.reset();
    return ctx;
}

void TestPymodbus::reads()
{
    QFETCH(QString, transport);
    Context ctx = connect(transport);
    QVERIFY(ctx);

    uint16_t regs[3] = {};
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 3, regs), 3);
    QCOMPARE(regs[0], uint16_t(0x1234));
    QCOMPARE(regs[1], uint16_t(0x5678));
    QCOMPARE(regs[2], uint16_t(0x9abc));

    QCOMPARE(modbusext::modbus_read_input_registers(ctx.get(), 20, 3, regs), 3);
    // 65535 and 32768 have the top bit set and would show a sign error in the conversion.
    QCOMPARE(regs[0], uint16_t(1));
    QCOMPARE(regs[1], uint16_t(65535));
    QCOMPARE(regs[2], uint16_t(32768));

    // Nine coils span two bytes of the reply.
    uint8_t bits[9] = {};
    // Coils are packed from the lowest bit up: 1,0,1,1,0,0,0,0 travels as 0x0d and the ninth coil
    // as 0x01 in the second byte.
    QCOMPARE(modbusext::modbus_read_bits(ctx.get(), 30, 9, bits), 9);
    const uint8_t coils[9] = {1, 0, 1, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        QCOMPARE(bits[i], coils[i]);

    // The array still holds 1,0,1 from the coils, so a call that left it untouched would fail on
    // the first value.
    QCOMPARE(modbusext::modbus_read_input_bits(ctx.get(), 40, 3, bits), 3);
    QCOMPARE(bits[0], uint8_t(0));
    QCOMPARE(bits[1], uint8_t(1));
    QCOMPARE(bits[2], uint8_t(1));
}

// The slaves keep what is written, and other tests use them too. The addresses from 100 and 200 up
// therefore stay clear of the start values at 10 to 42.
void TestPymodbus::writesReadBack()
{
    QFETCH(QString, transport);
    Context ctx = connect(transport);
    QVERIFY(ctx);
    uint16_t regs[3] = {};
    uint8_t bits[10] = {};

    QCOMPARE(modbusext::modbus_write_register(ctx.get(), 100, 0xbeef), 1);
    const uint16_t values[3] = {1, 0x8001, 0xffff};
    QCOMPARE(modbusext::modbus_write_registers(ctx.get(), 101, 3, values), 3);
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 100, 1, regs), 1);
    QCOMPARE(regs[0], uint16_t(0xbeef));
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 101, 3, regs), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(regs[i], values[i]);

    QCOMPARE(modbusext::modbus_write_bit(ctx.get(), 200, 1), 1);
    QCOMPARE(modbusext::modbus_read_bits(ctx.get(), 200, 1, bits), 1);
    QCOMPARE(bits[0], uint8_t(1));
    // Ten coils need two bytes: the first eight pack to 0x8b, the last two to 0x02.
    const uint8_t pattern[10] = {1, 1, 0, 1, 0, 0, 0, 1, 0, 1};
    QCOMPARE(modbusext::modbus_write_bits(ctx.get(), 201, 10, pattern), 10);
    QCOMPARE(modbusext::modbus_read_bits(ctx.get(), 201, 10, bits), 10);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(bits[i], pattern[i]);
}

void TestPymodbus::hooksSeeFramesOnTheLine()
{
    QFETCH(QString, transport);
    Context ctx = connect(transport);
    QVERIFY(ctx);
    modbus_set_tx_dbg_handler(ctx.get(), onTx);
    modbus_set_rx_dbg_handler(ctx.get(), onRx);
    modbus_set_dbg_context(ctx.get(), "port/dev/tag");
    QCOMPARE(QByteArray(modbus_get_dbg_context(ctx.get())), QByteArray("port/dev/tag"));
    // Drops the frames of the previous row, which would otherwise be counted in this one.
    g_txFrames.clear();
    g_rxFrames.clear();

    uint16_t regs[2] = {};
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 2, regs), 2);

    // Function 3, address 10, quantity 2. The reply holds the function, a byte count of 4 and the
    // two registers.
    const QByteArray pdu = QByteArray::fromHex("03000a0002");
    const QByteArray replyPdu = QByteArray::fromHex("03041234" "5678");
    QByteArray expectedTx, expectedRx;
    if (transport == QLatin1String("rtu")) {
        expectedTx = withCrc(char(kUnit) + pdu);
        expectedRx = withCrc(char(kUnit) + replyPdu);
    } else {
        // The first request of a connection carries transaction id 1.
        expectedTx = QByteArray::fromHex("000100000006") + char(kUnit) + pdu;
        // The length field counts the unit and the PDU: 1 + 6 = 7 here, 1 + 5 = 6 for the request.
        // The id is 1 only as long as connect() sends no request itself.
        expectedRx = QByteArray::fromHex("000100000007") + char(kUnit) + replyPdu;
    }
    // One hook call per whole frame is required; a reply handed over in pieces would fail here. A
    // mismatch leaves the function, so the indexing below never meets an empty list.
    QCOMPARE(g_txFrames.size(), size_t(1));
    QCOMPARE(g_rxFrames.size(), size_t(1));
    QCOMPARE(g_txFrames[0].toHex(' '), expectedTx.toHex(' '));
    QCOMPARE(g_rxFrames[0].toHex(' '), expectedRx.toHex(' '));
    QCOMPARE(record(modbus_get_tx_msg(ctx.get())), expectedTx);
    QCOMPARE(record(modbus_get_rx_msg(ctx.get())), expectedRx);

    // The seconds start at 99 so that a getter that writes nothing breaks the two second limit
    // below.
    uint32_t sec1 = 99, usec1 = 0, sec2 = 99, usec2 = 0;
    modbus_get_response_time1(ctx.get(), &sec1, &usec1);
    modbus_get_response_time2(ctx.get(), &sec2, &usec2);
    // Widened before the multiplication, since microseconds overflow 32 bits after about 4294
    // seconds.
    const quint64 t1 = quint64(sec1) * 1000000 + usec1;
    const quint64 t2 = quint64(sec2) * 1000000 + usec2;
    QVERIFY(t1 > 0);
    QVERIFY(t1 <= t2);
    QVERIFY(t2 < 2000000); // within the response time-out

    modbus_clear_txrx_bufs(ctx.get());
    QCOMPARE(modbus_get_tx_msg(ctx.get()).length, 0u);
    QCOMPARE(modbus_get_rx_msg(ctx.get()).length, 0u);
}

void TestPymodbus::rawRequest()
{
    QFETCH(QString, transport);
    Context ctx = connect(transport);
    QVERIFY(ctx);
    // Only unit and PDU are given: function 4, address 20, quantity 2. The layer adds the rest,
    // which makes 6 + 2 CRC bytes = 8 on RTU and a 6 byte header + 6 = 12 on TCP.
    const uint8_t raw[] = {kUnit, 0x04, 0x00, 20, 0x00, 0x02};
    const int sent = modbusext::modbus_send_raw_request(ctx.get(), raw, sizeof raw);
    QCOMPARE(sent, transport == QLatin1String("rtu") ? 8 : 12);
    // Zeroed because QByteArray treats a negative length as a zero-terminated string; the
    // comparison below then still ends inside the buffer.
    uint8_t reply[1024] = {};
    const int length = modbusext::modbus_receive_confirmation(ctx.get(), reply);
    const QByteArray expected = transport == QLatin1String("rtu")
                                    ? withCrc(char(kUnit) + QByteArray::fromHex("04040001ffff"))
                                    : QByteArray::fromHex("000100000007") + char(kUnit) + QByteArray::fromHex("04040001ffff");
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply), length).toHex(' '), expected.toHex(' '));

    // The typed requests that follow a raw one stay in step.
    uint16_t regs[1] = {};
    // Address 11 holds a value that does not occur in the raw reply, so a late or repeated answer
    // cannot pass for this one.
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 11, 1, regs), 1);
    QCOMPARE(regs[0], uint16_t(0x5678));
}

void TestPymodbus::exceptionReplyGivesLibmodbusError()
{
    QFETCH(QString, transport);
    Context ctx = connect(transport);
    QVERIFY(ctx);
    uint16_t regs[4] = {};
    // Cleared so that the code checked below comes from this request and not from an earlier call.
    errno = 0;
    // The slave's tables end at address 999.
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 998, 4, regs), -1);
    QCOMPARE(errno, EMBXILADD);
    QCOMPARE(QByteArray(modbusext::modbus_strerror(errno)), QByteArray("Illegal data address"));
    // The slave did answer, so a refused request must not count as a lost link, or callers would
    // reconnect for nothing.
    QVERIFY(!modbusext::isLinkError(errno));
    // The exception reply is shown as received.
    const QByteArray rx = record(modbus_get_rx_msg(ctx.get()));
    // 0x83 is function 3 with the top bit set, 02 the exception code. On RTU they are followed by
    // two CRC bytes, hence the last four bytes cut to two; on TCP they end the frame.
    QCOMPARE(rx.right(transport == QLatin1String("rtu") ? 4 : 2).left(2).toHex(), QByteArray("8302"));
    // ... and the link goes on working.
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 1, regs), 1);
}

void TestPymodbus::tcpLinkErrorAndReconnect()
{
    Context ctx = connect(QStringLiteral("tcp"));
    QVERIFY(ctx);
    uint16_t regs[1] = {};
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 1, regs), 1);

    // The context stays open while its peer goes away; the read above has shown that the link
    // worked until now.
    m_tcpSlave.stop();
    errno = 0;
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 1, regs), -1);
    QVERIFY2(modbusext::isLinkError(errno), modbusext::modbus_strerror(errno));
    // A closed connection has to be told apart from a slave that is merely silent.
    QVERIFY(errno != modbusext::kTimeoutErrno);
    ctx.reset();

    // A fresh connection while the slave is away is refused, one after it is back works.
    Context refused(modbusext::modbus_new_tcp("127.0.0.1", m_tcpPort));
    // Made without the connect() helper, which drops the context on failure; here the return value
    // and errno themselves are tested.
    QCOMPARE(modbusext::modbus_connect(refused.get()), -1);
    QVERIFY(modbusext::isLinkError(errno));

    // Started on the old port, because connect() goes on using m_tcpPort.
    QVERIFY2(startTcpSlave(m_tcpPort), qPrintable(m_tcpSlave.errorOutput()));
    ctx = connect(QStringLiteral("tcp"));
    QVERIFY(ctx);
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 1, regs), 1);
    QCOMPARE(regs[0], uint16_t(0x1234));
}

void TestPymodbus::rtuLinkErrorWhenLineGoes()
{
    Context ctx = connect(QStringLiteral("rtu"));
    QVERIFY(ctx);
    uint16_t regs[1] = {};
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 1, regs), 1);

    // The serial device goes away under the open connection.
    m_rtuSlave.stop();
    // Stopped after the slave, so that neither the peer nor the device is left when the next
    // request is sent.
    m_pty.stop();
    errno = 0;
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 1, regs), -1);
    // Any link error will do here, including a time-out if isLinkError() counts it; only the TCP
    // test rules that one out.
    QVERIFY2(modbusext::isLinkError(errno), modbusext::modbus_strerror(errno));
    ctx.reset();

    // It comes back: a fresh connection works.
    QVERIFY(m_pty.start());
    // The pty has to be up first. Both this call and connect() ask m_pty for its paths again, so
    // names that change with a restart are picked up.
    QVERIFY2(startRtuSlave(), qPrintable(m_rtuSlave.errorOutput()));
    ctx = connect(QStringLiteral("rtu"));
    QVERIFY(ctx);
    QCOMPARE(modbusext::modbus_read_registers(ctx.get(), 10, 1, regs), 1);
    QCOMPARE(regs[0], uint16_t(0x1234));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPymodbus)
#include "tst_pymodbus.moc"
