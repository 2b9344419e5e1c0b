#pragma once
// What the soak benchmark's parts share: the plant (ports, their slaves' true values),
// the ledger of writes and the tallies of what the clients saw.

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace soak {

constexpr int FixedTags = 4;    // f0..f3 at holding registers 0..3, never written
constexpr int WriteTags = 3;    // w0..w2 at holding registers 10..12 (TCP ports only)
constexpr int FirstWriteRegister = 10;
constexpr const char *Prefix = "soak";
constexpr const char *Device = "D";

// Which client writes which register: one writer per register, one write in flight.
enum Writer { OpcWriter = 0, MqttWriter = 1, DdeWriter = 2 };

struct PortInfo
{
    QString name;       // "P<n>"
    bool rtu = false;
    int tcpPort = 0;    // TCP ports: the simulator's loopback port

    // The value of fixed register i of this port's slave: unique over the plant, so that
    // a reply taken for another request shows.
    int fixedValue(int i) const { return 1000 + 10 * name.mid(1).toInt() + i; }
    QString item(const QString &tag) const { return name + QLatin1Char('/') + QLatin1String(Device) + QLatin1Char('/') + tag; }
};

// The writes and what became of them. A register whose last write was confirmed holds a
// known value; one whose last write failed may or may not hold it (a slave may carry a
// write out and its reply be lost), so it is not checked until the next confirmed write.
class Ledger
{
public:
    explicit Ledger(int ports);

    // A writer asks to write: false while the port's slave is being restarted. On true
    // it must call finish() once the write's outcome is in.
    bool begin(int port);
    enum Outcome { Confirmed, Refused, Unanswered };
    void finish(int port, int reg, int value, Outcome outcome);

    // Stops new writes to the port and waits until none is in flight (at most timeoutMs).
    bool pause(int port, int timeoutMs);
    void resume(int port);
    // The slave starts again from its initial values.
    void restarted(int port);

    // The register's expected value, or -1 when it is not known.
    int expected(int port, int reg) const;
    void verified(bool asExpected);
    void unverifiable() { ++m_unverified; }

    quint64 confirmed() const { return m_confirmed; }
    quint64 refused() const { return m_refused; }
    quint64 unanswered() const { return m_unanswered; }
    quint64 verifiedCount() const { return m_verified; }
    quint64 lost() const { return m_lost; }
    quint64 unverified() const { return m_unverified; }

private:
    struct Slot
    {
        bool paused = false;
        int inFlight = 0;
        int known[WriteTags] = {0, 0, 0}; // -1: unknown; initially the slave's 0
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    QVector<Slot> m_slots;
    quint64 m_confirmed = 0;
    quint64 m_refused = 0;
    quint64 m_unanswered = 0;
    quint64 m_verified = 0;
    quint64 m_lost = 0;
    quint64 m_unverified = 0;
};

// What the clients counted; updated from their threads.
struct Tally
{
    std::atomic<quint64> busSessions{0};
    std::atomic<quint64> busErrors{0};      // calls that failed other than by a bad value
    std::atomic<quint64> opcReads{0};
    std::atomic<quint64> opcGood{0};
    std::atomic<quint64> ddeRequests{0};
    std::atomic<quint64> ddeValues{0};
    std::atomic<quint64> mqttSessions{0};
    std::atomic<quint64> mqttErrors{0};
    std::atomic<quint64> mqttValues{0};
    std::atomic<quint64> mqttGood{0};
    std::atomic<quint64> wrongGood{0};      // a good value that is not the slave's
    std::atomic<bool> stop{false};

    // Counts a good value that is not the slave's and says where it was seen.
    void noteWrong(const char *via, const PortInfo &port, int tag, const QString &seen, int expected);
};

struct Plant
{
    QVector<PortInfo> ports;
    QString busAddress;
    int brokerPort = 0;
    Ledger *ledger = nullptr;
    Tally *tally = nullptr;
};

} // namespace soak
