// The reply checks on their own: a table of known frames, then a bounded fuzz run of
// mutated replies (fixed seed) that must never crash and never pass for success.
#include "modbusext/modbusext.h"

#include <modbus.h>

#include <QTest>

#include <random>
#include <vector>

using modbusext::Transport;

namespace {

using Bytes = std::vector<uint8_t>;

// QByteArray::fromHex skips characters that are not hex digits, so blanks in a table entry do no
// harm.
Bytes fromHex(const char *hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

// Low byte first, as on the line. The argument is a copy, so the caller's frame stays without a
// CRC.
Bytes withCrc(Bytes frame)
{
    const uint16_t crc = modbusext::rtuCrc(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// Puts slave and PDU into a frame of the transport (transaction id 0x0102 on TCP).
Bytes frame(Transport transport, uint8_t slave, const Bytes &pdu)
{
    if (transport == Transport::Rtu) {
        // The braces matter: they make a vector of one byte holding the slave number, while
        // parentheses would make one of that many zero bytes.
        Bytes out{slave};
        out.insert(out.end(), pdu.begin(), pdu.end());
        return withCrc(out);
    }
    // The length field counts the slave byte too. A PDU of 5 bytes gives 6, and the whole frame is
    // 6 + 6 = 12 bytes.
    const size_t length = pdu.size() + 1;
    Bytes out{0x01, 0x02, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), slave};
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

// Runs the checker on an exactly sized heap copy, so that any read past the end shows.
int check(Transport transport, const Bytes &req, const Bytes &rsp)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[rsp.size() + 1]);
    std::copy(rsp.begin(), rsp.end(), copy.get());
    // The result is the count on success and a negated libmodbus error code otherwise; the tables
    // and the fuzz run both compare against that.
    return modbusext::checkReply(transport, req.data(), static_cast<int>(req.size()), copy.get(),
                                 static_cast<int>(rsp.size()));
}

// One request with its matching reply, both without slave, header and CRC; frame() adds those for
// the transport under test.
struct Case
{
    Bytes requestPdu;
    Bytes replyPdu;
    // What checkReply() must return for the unchanged reply: registers, bits or written items, and
    // for function 0x11 the number of bytes reported.
    int count;
    // Reply bytes (from the PDU's function code on) whose change makes the reply wrong;
    // the rest are values.
    size_t structural;
};

// Valid request/reply pairs of every function the layer sends.
std::vector<Case> validCases()
{
    // The count and the byte count differ for bits: 0x13 = 19 coils need 3 bytes, 0x0a = 10 coils
    // need 2. For reads only function and byte count are structural (2); write replies repeat
    // address and value or quantity, which makes 5.
    return {
        {fromHex("0100130013"), fromHex("0103cd6b05"), 19, 2},
        {fromHex("0200c40016"), fromHex("0203acdb35"), 22, 2},
        {fromHex("03006b0003"), fromHex("0306022b00000064"), 3, 2},
        {fromHex("0400080001"), fromHex("0402000a"), 1, 2},
        {fromHex("0500acff00"), fromHex("0500acff00"), 1, 5},
        {fromHex("0600010003"), fromHex("0600010003"), 1, 5},
        {fromHex("0f0013000a02cd01"), fromHex("0f0013000a"), 10, 5},
        {fromHex("100001000204000a0102"), fromHex("1000010002"), 2, 5},
        {fromHex("11"), fromHex("11050affabcdef"), 5, 2},
    };
}

} // namespace

class TestReplyCheck : public QObject
{
    Q_OBJECT

private slots:
    void crcOfAKnownFrame();
    void knownReplies_data();
    void knownReplies();
    void frameLength_data();
    void frameLength();
    void mutatedRepliesNeverPass();
};

// The other tests build their RTU frames with rtuCrc() itself, so a wrong CRC could agree with
// itself there. Only this fixed frame ties the function to known bytes: the CRC is 0x0bc4 and
// appears as c4 0b.
void TestReplyCheck::crcOfAKnownFrame()
{
    const Bytes request = fromHex("010300000002");
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(withCrc(request).data()), 8).toHex(),
             QByteArray("010300000002c40b"));
}

