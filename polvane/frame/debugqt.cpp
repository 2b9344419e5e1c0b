/*
 * Turns the program's log calls and the toolkit's own messages into lines on standard error and,
 * when switched on, a signal. polvane::diag packs level, source and function into a marked header
 * before the message and sends it through QMessageLogger; the installed handler passes it to the
 * current DebugQt, whose formatLine() unpacks the header and keeps the parts its flags ask for.
 * Text without the marker is not filtered. Messages may come from several threads, so the instance
 * pointer, the flags and the emitting switch are atomic.
 */
#include "debugqt.h"
#include "debuglog.h"

#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <sys/syscall.h>

namespace {

std::atomic<DebugQt *> s_instance{nullptr};

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (DebugQt *sink = s_instance.load(std::memory_order_acquire))
        sink->handleMessage(type, text);
}

// The bits are tested from the most severe down, so a level with several bits set gets the gravest
// tag; one that matches none gets no tag.
QString levelTag(int level)
{
    if (level & DebugQt::LevelErr)
        return QStringLiteral("err: ");
    if (level & DebugQt::LevelWarn)
        return QStringLiteral("warn: ");
    if (level & DebugQt::LevelInfo)
        return QStringLiteral("info: ");
    if (level & DebugQt::LevelUsr1)
        return QStringLiteral("usr1: ");
    if (level & DebugQt::LevelUsr2)
        return QStringLiteral("usr2: ");
    return QString();
}

qint64 currentThreadId()
{
    // The kernel's thread id, which for the main thread equals the process id printed beside it.
    return static_cast<qint64>(::syscall(SYS_gettid));
}

