/*
 * Builds the publisher's topics and translates item names to and from single topic levels. Names
 * pass through escapeLevel(), which removes every '/', so a tag's topic has exactly three levels
 * below the prefix; writeFilter() depends on that. The prefix goes in unescaped and must already
 * be valid.
 */
#include "mqtttopics.h"

#include "config/device.h"
#include "config/tag.h"

namespace MqttTopics {

QString escapeLevel(const QString &name)
{
    // A lone "%" cannot clash with a real name, since a name "%" becomes "%25".
    if (name.isEmpty())
        return QStringLiteral("%");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '%': out += QLatin1String("%25"); break;
        case '/': out += QLatin1String("%2F"); break;
        case '+': out += QLatin1String("%2B"); break;
        case '#': out += QLatin1String("%23"); break;
        case 0: out += QLatin1String("%00"); break;
        default: out += c; break;
        }
    }
    return out;
}

// Accepts only the exact spelling escapeLevel() gives, so "%2f" in lower case is refused. After
// false, name may hold the part decoded so far.
bool unescapeLevel(const QString &level, QString *name)
{
    name->clear();
    if (level == QLatin1String("%"))
        return true;
    if (level.isEmpty())
        return false;
    for (qsizetype i = 0; i < level.size(); ++i) {
        const QChar c = level.at(i);
        if (c != QLatin1Char('%')) {
            if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.unicode() == 0)
                return false;
            *name += c;
            continue;
        }
        // Near the end the view is shorter than two characters, so a cut-off "a%2" matches no code
        // and is refused.
        const QStringView code = QStringView(level).mid(i + 1, 2);
        if (code == QLatin1String("25")) *name += QLatin1Char('%');
        else if (code == QLatin1String("2F")) *name += QLatin1Char('/');
        else if (code == QLatin1String("2B")) *name += QLatin1Char('+');
        else if (code == QLatin1String("23")) *name += QLatin1Char('#');
        else if (code == QLatin1String("00")) *name += QChar(0);
        else return false;
        // Together with the loop's own step this passes all three characters of the code.
        i += 2;
    }
    return true;
}

// Prefix "polvane" with port "COM1", device "Dev/1" and tag "T#" gives
// "polvane/COM1/Dev%2F1/T%23".
QByteArray tagTopic(const QString &prefix, const QString &port, const QString &device, const QString &tag)
{
    const QChar slash(QLatin1Char('/'));
    return QString(prefix + slash + escapeLevel(port) + slash + escapeLevel(device) + slash + escapeLevel(tag))
        .toUtf8();
}

// A missing device or port counts as an empty name and becomes the level "%", so the number of
// levels stays the same. The tag must not be null.
QByteArray tagTopic(const QString &prefix, const Tag *tag)
{
    const Device *device = tag->device();
    const ServerItem *port = device ? device->parentItem() : nullptr;
    return tagTopic(prefix, port ? port->name() : QString(), device ? device->name() : QString(), tag->name());
}

QByteArray statusTopic(const QString &prefix)
{
    return prefix.toUtf8() + "/status";
}

// Each '+' matches exactly one level. An answer on "/set/result" has one level more, so the
// publisher does not receive its own answers.
QByteArray writeFilter(const QString &prefix)
{
    return prefix.toUtf8() + "/+/+/+/set";
}

} // namespace MqttTopics
