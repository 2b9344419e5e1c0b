/*
 * Checks how log messages become text lines and where those lines go. The formatting tests call
 * the static functions of DebugQt with a prepared message, a fixed time and fixed ids, so their
 * results do not depend on when or where they run. The sink tests build a DebugQt and log through
 * the PV_ macros and the Qt message functions, which reach it without being handed the object. The
 * fatal path ends the process, so it is run in a forked child and judged by its error stream and
 * exit status.
 */
#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "frame/logfile.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The words after the marker are, in order, level, source file, function, line and class, then two
// more fields before the free text. The expected strings below depend on this order: 4 gives
// "info", 30 gives "[30]".
const QString kMarked = QStringLiteral(
    "__DEBUGQT_PREFIX__ 4 polvane/modbus/scheduler.cpp Scheduler::addTag 30 Scheduler * 0 add tag 'T' with period 1000");

QDateTime fixedTime(int msec)
{
    // UTC keeps the formatted time independent of the zone of the machine. msec must stay within 0
    // to 999, or the QTime is invalid.
    return QDateTime(QDate(2013, 5, 17), QTime(8, 15, 3, msec), Qt::UTC);
}

} // namespace

class TestDebugQt : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot with the _data suffix first and then calls the test of the same name
    // once for each row.
    void formatBits_data();
    void formatBits();
    void levelFilter_data();
    void levelFilter();
    void unmarkedPassesThrough();
    void errorStreamPrefixes();
    void sinkEmitsLinesAndFilters();
    void logMacroSkipsDisabledLevels();
    void logFileAppends();
    void fatalEndSaysWhy_data();
    void fatalEndSaysWhy();
};

void TestDebugQt::formatBits_data()
{
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<int>("msec");
    QTest::addColumn<QString>("line");

    // Each row that expects text needs a level bit matching the message, since the level filter
    // comes before the formatting. The " : " or ": " at the end of the header appears even when
    // the message part is off.
    const quint32 info = DebugQt::LevelInfo;
    QTest::newRow("message only") << (info | DebugQt::Message) << 0
                                  << QStringLiteral("add tag 'T' with period 1000");
    QTest::newRow("level tag") << (info | DebugQt::LevelTag) << 0 << QStringLiteral("info: : ");
    QTest::newRow("date") << (info | DebugQt::Date) << 0 << QStringLiteral("2013.05.17 : ");
    // The milliseconds are padded to six digits, not turned into microseconds: 42 ms reads
    // .000042, not .042000.
    QTest::newRow("time, six-digit milliseconds")
        << (info | DebugQt::Time) << 42 << QStringLiteral("08:15:03.000042 : ");
    QTest::newRow("7 ms") << (info | DebugQt::Time) << 7 << QStringLiteral("08:15:03.000007 : ");
    QTest::newRow("process and thread") << (info | DebugQt::ProcessThread) << 0
                                        << QStringLiteral("1234/5678 : ");
    QTest::newRow("source and line") << (info | DebugQt::SourceLine) << 0
                                     << QStringLiteral("polvane/modbus/scheduler.cpp[30] : ");
    QTest::newRow("function") << (info | DebugQt::Function) << 0
                              << QStringLiteral("Scheduler::addTag() : ");
    // The class word is put in front of a function name that already carries its class, hence
    // Scheduler twice.
    QTest::newRow("qualified function") << (info | DebugQt::Function | DebugQt::QualifyFunction) << 0
                                        << QStringLiteral("Scheduler::Scheduler::addTag() : ");
    // This bit only modifies the function part. Without that part there is no header, so not even
    // the separator is written.
    QTest::newRow("qualify alone does nothing") << (info | DebugQt::QualifyFunction) << 0 << QString();
    QTest::newRow("default format")
        << (DebugQt::FormatFlags | DebugQt::LevelErr | DebugQt::LevelInfo) << 42
        << QStringLiteral("info: 08:15:03.000042 1234/5678 polvane/modbus/scheduler.cpp[30] "
                          "Scheduler::Scheduler::addTag() : add tag 'T' with period 1000");
}