// "void Scheduler::addTag(Tag *)" -> "Scheduler::addTag"
QString functionName(const char *prettyFunction)
{
    QString name = QString::fromLatin1(prettyFunction);
    const qsizetype paren = name.indexOf(QLatin1Char('('));
    if (paren > 0)
        name.truncate(paren);
    // Cuts off the return type: "Tag *Scheduler::find" becomes "*Scheduler::find", and the loop
    // below then strips the star.
    const qsizetype blank = name.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0)
        name.remove(0, blank + 1);
    while (name.startsWith(QLatin1Char('*')) || name.startsWith(QLatin1Char('&')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

// Takes the innermost scope: "polvane::diag::write" gives "diag", "Scheduler::addTag" gives
// "Scheduler", and a plain "main" gives "static".
QString className(const QString &function)
{
    const qsizetype scope = function.lastIndexOf(QLatin1String("::"));
    if (scope <= 0)
        return QStringLiteral("static");
    const QString scopeName = function.left(scope);
    const qsizetype outer = scopeName.lastIndexOf(QLatin1String("::"));
    return outer >= 0 ? scopeName.mid(outer + 2) : scopeName;
}

QString sourcePiece(const char *file)
{
    QString path = QString::fromLocal8Bit(file);
    // formatLine() splits the header at blanks, so a blank in the path would shift every piece
    // after it.
    path.replace(QLatin1Char(' '), QLatin1Char('_'));
    return path.isEmpty() ? QStringLiteral("unknown") : path;
}

QString prefixedMessage(int level, const char *file, const char *function, int line,
                        const QString &message)
{
    const QString func = functionName(function);
    return QLatin1String(DebugQt::Marker) + QLatin1Char(' ') + QString::number(level)
        + QLatin1Char(' ') + sourcePiece(file) + QLatin1Char(' ') + func + QLatin1Char(' ')
        + QString::number(line) + QLatin1Char(' ') + className(func) + QLatin1String(" * 0 ")
        + message;
}

} // namespace

DebugQt::DebugQt(quint32 flags, QObject *parent)
    : QObject(parent)
    , m_logFlags(flags)
{
    // Stored before the handler is installed, so its first message already finds a sink; the
    // release order lets other threads see the flags set above.
    s_instance.store(this, std::memory_order_release);
    m_previousHandler = qInstallMessageHandler(messageHandler);
}

DebugQt::~DebugQt()
{
    // The earlier handler comes back before the pointer is cleared, because messageHandler() drops
    // whatever arrives while the pointer is null.
    qInstallMessageHandler(m_previousHandler);
    s_instance.store(nullptr, std::memory_order_release);
}

DebugQt *DebugQt::instance()
{
    return s_instance.load(std::memory_order_acquire);
}

quint32 DebugQt::logFlags() const
{
    return m_logFlags.load(std::memory_order_relaxed);
}

void DebugQt::setLogFlags(quint32 flags)
{
    // Relaxed order is enough, as no other data depends on the flags.
    m_logFlags.store(flags, std::memory_order_relaxed);
}

bool DebugQt::isEmitting() const
{
    return m_emitting.load(std::memory_order_relaxed);
}

void DebugQt::setEmitting(bool on)
{
    m_emitting.store(on, std::memory_order_relaxed);
}

bool DebugQt::levelEnabled(int level)
{
    const DebugQt *sink = instance();
    // Without a sink there are no flags to filter by, so every level is let through to whatever
    // handler the toolkit has.
    return !sink || (static_cast<quint32>(level) & sink->logFlags()) != 0;
}

QString DebugQt::formatLine(quint32 flags, const QString &text, const QDateTime &utcNow,
                            qint64 processId, qint64 threadId)
{
    if (!text.startsWith(QLatin1String(Marker)))
        return text;

    // The first " * " ends the header, so a later one inside the message is kept. The message
    // begins five characters on, past " * 0 ".
    const qsizetype p = text.indexOf(QLatin1String(" * "));
    const QStringList pieces = text.split(QLatin1Char(' '));
    bool ok = false;
    int level = pieces.value(1).toInt(&ok);
    // Level 0 shares no bit with any flags, so a marked text with an unreadable level is dropped
    // just below.
    if (!ok)
        level = 0;
    if ((static_cast<quint32>(level) & flags) == 0)
        return QString();

    QString line;
    if (flags & LevelTag)
        line += levelTag(level);
    if (flags & (Date | Time)) {
        const QDate date = utcNow.date();
        const QTime time = utcNow.time();
        if (flags & Date)
            line += QString::asprintf("%02d.%02d.%02d ", date.year(), date.month(), date.day());
        if (flags & Time)
            line += QString::asprintf("%02d:%02d:%02d.%06d ", time.hour(), time.minute(),
                                      time.second(), time.msec());
    }
    if (flags & ProcessThread)
        line += QString::asprintf("%lld/%lld ", static_cast<long long>(processId),
                                  static_cast<long long>(threadId));
    if (flags & SourceLine)
        line += pieces.value(2) + QLatin1Char('[') + pieces.value(4) + QLatin1String("] ");
    if (flags & Function) {
        if (flags & QualifyFunction)
            line += pieces.value(5) + QLatin1String("::");
        line += pieces.value(3) + QLatin1String("() ");
    }
    // Added only after some leading part, so with Message alone the line is the bare message.
    if (!line.isEmpty())
        line += QLatin1String(": ");
    // A marked text without the " * " separator has no message part.
    if ((flags & Message) && p >= 0)
        line += text.mid(p + 5);
    return line;
}

QString DebugQt::errorStreamText(QtMsgType type, const QString &line)
{
    switch (type) {
    case QtWarningMsg:
        return QLatin1String("Warning: ") + line;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + line;
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + line;
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return line;
}

void DebugQt::handleMessage(QtMsgType type, const QString &text)
{
    // A fatal end always says why, whatever levels and parts the settings switched off.
    quint32 flags = logFlags();
    if (type == QtFatalMsg)
        flags |= LevelErr | LevelWarn | LevelInfo | LevelUsr1 | LevelUsr2 | Message;
    const QString line = formatLine(flags, text, QDateTime::currentDateTimeUtc(),
                                    static_cast<qint64>(::getpid()), currentThreadId());
    if (!line.isEmpty()) {
        const QByteArray bytes = errorStreamText(type, line).toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }
    // Standard error is written and flushed by now; the process ends here, so msg is not emitted
    // for a fatal message.
    if (type == QtFatalMsg)
        std::abort();
    // The handler runs in the thread that logged, so a directly connected slot runs there too.
    if (!line.isEmpty() && isEmitting())
        emit msg(line);
}

namespace polvane::diag {

bool levelEnabled(int level)
{
    return DebugQt::levelEnabled(level);
}

void write(int level, const char *file, const char *function, int line, const QString &message)
{
    const QString text = prefixedMessage(level, file, function, line, message);
    // Sent as a debug message whatever its level, so errorStreamText() adds no word and the
    // severity comes from the header. Without noquote() the text would start with a quotation mark
    // and formatLine() would miss the marker.
    QMessageLogger(file, line, function).debug().noquote() << text;
}

void fatal(const char *file, const char *function, int line, const QString &message)
{
    const QString text = prefixedMessage(Error, file, function, line, message);
    // Passed through "%s" so that a percent sign in the message, as in "disk 100% full", is not
    // read as a format.
    QMessageLogger(file, line, function).fatal("%s", qUtf8Printable(text));
}

} // namespace polvane::diag
