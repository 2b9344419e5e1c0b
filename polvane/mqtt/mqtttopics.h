#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class Tag;

// The topics of the publisher. A tag publishes on <prefix>/<port>/<device>/<tag>, takes
// writes on that topic + "/set" and answers them on "/set/result"; the server's state is
// on <prefix>/status.
//
// Each level is an item name with the characters MQTT reserves escaped, so that every
// tag has exactly one topic and no two tags share one: '%' is written "%25", '/' "%2F",
// '+' "%2B", '#' "%23" and the character U+0000 "%00"; an empty name is written "%"
// alone. Everything else, including blanks and non-ASCII letters, stays as it is (UTF-8).
namespace MqttTopics {

QString escapeLevel(const QString &name);
// The inverse of escapeLevel(); false for text escapeLevel() never gives.
bool unescapeLevel(const QString &level, QString *name);

QByteArray tagTopic(const QString &prefix, const QString &port, const QString &device, const QString &tag);
QByteArray tagTopic(const QString &prefix, const Tag *tag);
QByteArray statusTopic(const QString &prefix);
// Subscription that takes the writes of every tag below prefix.
QByteArray writeFilter(const QString &prefix);

inline constexpr const char *WriteSuffix = "/set";
inline constexpr const char *ResultSuffix = "/set/result";

} // namespace MqttTopics
