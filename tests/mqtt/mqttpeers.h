#pragma once
// The peers of the MQTT tests: Debian's mosquitto broker on loopback with a generated
// configuration, an independent subscriber (paho-mqtt) and mosquitto_pub; each ends what
// it started.

#include "peerprocess.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

// A free TCP port of loopback (bound and given back at once).
int freeLoopbackPort();

class MosquittoBroker
{
public:
    MosquittoBroker() = default;
    ~MosquittoBroker() = default;
    Q_DISABLE_COPY_MOVE(MosquittoBroker)

    // Starts the broker on port (0: a free one) with extra configuration lines after
    // "listener <port> 127.0.0.1"; waits until it runs. Nothing persists across starts.
    bool start(const QStringList &listenerLines = {}, int port = 0);
    void stop() { m_process.stop(); }
    int port() const { return m_port; }
    QString dir() const { return m_dir.path(); }
    QString output() { return m_process.readyLine(); }

private:
    QTemporaryDir m_dir;
    PeerProcess m_process;
    int m_port = 0;
};

struct MqttMessage
{
    QString topic;
    QString payload;
    bool retain = false;
};

class MqttSubscriber
{
public:
    MqttSubscriber() = default;
    ~MqttSubscriber();
    Q_DISABLE_COPY_MOVE(MqttSubscriber)

    // Subscribes to the filters; true once the broker granted them.
    bool start(int port, const QStringList &filters, const QStringList &extraArgs = {});
    void stop();
    // Everything received so far (reads what is waiting).
    QList<MqttMessage> messages();
    // The payload of the latest message on topic, or a null string.
    QString latest(const QString &topic);
    int count(const QString &topic);
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    void readLines();

    QProcess m_process;
    QByteArray m_buffer;
    QList<MqttMessage> m_messages;
};

// mosquitto_pub: one message (an empty one clears a retained message); true when it was sent.
bool mqttPublish(int port, const QString &topic, const QByteArray &payload, const QStringList &extraArgs = {});
