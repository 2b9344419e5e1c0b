/*
 * Runs real MQTT peers as child processes, so that a client can be checked from outside. The
 * broker gets a configuration written into its temporary folder and listens on a loopback port.
 * The subscriber is a Python script: start() waits for its "ready" line, and the readers later
 * turn its JSON lines into messages kept in arrival order. Publishing runs a one-shot program and
 * judges it by its exit. The broker must be running before a subscriber or a publish can succeed.
 */
#include "mqttpeers.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

// Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
// Returns 0 on failure. Nothing reserves the port after the close, so use it soon.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool MosquittoBroker::start(const QStringList &listenerLines, int port)
{
    m_port = port > 0 ? port : freeLoopbackPort();
    if (m_port <= 0 || !m_dir.isValid())
        return false;
    QStringList lines{QStringLiteral("per_listener_settings false"),
                      QStringLiteral("persistence false"),
                      QStringLiteral("log_dest stderr"),
                      QStringLiteral("log_type error"),
                      QStringLiteral("log_type warning"),
                      QStringLiteral("log_type notice"),
                      QStringLiteral("log_type information"),
                      QStringLiteral("listener %1 127.0.0.1").arg(m_port)};
    // Started by root, the broker would drop to its own user, which cannot read the
    // files of this test's private folder.
    if (const passwd *me = ::getpwuid(::geteuid()))
        lines << QStringLiteral("user ") + QString::fromLocal8Bit(me->pw_name);
    // These come after the listener line because options such as certfile apply to the listener
    // declared before them.
    lines << listenerLines;
    // Recent brokers refuse anonymous clients on a configured listener by default, so access is
    // opened unless the caller's lines mention the option themselves.
    if (!listenerLines.join(QLatin1Char('\n')).contains(QLatin1String("allow_anonymous")))
        lines << QStringLiteral("allow_anonymous true");
    QFile conf(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    conf.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    conf.close();
    // The broker logs to stderr, and the " running" text that start waits for is part of that log.
    m_process.mergeErrorOutput();
    return m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf.fileName()},
                           QStringLiteral(" running"));
}

MqttSubscriber::~MqttSubscriber()
{
    stop();
}

bool MqttSubscriber::start(int port, const QStringList &filters, const QStringList &extraArgs)
{
    QStringList args{QStringLiteral(POLVANE_SOURCE_DIR "/tests/mqtt/mqtt_subscriber.py"),
                     QStringLiteral("--port"), QString::number(port)};
    for (const QString &filter : filters)
        args << QStringLiteral("--topic") << filter;
    args << extraArgs;
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(15000);
    // Complete lines are used up before the process state is looked at, so a "ready" printed just
    // before an exit still counts. Other lines are dropped.
    while (!deadline.hasExpired()) {
        if (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "ready")
                return true;
            continue;
        }
        if (m_process.state() != QProcess::Running)
            return false;
        // At least 1 ms, in case the deadline passes between the loop's test and this call.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
}

// Ends the script by closing its standard input and kills it only if it still runs after 3
// seconds. A second call returns at once, so the destructor may follow an explicit stop().
void MqttSubscriber::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

// A read may end in the middle of a line: the bytes after the last newline stay in m_buffer until
// the rest arrives. Lines that are not JSON objects with a topic are skipped. QProcess fills its
// buffer only while events are processed or one of its waits runs, so callers have to poll with an
// event loop.
void MqttSubscriber::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.contains(QLatin1String("topic")))
            continue;
        m_messages.append({o.value(QLatin1String("topic")).toString(), o.value(QLatin1String("payload")).toString(),
                           o.value(QLatin1String("retain")).toBool()});
    }
}

QList<MqttMessage> MqttSubscriber::messages()
{
    readLines();
    return m_messages;
}

QString MqttSubscriber::latest(const QString &topic)
{
    readLines();
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
        if (it->topic == topic)
            return it->payload;
    }
    return {};
}

// Counts from the beginning and is never reset; to detect a new message, take the count before the
// action and compare afterwards.
int MqttSubscriber::count(const QString &topic)
{
    readLines();
    int n = 0;
    for (const MqttMessage &m : std::as_const(m_messages))
        n += m.topic == topic;
    return n;
}

// The payload goes through standard input, which -s sends as one message, so no byte of it needs
// quoting. An empty one needs -n. With QoS 1 the program exits after the broker's acknowledgement,
// so true means that the broker has the message.
bool mqttPublish(int port, const QString &topic, const QByteArray &payload, const QStringList &extraArgs)
{
    QProcess pub;
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), topic,
                     payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s")};
    args << extraArgs;
    pub.start(QStringLiteral("mosquitto_pub"), args);
    if (!pub.waitForStarted(10000))
        return false;
    pub.write(payload);
    pub.closeWriteChannel();
    return pub.waitForFinished(10000) && pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
}
