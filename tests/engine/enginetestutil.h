#pragma once

// Helpers shared by the engine tests: configurations built as "srv" objects, the
// diagnostic lines of the run collected in order, and the slaves they poll.

#include "config/serverconfig.h"
#include "config/tag.h"
#include "frame/debugqt.h"

#include "peerprocess.h"

#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>

namespace enginetest {

// A tag object of a configuration; address is the protocol address.
inline QVariantMap tag(const QString &name, int address, const QString &access = QStringLiteral("ReadWrite"),
                       int period = 0, int priority = 0, bool enabled = true,
                       const QString &deviceType = QStringLiteral("uint16"))
{
    return QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("address"), QString::number(address)},
        {QStringLiteral("access"), access},
        {QStringLiteral("device_type"), deviceType},
        {QStringLiteral("server_type"), deviceType},
        {QStringLiteral("read_func"), 3},
        {QStringLiteral("write_func"), 16},
        {QStringLiteral("polling_period"), period},
        {QStringLiteral("priority"), priority},
        {QStringLiteral("request_delay"), 0},
        {QStringLiteral("enabled"), enabled},
    };
}

inline QVariantMap device(const QString &name, const QVariantList &tags, bool enabled = true, int address = 1)
{
    return QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("address"), address},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("tags"), tags},
    };
}

// A Modbus TCP port on loopback.
inline QVariantMap tcpPort(const QString &name, int tcpPortNumber, const QVariantList &devices,
                           bool enabled = true, int responseTimeoutMs = 500)
{
    return QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("port_type"), QStringLiteral("MODBUS_TCP")},
        {QStringLiteral("ip_address"), QStringLiteral("127.0.0.1:%1").arg(tcpPortNumber)},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("response_timeout"), responseTimeoutMs},
        {QStringLiteral("byte_timeout"), 100},
        {QStringLiteral("devices"), devices},
    };
}

inline bool load(Server *root, const QVariantList &ports)
{
    return loadServer(root, QVariantMap{{QStringLiteral("ports"), ports}});
}

// The messages of the diagnostic sink in the order they were written, whatever the
// thread: lines reach the collector queued in the thread that created it.
class LineLog : public QObject
{
    Q_OBJECT

public:
    explicit LineLog(quint32 levels = DebugQt::LevelErr | DebugQt::LevelInfo)
        : m_sink(levels | DebugQt::Message)
    {
        m_sink.setEmitting(true);
        connect(&m_sink, &DebugQt::msg, this, &LineLog::append);
    }

    const QStringList &lines() const { return m_lines; }
    QStringList matching(const QString &pattern) const { return m_lines.filter(QRegularExpression(pattern)); }
    int count(const QString &pattern) const { return static_cast<int>(matching(pattern).size()); }
    // The tag paths of the "processing tag" lines, in execution order.
    QStringList processed() const
    {
        QStringList paths;
        static const QRegularExpression re(QStringLiteral("^processing tag '(.*)'$"));
        for (const QString &line : m_lines) {
            const auto match = re.match(line);
            if (match.hasMatch())
                paths.append(match.captured(1));
        }
        return paths;
    }
    void clear() { m_lines.clear(); }

private slots:
    void append(const QString &line) { m_lines.append(line); }

private:
    DebugQt m_sink;
    QStringList m_lines;
};

// The last valid value a tag published, as the user-interface thread receives it
// (a read empties the tag's value before its exchange, so the tag itself is often
// empty while it is polled continuously).
class ValueLog : public QObject
{
    Q_OBJECT

public:
    explicit ValueLog(Tag *tag)
    {
        connect(tag, &Tag::valueChanged, this, &ValueLog::note);
    }
    QVariant last() const { return m_last; }
    int count() const { return m_count; }

private slots:
    void note(const QVariant &value)
    {
        if (value.isValid()) {
            m_last = value;
            ++m_count;
        }
    }

private:
    QVariant m_last;
    int m_count = 0;
};

// polvane-sim on a loopback port (0: a free one), bounded in time.
inline bool startSimulator(PeerProcess &peer, const QStringList &extra, int tcpPortNumber = 0)
{
    QStringList args{QStringLiteral("--tcp"), QString::number(tcpPortNumber), QStringLiteral("--max-seconds"),
                     QStringLiteral("120")};
    args += extra;
    return peer.start(PeerProcess::simulator(), args, QStringLiteral("port="));
}

// The independent pymodbus slave on a free loopback port, bounded in time.
inline bool startPymodbus(PeerProcess &peer, const QStringList &extra)
{
    QStringList args{PeerProcess::pymodbusSlave(), QStringLiteral("--tcp"), QStringLiteral("0"),
                     QStringLiteral("--max-seconds"), QStringLiteral("120")};
    args += extra;
    return peer.start(PeerProcess::python(), args, QStringLiteral("port="));
}

} // namespace enginetest