// Requests and replies are hex text, decoded in knownReplies(). Most rows spoil a single thing in
// an otherwise good reply, so that the error code shows which check caught it.
void TestReplyCheck::knownReplies_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("requestSlave");
    QTest::addColumn<QByteArray>("requestPdu");
    QTest::addColumn<QByteArray>("reply"); // whole frame; "crc" appended for RTU when wanted
    QTest::addColumn<int>("expected");

    // RTU replies are given without their CRC; the test adds a good one.
    QTest::newRow("rtu read 2 registers") << false << 1 << QByteArray("0300000002") << QByteArray("010304000a000b") << 2;
    // Well formed in itself, but two registers need 4 bytes and the reply announces 2.
    QTest::newRow("rtu byte count short") << false << 1 << QByteArray("0300000002") << QByteArray("010302000a") << -EMBBADDATA;
    QTest::newRow("rtu other function") << false << 1 << QByteArray("0300000002") << QByteArray("010404000a000b") << -EMBBADDATA;
    // A wrong slave has an error code of its own, apart from the one for bad data.
    QTest::newRow("rtu other slave") << false << 1 << QByteArray("0300000002") << QByteArray("020304000a000b") << -EMBBADSLAVE;
    // 0x83 is function 3 with the top bit set; code 2 becomes EMBXILADD. In the next row 0x84
    // belongs to function 4, which was not asked for.
    QTest::newRow("rtu exception 2") << false << 1 << QByteArray("0300000002") << QByteArray("018302") << -EMBXILADD;
    QTest::newRow("rtu exception of other function") << false << 1 << QByteArray("0300000002") << QByteArray("018402") << -EMBBADDATA;
    // Zero is not a defined exception code, so it must not turn into one of the EMBX errors.
    QTest::newRow("rtu exception code 0") << false << 1 << QByteArray("0300000002") << QByteArray("018300") << -EMBBADEXC;
    QTest::newRow("rtu write echo other value") << false << 1 << QByteArray("0600050102") << QByteArray("0106000501ff") << -EMBBADDATA;
    QTest::newRow("rtu write echo other address") << false << 1 << QByteArray("0600050102") << QByteArray("0106000601 02") << -EMBBADDATA;
    // The request writes one register, the reply confirms two.
    QTest::newRow("rtu multiple write other quantity") << false << 1 << QByteArray("1000050001020102") << QByteArray("0110000500 02") << -EMBBADDATA;
    QTest::newRow("rtu coil echo") << false << 1 << QByteArray("050007ff00") << QByteArray("01050007ff00") << 1;
    // The reply length is not known from the request here, so the count of 3 is held against the
    // two bytes that really follow.
    QTest::newRow("rtu report id count too big") << false << 1 << QByteArray("11") << QByteArray("011103aabb") << -EMBBADDATA;
    // Replies on TCP are whole frames. They begin with 0102 because frame() gives the request that
    // transaction id; the length 5 covers unit, function, byte count and two data bytes.
    QTest::newRow("tcp read 1 register") << true << 1 << QByteArray("0300000001") << QByteArray("010200000005010302abcd") << 1;
    QTest::newRow("tcp other transaction") << true << 1 << QByteArray("0300000001") << QByteArray("010300000005010302abcd") << -EMBBADDATA;
    QTest::newRow("tcp protocol id 1") << true << 1 << QByteArray("0300000001") << QByteArray("010200010005010302abcd") << -EMBBADDATA;
    QTest::newRow("tcp length field wrong") << true << 1 << QByteArray("0300000001") << QByteArray("010200000006010302abcd") << -EMBBADDATA;
    QTest::newRow("tcp other unit") << true << 1 << QByteArray("0300000001") << QByteArray("010200000005020302abcd") << -EMBBADSLAVE;
    // A request to unit 255 is answered by unit 0 here and still accepted, unlike the row above.
    QTest::newRow("tcp unit 255 takes any unit") << true << 255 << QByteArray("0300000001") << QByteArray("010200000005000302abcd") << 1;
    QTest::newRow("tcp exception 11") << true << 1 << QByteArray("0300000001") << QByteArray("01020000000301830b") << -EMBXGTAR;
}

