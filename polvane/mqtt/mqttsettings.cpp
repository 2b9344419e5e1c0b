/*
 * Converts the publisher's settings between fields and the application settings' map, and checks
 * them before use. fromMap() and toMap() share one set of keys, and toMap() also decides what
 * equality and saveTo() see. Loading judges no ranges: it keeps whatever number it finds, and
 * problems() reports what cannot be used. The password is fetched only on request, by password(),
 * from the named file or environment variable.
 */
#include "mqttsettings.h"

#include "frame/appsettings.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// These are the key names as stored in the settings. After renaming one, a value saved under the
// old name is no longer found and its field falls back to the default.
const QString kEnabled = QStringLiteral("enabled");
const QString kHost = QStringLiteral("host");
const QString kPort = QStringLiteral("port");
const QString kClientId = QStringLiteral("client_id");
const QString kPrefix = QStringLiteral("prefix");
const QString kQos = QStringLiteral("qos");
const QString kRetain = QStringLiteral("retain");
const QString kOnChange = QStringLiteral("on_change");
const QString kKeepAlive = QStringLiteral("keepalive");
const QString kUserName = QStringLiteral("username");
const QString kPasswordFile = QStringLiteral("password_file");
const QString kPasswordVariable = QStringLiteral("password_env");
const QString kTls = QStringLiteral("tls");
const QString kCaFile = QStringLiteral("ca_file");
const QString kCertFile = QStringLiteral("cert_file");
const QString kKeyFile = QStringLiteral("key_file");

// A password file is small; anything bigger is not one.
constexpr qint64 maxPasswordBytes = 4096;

} // namespace

// Starts from a default-constructed object, so the fallback for each key is the member's own
// initial value.
MqttSettings MqttSettings::fromMap(const QVariantMap &map)
{
    MqttSettings s;
    // A key that is present with an empty text stays empty and does not take the default; an empty
    // host is then reported by problems().
    const auto text = [&map](const QString &key, const QString &fallback) {
        return map.contains(key) ? map.value(key).toString() : fallback;
    };
    // A missing key gives an invalid QVariant, whose toInt() fails just as it does for text such
    // as "abc", so both end in the fallback. A number out of range is kept.
    const auto number = [&map](const QString &key, int fallback) {
        bool ok = false;
        const int n = map.value(key).toInt(&ok);
        return ok ? n : fallback;
    };
    const auto flag = [&map](const QString &key, bool fallback) {
        return map.contains(key) ? map.value(key).toBool() : fallback;
    };
    s.enabled = flag(kEnabled, s.enabled);
    s.host = text(kHost, s.host).trimmed();
    s.port = number(kPort, s.port);
    s.clientId = text(kClientId, s.clientId);
    s.prefix = text(kPrefix, s.prefix);
    s.qos = number(kQos, s.qos);
    s.retain = flag(kRetain, s.retain);
    s.onChange = flag(kOnChange, s.onChange);
    s.keepAlive = number(kKeepAlive, s.keepAlive);
    s.userName = text(kUserName, s.userName);
    s.passwordFile = text(kPasswordFile, s.passwordFile);
    s.passwordVariable = text(kPasswordVariable, s.passwordVariable);
    s.tls = flag(kTls, s.tls);
    s.caFile = text(kCaFile, s.caFile);
    s.certFile = text(kCertFile, s.certFile);
    s.keyFile = text(kKeyFile, s.keyFile);
    return s;
}

// A new field must be added here as well as in fromMap(): operator== compares these maps, so a
// field left out would neither be saved nor count as a difference.
QVariantMap MqttSettings::toMap() const
{
    return {
        {kEnabled, enabled},
        {kHost, host},
        {kPort, port},
        {kClientId, clientId},
        {kPrefix, prefix},
        {kQos, qos},
        {kRetain, retain},
        {kOnChange, onChange},
        {kKeepAlive, keepAlive},
        {kUserName, userName},
        {kPasswordFile, passwordFile},
        {kPasswordVariable, passwordVariable},
        {kTls, tls},
        {kCaFile, caFile},
        {kCertFile, certFile},
        {kKeyFile, keyFile},
    };
}

MqttSettings MqttSettings::fromApp(const AppSettings &app)
{
    return fromMap(app.mqtt);
}

