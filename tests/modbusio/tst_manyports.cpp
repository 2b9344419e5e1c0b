// Many ports at once: 1,100 TCP ports, so that descriptors of 1024 and above carry
// exchanges, each reading once from one loopback slave; and a port that finds no
// descriptor left shows the port error state with the reason.
#include "descriptorlimit.h"
#include "modbusiofixture.h"

#include "modbus/portlink.h"
#include "modbus/tagexchange.h"
#include "modbusext/modbusext.h"

#include <modbus.h>

#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace modbusio;

namespace {

// At 1,100 connections open at once, the numbers of the ports' sockets are all different, so the
// highest is at least 1099 and passes the 1024 that the test asks for.
constexpr int kPorts = 1100;
constexpr int kReaders = 4;

// The value the slave keeps in holding register `address`.
uint16_t registerValue(int address)
{
    // The cast keeps the low 16 bits. Register 4 holds 31 and register 1099 holds 7696, so no two
    // registers read by these tests share a value, and an answer that reached the wrong port would
    // show.
    return static_cast<uint16_t>(address * 7 + 3);
}

// A Modbus TCP slave on 127.0.0.1 that answers function 3 for any number of clients. It
// waits with poll() only, so it takes descriptors of any number.
class ManyClientSlave
{
public:
    ManyClientSlave() = default;
    ~ManyClientSlave() { stop(); }
    Q_DISABLE_COPY_MOVE(ManyClientSlave)

    bool start()
    {
        // The address below leaves sin_port at 0, so bind() takes a free TCP port and
        // getsockname() tells which one. When a step fails, the descriptors made so far stay in
        // the members, and stop() closes them from the destructor.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0
            || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listen, SOMAXCONN) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        // Started last, because run() reads m_listen and m_stop without a lock. They must be set
        // before the thread exists and stay unchanged until it has been joined.
        m_thread = std::thread([this] { run(); });
        return true;
    }