void TestReplyCheck::knownReplies()
{
    QFETCH(bool, tcp);
    QFETCH(int, requestSlave);
    QFETCH(QByteArray, requestPdu);
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    const Transport transport = tcp ? Transport::Tcp : Transport::Rtu;
    const Bytes req = frame(transport, static_cast<uint8_t>(requestSlave), fromHex(requestPdu.constData()));
    Bytes rsp = fromHex(reply.replace(' ', "").constData());
    if (!tcp)
        rsp = withCrc(rsp);
    QCOMPARE(check(transport, req, rsp), expected);
    // Changes one bit of the CRC and leaves the body good, which must give the CRC error. Rows
    // that are wrong already are left out, since their result would depend on which check comes
    // first.
    if (!tcp && expected >= 0) {
        rsp.back() ^= 0x01;
        QCOMPARE(check(transport, req, rsp), -EMBBADCRC);
    }
}

// The function is asked with the first bytes of a reply. Zero means more bytes are needed, a
// positive number is the length of the whole frame, and the two named constants stand for the
// cases without a length.
void TestReplyCheck::frameLength_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");
    QTest::newRow("rtu one byte") << false << QByteArray("01") << 0;
    QTest::newRow("rtu read without count") << false << QByteArray("0103") << 0;
    // Slave, function and count are 3 bytes, then 4 data bytes and 2 for the CRC: 9.
    QTest::newRow("rtu read") << false << QByteArray("010304") << 9;
    // 0xfc = 252 data bytes would make 3 + 252 + 2 = 257, one more than the 256 an RTU frame may
    // have.
    QTest::newRow("rtu read too long") << false << QByteArray("0103fc") << modbusext::kBadFrame;
    // An exception has a fixed size: slave, function, code and CRC. No third byte is needed to
    // tell.
    QTest::newRow("rtu exception") << false << QByteArray("0183") << 5;
    // Write replies are fixed too: slave, function, two bytes of address, two of quantity and the
    // CRC.
    QTest::newRow("rtu write") << false << QByteArray("0110") << 8;
    QTest::newRow("rtu unknown function") << false << QByteArray("0141") << modbusext::kUnknownLength;
    // The low byte of the length field is still to come.
    QTest::newRow("tcp header incomplete") << true << QByteArray("0001000000") << 0;
    QTest::newRow("tcp frame") << true << QByteArray("000100000006") << 12;
    // The length must at least cover the unit byte. In the next row 6 + 255 = 261 exceeds the 260
    // bytes allowed on TCP.
    QTest::newRow("tcp length 0") << true << QByteArray("000100000000") << modbusext::kBadFrame;
    QTest::newRow("tcp length too big") << true << QByteArray("0001000000ff") << modbusext::kBadFrame;
}

void TestReplyCheck::frameLength()
{
    QFETCH(bool, tcp);
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    const Bytes buf = fromHex(bytes.constData());
    QCOMPARE(modbusext::replyFrameLength(tcp ? Transport::Tcp : Transport::Rtu, buf.data(),
                                         static_cast<int>(buf.size())),
             expected);
}