void TestDebugQt::formatBits()
{
    QFETCH(quint32, flags);
    QFETCH(int, msec);
    QTEST(DebugQt::formatLine(flags, kMarked, fixedTime(msec), 1234, 5678), "line");
}

void TestDebugQt::levelFilter_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<quint32>("levels");
    QTest::addColumn<QString>("tag");

    QTest::newRow("info shown") << 4 << quint32(DebugQt::LevelInfo) << QStringLiteral("info: ");
    QTest::newRow("info dropped with ERR only") << 4 << quint32(DebugQt::LevelErr) << QString();
    QTest::newRow("err shown with ERR only") << 1 << quint32(DebugQt::LevelErr) << QStringLiteral("err: ");
    QTest::newRow("warn") << 2 << quint32(DebugQt::LevelWarn) << QStringLiteral("warn: ");
    // Level 3 has the bits of both err (1) and warn (2). Either setting lets it through, but the
    // tag is err in both cases.
    QTest::newRow("level 3 through warn, tagged err") << 3 << quint32(DebugQt::LevelWarn)
                                                      << QStringLiteral("err: ");
    QTest::newRow("level 3 through err") << 3 << quint32(DebugQt::LevelErr) << QStringLiteral("err: ");
    QTest::newRow("usr1 never by settings") << 32 << quint32(0x7) << QString();
    QTest::newRow("usr2 enabled") << 64 << quint32(DebugQt::LevelUsr2) << QStringLiteral("usr2: ");
    // -1 makes the test write the letter x in place of the level. Such a message is dropped even
    // with all eight low bits set.
    QTest::newRow("not a number is level 0") << -1 << quint32(0xff) << QString();
}

void TestDebugQt::levelFilter()
{
    QFETCH(int, level);
    QFETCH(quint32, levels);
    QFETCH(QString, tag);
    QString text = kMarked;
    // The underscores tie the replacement to the end of the marker, so no other number in the text
    // can be hit. Level 32 gives "__DEBUGQT_PREFIX__ 32 polvane/...".
    text.replace(QStringLiteral("__ 4 "), level < 0 ? QStringLiteral("__ x ")
                                                    : QStringLiteral("__ %1 ").arg(level));
    const QString line = DebugQt::formatLine(levels | DebugQt::LevelTag | DebugQt::Message, text,
                                             fixedTime(0), 1, 2);
    // An empty tag in the row means the whole line must be dropped, not that the tag alone is
    // missing.
    if (tag.isEmpty())
        QVERIFY(line.isEmpty());
    else
        QCOMPARE(line, tag + QStringLiteral(": add tag 'T' with period 1000"));
}

void TestDebugQt::unmarkedPassesThrough()
{
    const QString text = QStringLiteral("QObject::connect: invalid nullptr parameter");
    // Flags of 0 enable no level, yet text without the marker comes back unchanged.
    QCOMPARE(DebugQt::formatLine(0, text, fixedTime(0), 1, 2), text);
    QCOMPARE(DebugQt::formatLine(DebugQt::InitialFlags, text, fixedTime(0), 1, 2), text);
    // The marker is case-sensitive.
    const QString lower = QStringLiteral("__debugqt_prefix__ 4 a b 1 c * 0 x");
    QCOMPARE(DebugQt::formatLine(DebugQt::InitialFlags, lower, fixedTime(0), 1, 2), lower);
}

void TestDebugQt::errorStreamPrefixes()
{
    QCOMPARE(DebugQt::errorStreamText(QtDebugMsg, QStringLiteral("x")), QStringLiteral("x"));
    QCOMPARE(DebugQt::errorStreamText(QtWarningMsg, QStringLiteral("x")), QStringLiteral("Warning: x"));
    QCOMPARE(DebugQt::errorStreamText(QtCriticalMsg, QStringLiteral("x")), QStringLiteral("Critical: x"));
    QCOMPARE(DebugQt::errorStreamText(QtFatalMsg, QStringLiteral("x")), QStringLiteral("Fatal: x"));
}

