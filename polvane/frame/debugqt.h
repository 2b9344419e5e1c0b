#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <atomic>

class QDateTime;

// The process-wide diagnostic sink, installed as the toolkit's message handler.
// Messages with the "__DEBUGQT_PREFIX__" head are filtered by level and formatted
// by the flag word; others pass through as they are. Every finished line goes to
// the standard error stream and, while emitting is on, out through msg().
class DebugQt : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DebugQt)

public:
    enum Flag : quint32 {
        LevelErr = 0x00000001,
        LevelWarn = 0x00000002,
        LevelInfo = 0x00000004,
        LevelUsr1 = 0x00000020,
        LevelUsr2 = 0x00000040,
        Message = 0x00010000,
        Date = 0x00020000,
        Time = 0x00040000,
        ProcessThread = 0x00080000,
        SourceLine = 0x00200000,
        Function = 0x00400000,
        LevelTag = 0x00800000,
        QualifyFunction = 0x08000000,
    };

    // Format bits of every line: all of the above but the date.
    static constexpr quint32 FormatFlags = 0x08ED0000;
    static constexpr quint32 InitialFlags = 0x08ED0007;
    static constexpr const char *Marker = "__DEBUGQT_PREFIX__";

    explicit DebugQt(quint32 flags = InitialFlags, QObject *parent = nullptr);
    ~DebugQt() override;

    // The installed sink, or nullptr before creation and after destruction.
    static DebugQt *instance();

    quint32 logFlags() const;
    void setLogFlags(quint32 flags);
    bool isEmitting() const;
    void setEmitting(bool on);

    // True when the sink lets a marked message of this level through. Without a
    // sink every level passes (the toolkit's default handler prints it).
    static bool levelEnabled(int level);

    // The log line for a message text, or an empty string when the message is
    // dropped. Unmarked text is returned unchanged.
    static QString formatLine(quint32 flags, const QString &text, const QDateTime &utcNow,
                              qint64 processId, qint64 threadId);

    // What goes to the standard error stream for a finished line (without the
    // line break): the type's prefix and the line.
    static QString errorStreamText(QtMsgType type, const QString &line);

    // The handler body; public so that tests can drive it without the toolkit.
    void handleMessage(QtMsgType type, const QString &text);

signals:
    void msg(const QString &line);

private:
    std::atomic<quint32> m_logFlags{InitialFlags};
    std::atomic<bool> m_emitting{false};
    QtMessageHandler m_previousHandler = nullptr;
};