    // May be called twice or after a failed start(): the thread is joined only if it runs, and
    // descriptors already closed are -1.
    void stop()
    {
        if (m_thread.joinable()) {
            const char byte = 0;
            // The byte makes the pipe readable, which wakes the poll() in run() that otherwise
            // waits without a time limit. Closing comes after the join, so the thread never polls
            // a descriptor number that has been closed or given to something else.
            [[maybe_unused]] const ssize_t n = ::write(m_stop[1], &byte, 1);
            m_thread.join();
        }
        for (const int fd : {m_listen, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        m_listen = m_stop[0] = m_stop[1] = -1;
    }

    int port() const { return m_port; }
    // The number of connections held when the latest one was accepted. A client that leaves does
    // not lower it until another is accepted.
    int clients() const { return m_clientCount.load(); }

private:
    void run()
    {
        std::vector<int> clients;
        for (;;) {
            // Rebuilt in each round: entry 0 is the stop pipe, entry 1 the listening socket, and
            // the clients follow from entry 2. The loop over the clients below relies on this
            // order.
            std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (const int fd : clients)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                break;
            if (fds[1].revents) {
                // One client is accepted per round. Others still waiting keep the listening socket
                // readable, so the next poll() returns at once.
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    clients.push_back(fd);
                    m_clientCount.store(static_cast<int>(clients.size()));
                }
            }
            // Goes over fds and not over clients, so erasing from clients does not disturb the
            // loop. A client accepted in this round is not in fds yet and gets its turn in the
            // next one.
            for (size_t i = 2; i < fds.size(); ++i) {
                // A client that has closed its end also gets here: recv() then returns 0 bytes,
                // answer() returns false, and the descriptor is closed and dropped.
                if (fds[i].revents && !answer(fds[i].fd)) {
                    ::close(fds[i].fd);
                    clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
                }
            }
        }
        for (const int fd : clients)
            ::close(fd);
    }

    // One request of function 3 (the clients send nothing else), answered at once.
    static bool answer(int fd)
    {
        // A read request has a fixed size of 12 bytes: transaction (2), protocol (2), length (2),
        // unit (1), function (1), address (2) and count (2). MSG_WAITALL gathers all of them, and
        // meanwhile the other clients wait, as one thread serves them all.
        uint8_t req[12];
        if (::recv(fd, req, sizeof req, MSG_WAITALL) != static_cast<ssize_t>(sizeof req) || req[7] != 3)
            return false;
        const int address = (req[8] << 8) | req[9];
        const int count = (req[10] << 8) | req[11];
        // Room for the largest answer: 9 bytes up to and including the byte count, then 125
        // registers of 2 bytes, 259 in all. The range check on count keeps the loop below inside
        // it.
        uint8_t rsp[9 + 2 * 125];
        if (count < 1 || count > 125)
            return false;
        // Transaction and protocol numbers go back unchanged, so that the client can match the
        // answer to its request.
        std::copy(req, req + 4, rsp);
        rsp[4] = 0;
        // The length counts what follows it: unit, function, byte count and the registers. One
        // register gives 5, and 125 give 253, so the high byte set above is always 0.
        rsp[5] = static_cast<uint8_t>(3 + 2 * count);
        rsp[6] = req[6];
        rsp[7] = 3;
        rsp[8] = static_cast<uint8_t>(2 * count);
        for (int i = 0; i < count; ++i) {
            const uint16_t value = registerValue(address + i);
            // Registers travel high byte first: the 31 of register 4 is sent as 00 1F.
            rsp[9 + 2 * i] = static_cast<uint8_t>(value >> 8);
            rsp[10 + 2 * i] = static_cast<uint8_t>(value & 0xFF);
        }
        const ssize_t length = 9 + 2 * count;
        // Without MSG_NOSIGNAL, a client that is already gone would raise SIGPIPE and end the
        // whole test process. A partly sent answer counts as a failure and closes the client.
        return ::send(fd, rsp, static_cast<size_t>(length), MSG_NOSIGNAL) == length;
    }

    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    // Written by the slave's thread and read by the test's, hence atomic.
    std::atomic<int> m_clientCount{0};
    std::thread m_thread;
};

// The lowest descriptor number free now: the next one a socket or open() would get.
int lowestFreeDescriptor()
{
    // Duplicates descriptor 0 onto the lowest free number, so descriptor 0 must be open; otherwise
    // the result is -1.
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
        ::close(fd);
    return fd;
}

} // namespace

class TestManyPorts : public QObject
{
    Q_OBJECT

private slots:
    void init() { Tag::setLoggingMode(1); }
    void thousandsOfDescriptors();
    void noDescriptorLeft_data();
    void noDescriptorLeft();
};

