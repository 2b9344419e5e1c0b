/*
 * Writes and removes the D-Bus activation files that let the session bus start the server. Both
 * entry points get the file path from loServerActivationFile, which joins the services folder and
 * the bus name of the ProgID. The texts from the caller are checked, flattened or quoted before
 * they go into the file, since one stray line break would change its meaning.
 */
#include "opctoolkit/opctoolkit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <cerrno>

namespace {

// Read anew at each call: registering and unregistering meet the same file only under the same
// XDG_DATA_HOME, or the same home folder when that is unset.
QString servicesFolder()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The base directory rules ignore a relative value.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/dbus-1/services");
}

bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// The bus splits Exec into arguments by shell rules (without running a shell), after
// reading the value by key-file rules, in which a backslash escapes. Single quotes keep
// everything literal; a quote inside becomes '\'' and the backslash is doubled for the
// key file.
QString quotedExecArgument(const QString &argument)
{
    QString inner = argument;
    // Quotes go first, so that the backslashes they bring are doubled too: /opt/it's ends as
    // '/opt/it'\\''s'.
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    QString quoted = QLatin1Char('\'') + inner + QLatin1Char('\'');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

// For text in the file's comment lines: a line break in a description would otherwise start a line
// that is read as a key.
QString oneLine(const QString &text)
{
    QString line = text;
    for (QChar &c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace

QString loServerActivationFile(const char *progId)
{
    if (!progId)
        return {};
    const QString busName = comBusNameForProgId(QString::fromLocal8Bit(progId));
    if (busName.isEmpty())
        return {};
    return servicesFolder() + QLatin1Char('/') + busName + QStringLiteral(".service");
}

int loServerRegister(const GUID *clsid, const char *progId, const char *description,
                     const char *exePath, int flags)
{
    if (!clsid || !progId || !exePath || flags != 0)
        return EINVAL;
    const QString busName = comBusNameForProgId(QString::fromLocal8Bit(progId));
    const QString exe = QString::fromLocal8Bit(exePath);
    if (busName.isEmpty() || !exe.startsWith(QLatin1Char('/')) || hasControlCharacters(exe))
        return EINVAL;

    const QString path = loServerActivationFile(progId);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return EIO;

    const QString text = QStringLiteral("# ") + oneLine(QString::fromLocal8Bit(description ? description : ""))
        + QStringLiteral("\n# ProgID ") + oneLine(QString::fromLocal8Bit(progId))
        + QStringLiteral(", class ") + guidToString(*clsid)
        + QStringLiteral("\n[D-BUS Service]\nName=") + busName
        + QStringLiteral("\nExec=") + quotedExecArgument(exe) + QStringLiteral(" -Embedding\n");
    // The write's result needs no check: after a failed write commit returns false and the old
    // file stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return EIO;
    file.write(text.toUtf8());
    return file.commit() ? 0 : EIO;
}

int loServerUnregister(const GUID *clsid, const char *progId)
{
    // The class id is only checked for null; the ProgID alone selects the file.
    if (!clsid || !progId)
        return EINVAL;
    const QString path = loServerActivationFile(progId);
    if (path.isEmpty())
        return EINVAL;
    QFile file(path);
    if (!file.exists())
        return 0;
    return file.remove() ? 0 : EIO;
}