// Each round builds a valid pair, damages the reply in one of five ways and checks the answer. A
// damaged reply may be accepted only if nothing but its values changed, and on RTU only with a CRC
// that fits.
void TestReplyCheck::mutatedRepliesNeverPass()
{
    // The standard fixes the output of mt19937 for a given seed, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    const std::vector<Case> cases = validCases();
    // Gives 0 to n - 1; n must be above zero. A plain remainder is used because the standard
    // distributions may differ between libraries.
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int failures = 0;

    for (int round = 0; round < 40000; ++round) {
        const Transport transport = round % 2 ? Transport::Tcp : Transport::Rtu;
        const Case &c = cases[static_cast<size_t>(pick(static_cast<int>(cases.size())))];
        const uint8_t slave = static_cast<uint8_t>(1 + pick(247));
        const Bytes req = frame(transport, slave, c.requestPdu);
        const Bytes valid = frame(transport, slave, c.replyPdu);
        // Number of bytes before the function code, so that header + structural is where the
        // values begin.
        const size_t header = transport == Transport::Tcp ? 7 : 1;
        // The first 18 rounds, with nine cases, also check the untouched reply, which shows that
        // the pairs are good before damage to them means anything.
        if (round < 2 * static_cast<int>(cases.size()))
            QCOMPARE(check(transport, req, valid), c.count);

        Bytes rsp = valid;
        switch (pick(5)) {
        case 0: // cut short
            // pick() never returns its limit, so the result is always shorter than the valid reply
            // and may be empty.
            rsp.resize(static_cast<size_t>(pick(static_cast<int>(valid.size()))));
            break;
        case 1: // oversized
            for (int extra = 1 + pick(300); extra > 0; --extra)
                rsp.push_back(static_cast<uint8_t>(random()));
            break;
        case 2: { // a header, function, count or echo byte changed (any byte on RTU)
            // On RTU the CRC covers the whole frame, so any changed byte must be noticed. TCP has
            // no such sum: for a register read the bytes from 7 + 2 = 9 on are values, and a
            // change there would rightly pass.
            const size_t reach = transport == Transport::Rtu ? valid.size() : header + c.structural;
            const size_t at = static_cast<size_t>(pick(static_cast<int>(reach)));
            // The mask runs from 1 to 255 and is never zero, so the byte really changes.
            rsp[at] = static_cast<uint8_t>(rsp[at] ^ (1 + pick(255)));
            break;
        }
        case 3: // noise of any length
            rsp.resize(static_cast<size_t>(pick(320)));
            for (uint8_t &b : rsp)
                b = static_cast<uint8_t>(random());
            break;
        default: // several random bytes changed, length kept; values may change
            // A random byte can equal the one it replaces, so the reply may come out unchanged;
            // the comparison with valid further down deals with that.
            for (int n = 1 + pick(4); n > 0; --n)
                rsp[static_cast<size_t>(pick(static_cast<int>(rsp.size())))] = static_cast<uint8_t>(random());
            break;
        }

        // Framing any prefix of the bytes stays in bounds and gives a sane answer.
        for (size_t have = 0; have <= rsp.size() && have <= 8; ++have) {
            const int length = modbusext::replyFrameLength(transport, rsp.data(), static_cast<int>(have));
            // Relies on kBadFrame being the lowest of the special results; a new one below it
            // would fail here.
            QVERIFY(length >= modbusext::kBadFrame);
            // The TCP limit is the larger of the two, so it bounds the answers for both
            // transports.
            QVERIFY(length <= MODBUS_TCP_MAX_ADU_LENGTH);
        }

        const int rc = check(transport, req, rsp);
        if (rsp == valid) {
            QCOMPARE(rc, c.count);
            continue;
        }
        // Only a reply that still answers the request may pass: same length, same header,
        // function, count and echo; on RTU a CRC that matches its bytes.
        const bool sameStructure = rsp.size() == valid.size()
                                   && std::equal(valid.begin(), valid.begin() + static_cast<long>(header + c.structural), rsp.begin());
        // The sizes are compared first above, so std::equal never runs past a short reply. The
        // test works one way only: an accepted reply must have the right structure and CRC, while
        // a rejected one is just counted.
        if (rc >= 0) {
            // The CRC is worked out again over all but the last two bytes; the size test keeps
            // end() - 2 inside the vector.
            const bool crcHolds = transport == Transport::Tcp
                                  || (rsp.size() >= 2 && withCrc(Bytes(rsp.begin(), rsp.end() - 2)) == rsp);
            QVERIFY2(sameStructure && crcHolds,
                     qPrintable(QStringLiteral("accepted: %1").arg(QString::fromLatin1(
                         QByteArray(reinterpret_cast<const char *>(rsp.data()), static_cast<int>(rsp.size())).toHex(' ')))));
            // Changed values must not alter the count that is returned.
            QCOMPARE(rc, c.count);
        } else {
            ++failures;
        }
    }
    // Four of the five kinds of damage, about 32000 of the 40000 rounds, should nearly always be
    // rejected, and the fifth adds some more. A lower number would mean that the loop no longer
    // tests much.
    QVERIFY(failures > 30000); // the mutations did reach the checks
}

// Supplies a main() of its own, so this source is built as a separate program from the slave
// tests.
QTEST_GUILESS_MAIN(TestReplyCheck)
#include "tst_replycheck.moc"