void TestManyPorts::thousandsOfDescriptors()
{
    // Each port's connection and the slave's end of it live in this process.
    const rlim_t needed = 2 * kPorts + 256;
    // The need comes to 2456: 2200 for both ends of 1,100 connections and 256 for everything else
    // the process has open.
    DescriptorLimit limit;
    if (limit.hard() != RLIM_INFINITY && limit.hard() < needed)
        QSKIP(qPrintable(QStringLiteral("the hard limit of open files (%1) is below the %2 this test needs")
                             .arg(limit.hard())
                             .arg(needed)));
    QVERIFY(limit.set(needed));

    ManyClientSlave slave;
    QVERIFY(slave.start());
    // Declared after the slave and so destroyed before it: the ports go while the slave still
    // runs, also when a check returns early.
    Server root;
    std::vector<Port *> ports;
    std::vector<Tag *> tags;
    for (int i = 0; i < kPorts; ++i) {
        auto *port = static_cast<Port *>(root.addChild(QStringLiteral("P%1").arg(i), -1));
        port->setPortType(Port::ModbusTcp);
        port->setIpAddress(QStringLiteral("127.0.0.1:%1").arg(slave.port()));
        port->setResponseTimeout(5000);
        auto *device = static_cast<Device *>(port->addChild(QStringLiteral("D"), -1));
        device->setAddress(kSlave);
        auto *tag = static_cast<Tag *>(device->addChild(QStringLiteral("T"), -1));
        tag->setDeviceType(Tag::DeviceUInt16);
        // Port i reads register i, so that each port expects a value of its own.
        tag->setAddressText(QString::number(i));
        tag->setRequestDelay(0);
        ports.push_back(port);
        tags.push_back(tag);
    }

    // Ports are independent: a few threads open and read them, each its own share, as the
    // ports' worker threads would.
    std::vector<QVariant> values(kPorts);
    std::vector<std::unique_ptr<QThread>> readers;
    for (int r = 0; r < kReaders; ++r) {
        // r is captured by value because the loop goes on changing it; the rest is shared by
        // reference. Reader 1 takes ports 1, 5, 9 and so on, 275 in all. No lock is needed: values
        // has its full size beforehand, and no two threads write the same element.
        readers.emplace_back(QThread::create([&, r] {
            for (int i = r; i < kPorts; i += kReaders)
                values[i] = TagExchange::read(tags[i]);
        }));
        readers.back()->start();
    }
    // The results are looked at only after the threads have ended, with up to three minutes for
    // each wait.
    for (const auto &reader : readers)
        QVERIFY(reader->wait(180000));

    int highest = -1;
    for (int i = 0; i < kPorts; ++i) {
        QVERIFY2(tags[i]->state() == ServerItem::StateOk,
                 qPrintable(QStringLiteral("port %1: %2 / %3").arg(i).arg(tags[i]->stateText(), ports[i]->stateText())));
        QCOMPARE(values[i], QVariant(registerValue(i)));
        highest = qMax(highest, modbus_get_socket(PortLink::of(ports[i]).connection()));
    }
    QVERIFY2(highest >= 1024, qPrintable(QStringLiteral("highest descriptor %1").arg(highest)));
    // Holds only if the connections stay open after their read; the ports are closed further down
    // for that reason.
    QCOMPARE(slave.clients(), kPorts);
    for (Port *port : ports)
        PortLink::of(port).close();
}

void TestManyPorts::noDescriptorLeft_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("text");
    QTest::newRow("tcp") << true << "no file descriptor left for port 'P': Too many open files";
    // open() runs out before it looks at what the path is.
    QTest::newRow("rtu") << false << "no file descriptor left for serial line '/dev/null': Too many open files";
}

void TestManyPorts::noDescriptorLeft()
{
    QFETCH(bool, tcp);
    QFETCH(QString, text);
    // Started before the limit is lowered, since its socket and pipe need descriptors too.
    ManyClientSlave slave;
    QVERIFY(slave.start());
    Tree tree;
    if (tcp) {
        tree.useTcp(slave.port());
    } else {
        // Listed so that the port gets as far as opening the line; an unlisted name is refused
        // earlier, with another state text.
        listSerialLine(QStringLiteral("/dev/null"));
        tree.useRtu(QStringLiteral("/dev/null"));
    }
    Tag *tag = tree.addTag(QStringLiteral("T"), Tag::DeviceUInt16, QStringLiteral("4"));
    {
        // The limit lives in a block of its own, so that it is lowered for the failing read only.
        DescriptorLimit limit;
        // The limit is one above the highest number allowed. If 9 is the lowest free number, 0 to
        // 8 are taken and a limit of 9 refuses the next one, so the very first descriptor the port
        // asks for fails with EMFILE.
        QVERIFY(limit.set(static_cast<rlim_t>(lowestFreeDescriptor())));
        QVERIFY(!TagExchange::read(tag).isValid());
    }
    QCOMPARE(tag->state(), int(ServerItem::StatePortError));
    QCOMPARE(tree.port->state(), int(ServerItem::StatePortError));
    QCOMPARE(tree.port->stateText(), text);
    QVERIFY(!tree.port->isOpen());

    // With descriptors back, the next operation opens the port.
    if (tcp) {
        // TCP only, as /dev/null has no slave behind it to answer.
        QCOMPARE(TagExchange::read(tag), QVariant(registerValue(4)));
        QCOMPARE(tree.port->state(), int(ServerItem::StateOk));
    }
}

QTEST_GUILESS_MAIN(TestManyPorts)
#include "tst_manyports.moc"