void TestDebugQt::sinkEmitsLinesAndFilters()
{
    DebugQt sink(DebugQt::FormatFlags | DebugQt::LevelErr);
    sink.setEmitting(true);
    QSignalSpy spy(&sink, &DebugQt::msg);

    PV_INFO(QStringLiteral("hidden"));
    PV_ERR(QStringLiteral("shown %1").arg(7));
    qWarning("toolkit says %s", "hello");
    qDebug("%s", "");
    // Four messages give two signals: the info line is filtered by its level and the empty debug
    // message is dropped.
    QCOMPARE(spy.count(), 2);
    const QString errLine = spy.at(0).at(0).toString();
    QVERIFY2(errLine.startsWith(QStringLiteral("err: ")), qPrintable(errLine));
    // Only the start, the end and the file name are compared, because time, ids and line number
    // vary between runs and edits.
    QVERIFY2(errLine.endsWith(QStringLiteral("TestDebugQt::sinkEmitsLinesAndFilters() : shown 7")),
             qPrintable(errLine));
    QVERIFY(errLine.contains(QStringLiteral("tests/frame/tst_debugqt.cpp[")));
    // Unmarked toolkit messages pass whatever the levels say, unchanged.
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("toolkit says hello"));

    sink.setLogFlags(DebugQt::FormatFlags | DebugQt::LevelInfo);
    PV_INFO(QStringLiteral("now shown"));
    QCOMPARE(spy.count(), 3);
    QVERIFY(spy.at(2).at(0).toString().startsWith(QStringLiteral("info: ")));

    // With emitting off no signal is sent, although the info level is still enabled.
    sink.setEmitting(false);
    PV_INFO(QStringLiteral("printed only"));
    QCOMPARE(spy.count(), 3);
}

void TestDebugQt::logMacroSkipsDisabledLevels()
{
    // The macros consult the flags of this object, so it must exist although no later line names
    // it.
    DebugQt sink(DebugQt::FormatFlags | DebugQt::LevelErr);
    int built = 0;
    auto message = [&built] {
        ++built;
        return QStringLiteral("expensive");
    };
    PV_INFO(message());
    // The macro does not evaluate its argument when the level is off, so a log argument must not
    // have side effects the program relies on.
    QCOMPARE(built, 0);
    PV_ERR(message());
    QCOMPARE(built, 1);
}

void TestDebugQt::logFileAppends()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("quelt.log"));
    appendLogLine(path, QStringLiteral("first"));
    appendLogLine(path, QStringLiteral("second"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("first\nsecond\n"));
    // A file that cannot be opened is skipped without harm.
    appendLogLine(dir.filePath(QStringLiteral("missing/folder/quelt.log")), QStringLiteral("lost"));
}

void TestDebugQt::fatalEndSaysWhy_data()
{
    // Whatever the flags filter out, the reason for a fatal end must still reach the error stream.
    QTest::addColumn<quint32>("flags");
    QTest::newRow("everything on") << DebugQt::InitialFlags;
    QTest::newRow("errors filtered out") << (DebugQt::FormatFlags | DebugQt::LevelInfo);
    QTest::newRow("no message part") << (DebugQt::InitialFlags & ~quint32(DebugQt::Message));
    QTest::newRow("all off") << quint32(0);
}

// The fatal path aborts, so it runs in a child whose error stream we read.
void TestDebugQt::fatalEndSaysWhy()
{
    QFETCH(quint32, flags);
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        // The child inherits signal handlers across fork. With the default action restored, abort
        // ends it by SIGABRT, which the parent checks for.
        std::signal(SIGABRT, SIG_DFL);
        DebugQt sink(flags);
        PV_FATAL(QStringLiteral("cannot go on: %1").arg(42));
        ::_exit(0); // not reached when the fatal path works
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end by now; otherwise read would never report the end of
    // the stream and the loop would hang.
    QByteArray output;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child with much output cannot block on a full
    // pipe while the parent waits for it.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A child that got past the fatal call would exit normally with 0 and fail here, with its
    // output shown as the message.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, output.constData());
    QVERIFY2(output.startsWith("Fatal: "), output.constData());
    QVERIFY2(output.contains("cannot go on: 42"), output.constData());
}

QTEST_GUILESS_MAIN(TestDebugQt)
#include "tst_debugqt.moc"
