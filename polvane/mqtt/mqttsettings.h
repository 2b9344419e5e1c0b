#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

class AppSettings;

// The MQTT publisher's settings: the "mqtt" object of the application settings. A missing
// key takes its default, so files written without the publisher load unchanged and leave
// it off. The password is never part of it: the settings name a file that holds it, or
// an environment variable.
struct MqttSettings
{
    Q_DECLARE_TR_FUNCTIONS(MqttSettings)

public:
    static constexpr int DefaultPort = 1883;
    static constexpr const char *DefaultPasswordVariable = "POLVANE_MQTT_PASSWORD";

    bool enabled = false;
    QString host = QStringLiteral("localhost");
    int port = DefaultPort;
    // Empty: "polvane-<host name>-<process id>", unique per running server.
    QString clientId;
    QString prefix = QStringLiteral("polvane");
    int qos = 0;
    bool retain = true;
    // True: a tag is published when its value or quality changed; false: after every poll.
    bool onChange = true;
    int keepAlive = 30;
    QString userName;
    // The password's file (readable by its owner only), else the environment variable.
    QString passwordFile;
    QString passwordVariable = QLatin1String(DefaultPasswordVariable);
    bool tls = false;
    QString caFile;
    QString certFile;
    QString keyFile;

    static MqttSettings fromMap(const QVariantMap &map);
    QVariantMap toMap() const;
    static MqttSettings fromApp(const AppSettings &app);
    void saveTo(AppSettings &app) const;

    // What keeps these settings from being used; empty when they can be.
    QStringList problems() const;
    QString effectiveClientId() const;

    // The password, from the file or else the variable; empty without a user name or
    // when neither gives one. False, with the reason, when the file cannot be used: it
    // is missing, unreadable, or readable by group or others.
    bool password(QByteArray *password, QString *error) const;

    // A topic prefix of one or more levels, none empty, without wildcards, not starting
    // with '$' (the broker's own topics) and without '/' at either end.
    static bool isValidPrefix(const QString &prefix);

    bool operator==(const MqttSettings &other) const { return toMap() == other.toMap(); }
    bool operator!=(const MqttSettings &other) const { return !(*this == other); }
};