void MqttSettings::saveTo(AppSettings &app) const
{
    // Settings nobody has touched stay out of the file, as in files made before.
    if (app.mqtt.isEmpty() && *this == MqttSettings())
        return;
    // Replaces the whole map, so once settings exist they are written with all keys, even after
    // going back to the defaults.
    app.mqtt = toMap();
}

// A valid prefix can be put in front of a topic or a subscription unescaped; its '/' characters
// then separate real levels.
bool MqttSettings::isValidPrefix(const QString &prefix)
{
    if (prefix.isEmpty() || prefix.startsWith(QLatin1Char('$')))
        return false;
    for (const QChar c : prefix) {
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c.unicode() == 0)
            return false;
    }
    // split() keeps empty parts, so "/a", "a/" and "a//b" each give an empty level and are
    // refused.
    const QStringList levels = prefix.split(QLatin1Char('/'));
    for (const QString &level : levels) {
        if (level.isEmpty())
            return false;
    }
    // Counted in UTF-8 bytes, as MQTT does, not in characters. The limit leaves about half of the
    // 65535 bytes of an MQTT string for the levels and suffixes that follow.
    return prefix.toUtf8().size() < 32768;
}

// Collects every problem instead of stopping at the first, so that they can be shown together.
// Whether the named files exist is not looked at here.
QStringList MqttSettings::problems() const
{
    QStringList out;
    if (host.isEmpty())
        out << tr("The broker's host is empty.");
    if (port < 1 || port > 65535)
        out << tr("The broker's port %1 is not between 1 and 65535.").arg(port);
    if (qos != 0 && qos != 1)
        out << tr("The quality of service %1 is neither 0 nor 1.").arg(qos);
    if (keepAlive < 5 || keepAlive > 65535)
        out << tr("The keep-alive interval %1 s is not between 5 and 65535.").arg(keepAlive);
    if (!isValidPrefix(prefix))
        out << tr("The topic prefix '%1' is not usable: it must be one or more non-empty levels "
                  "separated by '/', without '+' or '#', not starting with '$'.").arg(prefix);
    // MQTT sends a string with a 16-bit byte count, hence 65535 bytes of UTF-8.
    if (clientId.toUtf8().size() > 65535)
        out << tr("The client id is too long.");
    if (tls && caFile.isEmpty())
        out << tr("TLS needs the file of the certificate authority.");
    // True when exactly one of the two is given. Both empty is fine: TLS then runs without a
    // client certificate.
    if (tls && certFile.isEmpty() != keyFile.isEmpty())
        out << tr("A client certificate needs its key, and a key its certificate.");
    return out;
}

// A broker drops the existing connection when a second client arrives with the same id; host name
// and process id keep two servers apart.
QString MqttSettings::effectiveClientId() const
{
    if (!clientId.isEmpty())
        return clientId;
    return QStringLiteral("polvane-%1-%2").arg(QSysInfo::machineHostName()).arg(::getpid());
}

// Writes *error only when it returns false. True with an empty password is a normal result.
bool MqttSettings::password(QByteArray *password, QString *error) const
{
    password->clear();
    if (userName.isEmpty())
        return true;
    if (!passwordFile.isEmpty()) {
        struct stat st{};
        const QByteArray path = QFile::encodeName(passwordFile);
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = tr("The password file '%1' does not exist or is no file.").arg(passwordFile);
            return false;
        }
        // No permission bit of group or others may be set: 0600 and 0400 pass, 0640 leaves 0040
        // and is refused.
        if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            *error = tr("The password file '%1' may be read or changed by other users; "
                        "make it readable by its owner only (chmod 600).").arg(passwordFile);
            return false;
        }
        QFile file(passwordFile);
        if (st.st_size > maxPasswordBytes || !file.open(QIODevice::ReadOnly)) {
            *error = tr("The password file '%1' cannot be read.").arg(passwordFile);
            return false;
        }
        QByteArray bytes = file.readAll();
        // The file's last line break belongs to the file, not to the password.
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        *password = bytes;
        // A file that is named decides alone: even when it holds nothing but line breaks, the
        // variable is not asked.
        return true;
    }
    if (!passwordVariable.isEmpty()) {
        const QByteArray name = passwordVariable.toLocal8Bit();
        // An unset variable gives a null pointer, which QByteArray must not hide as a found value;
        // the password then stays empty.
        if (const char *value = std::getenv(name.constData()))
            *password = QByteArray(value);
    }
    return true;
}
