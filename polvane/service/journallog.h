#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

// Where the diagnostic lines go: the standard error stream (as always) or the journal.
enum class LogTarget { Stderr, Journal };

// The choice: "--log journal" or "--log stderr" decide; without the option (an empty
// `option`) the journal is taken when systemd connected standard error to it, which it
// says by JOURNAL_STREAM ("device:inode" of that stream) and which holds only while
// standard error is still that stream and no terminal. An unknown option gives the
// standard error stream; the caller refuses such an option before asking.
LogTarget chooseLogTarget(const QString &option, bool stderrIsTerminal, const QByteArray &journalStream,
                          quint64 stderrDevice, quint64 stderrInode);
// The same for this process: its JOURNAL_STREAM and its standard error.
LogTarget chooseLogTarget(const QString &option);

// While it exists, the diagnostic sink's lines go to the journal instead of the standard
// error stream: each line with the priority of its level, and the source file, line and
// function as the journal's CODE_* fields. The sink's flag word still picks the levels.
// Made after the DebugQt sink and destroyed before it, in the main thread.
class JournalLog
{
public:
    JournalLog();
    ~JournalLog();
    Q_DISABLE_COPY_MOVE(JournalLog)

    // True when a journal runs to take the lines.
    static bool isAvailable();

    // The syslog priority of a diagnostic level (debuglog.h) or, for a line that is not
    // the program's own (level 0), of the toolkit's message type.
    static int priority(int level, QtMsgType type);
    // The journal fields of a message (MESSAGE, PRIORITY and, for the program's own lines,
    // CODE_FILE, CODE_LINE, CODE_FUNC), or none when the flag word drops the message.
    static QList<QByteArray> fields(QtMsgType type, const QString &text, quint32 flags);

private:
    QtMessageHandler m_previousHandler = nullptr;
};
