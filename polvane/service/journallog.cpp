/*
 * Sends the Qt messages that the flag word lets through to the systemd journal, and decides
 * whether the journal or standard error is to take them. Constructing a JournalLog installs
 * journalHandler for the whole process. The handler has JournalLog::fields() build the entry, adds
 * the thread id, sends it and then hands the full line to the sink's msg signal. The destructor
 * puts back the handler that was found, so handlers installed later must be removed first.
 */
#include "journallog.h"

#include "frame/debuglog.h"
#include "frame/debugqt.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMessageLogContext>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace {

// The journal keeps its own time, process and level: the line carries the rest.
constexpr quint32 JournalFormatMask =
    ~quint32(DebugQt::Date | DebugQt::Time | DebugQt::ProcessThread | DebugQt::LevelTag);

// "9:31415" gives device 9 and inode 31415. An empty value splits into one part and fails. The
// outputs may be overwritten even when the result is false, so use them only on true.
bool parseJournalStream(const QByteArray &value, quint64 &device, quint64 &inode)
{
    const QList<QByteArray> parts = value.split(':');
    if (parts.size() != 2)
        return false;
    bool okDevice = false;
    bool okInode = false;
    device = parts[0].toULongLong(&okDevice);
    inode = parts[1].toULongLong(&okInode);
    return okDevice && okInode;
}

struct MarkedMessage
{
    int level = 0;
    QByteArray file;
    QByteArray function;
    QByteArray line;
};

// The level and the source of a line of the program's own (see debuglog.h): "<marker>
// <level> <file> <function> <line> <class> * 0 <message>".
MarkedMessage parseMarked(const QString &text)
{
    // Level 0 with empty fields marks a line that is not the program's own; fields() then leaves
    // the source out.
    MarkedMessage marked;
    if (!text.startsWith(QLatin1String(DebugQt::Marker)))
        return marked;
    // Without " * " the whole text is split, and value() gives an empty string for a missing
    // piece, so a short line cannot index out of range.
    const QStringList pieces = text.left(text.indexOf(QLatin1String(" * "))).split(QLatin1Char(' '));
    marked.level = pieces.value(1).toInt();
    marked.file = "CODE_FILE=" + pieces.value(2).toUtf8();
    marked.function = "CODE_FUNC=" + pieces.value(3).toUtf8();
    marked.line = "CODE_LINE=" + pieces.value(4).toUtf8();
    return marked;
}

QString fullLine(quint32 flags, const QString &text, qint64 threadId)
{
    return DebugQt::formatLine(flags, text, QDateTime::currentDateTimeUtc(), static_cast<qint64>(::getpid()),
                               threadId);
}

void journalHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    DebugQt *sink = DebugQt::instance();
    quint32 flags = sink ? sink->logFlags() : DebugQt::InitialFlags;
    // Turn every level on, so that the flag word cannot drop the message that explains the abort
    // below.
    if (type == QtFatalMsg)
        flags |= DebugQt::LevelErr | DebugQt::LevelWarn | DebugQt::LevelInfo | DebugQt::LevelUsr1
            | DebugQt::LevelUsr2 | DebugQt::Message;
    // The kernel's thread id, the one that system tools list, not a pthread handle.
    const qint64 threadId = static_cast<qint64>(::syscall(SYS_gettid));
    QList<QByteArray> fields = JournalLog::fields(type, text, flags);
    if (!fields.isEmpty()) {
        fields.append("TID=" + QByteArray::number(threadId));
        std::vector<iovec> vector;
        vector.reserve(static_cast<size_t>(fields.size()));
        // Each iovec only points into its QByteArray, so the list must stay alive and unchanged
        // until the send returns.
        for (QByteArray &field : fields)
            vector.push_back(iovec{field.data(), static_cast<size_t>(field.size())});
        sd_journal_sendv(vector.data(), static_cast<int>(vector.size()));
    }
    // The entry is sent before the abort so that the reason reaches the journal; a fatal line
    // therefore never gets to the msg signal.
    if (type == QtFatalMsg)
        std::abort();
    // The log file takes the line as the standard error stream would have had it.
    if (!fields.isEmpty() && sink && sink->isEmitting())
        emit sink->msg(fullLine(flags, text, threadId));
}

} // namespace

LogTarget chooseLogTarget(const QString &option, bool stderrIsTerminal, const QByteArray &journalStream,
                          quint64 stderrDevice, quint64 stderrInode)
{
    if (option == QLatin1String("journal"))
        return LogTarget::Journal;
    // Any other non-empty option ends here, so JOURNAL_STREAM is looked at only when no option was
    // given.
    if (!option.isEmpty() || stderrIsTerminal)
        return LogTarget::Stderr;
    quint64 device = 0;
    quint64 inode = 0;
    if (!parseJournalStream(journalStream, device, inode))
        return LogTarget::Stderr;
    // Both numbers must match: the variable is inherited, so it is still set when standard error
    // has since been redirected to a file.
    return device == stderrDevice && inode == stderrInode ? LogTarget::Journal : LogTarget::Stderr;
}

LogTarget chooseLogTarget(const QString &option)
{
    struct stat status = {};
    const bool known = ::fstat(STDERR_FILENO, &status) == 0;
    // If fstat fails, an empty stream value is passed, so the zeroed device and inode are never
    // compared and standard error is chosen unless the option asks for the journal.
    return chooseLogTarget(option, ::isatty(STDERR_FILENO) != 0, known ? qgetenv("JOURNAL_STREAM") : QByteArray(),
                           static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino));
}

bool JournalLog::isAvailable()
{
    // Where journald listens for sd_journal_send(); without it the library drops every
    // line without a word.
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

JournalLog::JournalLog()
    : m_previousHandler(qInstallMessageHandler(journalHandler))
{
}

JournalLog::~JournalLog()
{
    qInstallMessageHandler(m_previousHandler);
}

QList<QByteArray> JournalLog::fields(QtMsgType type, const QString &text, quint32 flags)
{
    // The mask clears the flags for date, time, process and thread, so empty values stand in for
    // them.
    const QString line = DebugQt::formatLine(flags & JournalFormatMask, text, QDateTime(), 0, 0);
    if (line.isEmpty())
        return {};
    const MarkedMessage marked = parseMarked(text);
    QList<QByteArray> result{"MESSAGE=" + line.toUtf8(),
                             "PRIORITY=" + QByteArray::number(priority(marked.level, type))};
    if (marked.level != 0)
        result << marked.file << marked.line << marked.function;
    return result;
}

int JournalLog::priority(int level, QtMsgType type)
{
    // Tested from the most severe down, so a level with several bits set gets the highest priority
    // among them. The message type counts only when none of these bits is set.
    if (level & polvane::diag::Error)
        return LOG_ERR;
    if (level & polvane::diag::Warning)
        return LOG_WARNING;
    if (level & polvane::diag::Info)
        return LOG_INFO;
    if (level & (polvane::diag::User1 | polvane::diag::User2))
        return LOG_DEBUG;
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_ERR;
    case QtFatalMsg:
        return LOG_CRIT;
    }
    return LOG_INFO;
}
