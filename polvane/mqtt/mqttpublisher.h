#pragma once

#include "engine/engineclients.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

struct MqttSettings;
class MqttStore;
class Tag;

// Publishes every active tag to an MQTT broker and takes writes back, beside the OPC and
// DDE servers: started and stopped with the engine, it runs its broker connection in a
// thread of its own ("mqtt").
//
// The polling threads only leave each new value in a store that keeps the latest sample
// per tag; the client thread sends from there. So a broker that is down, slow or refuses
// us costs polling nothing: the client reconnects with a growing pause (0.5 s to 10 s)
// and then sends the current value of every tag again.
//
// A write on "<tag topic>/set" goes the way of every client write: a tag that is not
// writeable refuses it, the text is converted to the tag's server type or refused, and
// the device's answer is published on "<tag topic>/set/result": "ok", or the reason.
// Retained write messages are refused (a stale command would be written again at every
// reconnect).
//
// Lives in the user-interface thread.
class MqttPublisher : public QObject, public EngineClients
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MqttPublisher)

public:
    explicit MqttPublisher(QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Starts with the application settings when they switch the publisher on.
    void engineStarting(const QList<Tag *> &activeTags) override;
    void engineStopping() override;

    // Starts publishing tags with settings (a running session is stopped first). False,
    // with the reason in lastError() and the diagnostic log, when the settings cannot be
    // used; the broker being away is no failure.
    bool start(const MqttSettings &settings, const QList<Tag *> &tags);
    // Says "offline" on the status topic when connected, and ends the connection.
    void stop();

    bool isRunning() const;
    bool isConnected() const;
    QString lastError() const { return m_lastError; }
    // Messages handed to the connection since the last start (values, status and write
    // answers), up to its stop once stopped.
    quint64 publishedCount() const;

signals:
    // Emitted from the client thread.
    void connectedChanged(bool connected);

private:
    class Session;
    void disconnectTags();

    std::unique_ptr<Session> m_session;
    QList<QMetaObject::Connection> m_tagConnections;
    QString m_lastError;
    quint64 m_publishedBeforeStop = 0;
};
