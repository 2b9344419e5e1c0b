// The service pieces on their own: where the log goes, the process signals as Qt
// signals, and the service manager's notifications over a socket of the test's own.

#include "notifysocket.h"

#include "frame/debuglog.h"
#include "frame/debugqt.h"
#include "service/journallog.h"
#include "service/malloctuning.h"
#include "service/signalwatcher.h"
#include "service/systemdnotifier.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <csignal>
#include <syslog.h>
#include <unistd.h>

namespace {

// Sets an environment variable for the life of the guard, then puts the old state back.
class EnvGuard
{
public:
    // The members record the old state before the body changes the variable. m_wasSet is needed
    // beside m_old, because qgetenv() gives an empty array both for an unset variable and for one
    // set to nothing.
    EnvGuard(const char *name, const QByteArray &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        // Null and empty differ here: QByteArray() removes the variable, QByteArray("") would set
        // it to an empty string.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Two guards on one name must end in reverse order, as locals do. In
    // notifierSilentWithoutSocket() the inner one puts back "unset", then the outer one the state
    // from before the test.
    ~EnvGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    Q_DISABLE_COPY_MOVE(EnvGuard)

private:
    // Just the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// A Qt message handler is a plain function without a context argument, so the text reaches
// markedText() through this variable.
QString s_captured;

void capture(QtMsgType, const QMessageLogContext &, const QString &text)
{
    s_captured = text;
}

// The text a diagnostic line hands the toolkit's message handler.
QString markedText(int level, const QString &message)
{
    // The handler is swapped for one write and then put back, so that QtTest's own handling of
    // messages goes on. The write must reach the handler before it returns, since s_captured is
    // read straight after.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    polvane::diag::write(level, "polvane/engine/worker.cpp", "void Worker::run(int)", 42, message);
    qInstallMessageHandler(previous);
    return s_captured;
}

} // namespace

// QtTest calls each _data slot before the test of the same name, which then runs once per row.
// Environment and signal handlers belong to the whole process, so a test must leave them as it
// found them.
class tst_Service : public QObject
{
    Q_OBJECT

private slots:
    void logTarget_data();
    void logTarget();
    void priority_data();
    void priority();
    void journalFields_data();
    void journalFields();
    void signalsBecomeQtSignals();
    void notifierReadyWatchdogStopping();
    void notifierSilentWithoutSocket();
    void mallocTunables_data();
    void mallocTunables();
};

void tst_Service::logTarget_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QByteArray>("journalStream");
    QTest::addColumn<bool>("journal");

    // Standard error is device 2049, inode 77 in every row.
    QTest::newRow("journal forced") << "journal" << true << QByteArray() << true;
    // A forced option wins over the detection: this stream matches and still loses.
    QTest::newRow("stderr forced over a matching stream") << "stderr" << false << QByteArray("2049:77") << false;
    QTest::newRow("unknown option") << "syslog" << false << QByteArray("2049:77") << false;
    // With an empty option the choice is automatic: no terminal, and both numbers of the stream
    // equal to those of standard error.
    QTest::newRow("systemd's stream") << "" << false << QByteArray("2049:77") << true;
    QTest::newRow("stream but a terminal") << "" << true << QByteArray("2049:77") << false;
    QTest::newRow("no stream") << "" << false << QByteArray() << false;
    // Inherited from a service by a program that redirected its standard error.
    QTest::newRow("other inode") << "" << false << QByteArray("2049:78") << false;
    QTest::newRow("other device") << "" << false << QByteArray("2050:77") << false;
    QTest::newRow("not numbers") << "" << false << QByteArray("a:b") << false;
    QTest::newRow("one number") << "" << false << QByteArray("2049") << false;
    QTest::newRow("three parts") << "" << false << QByteArray("2049:77:1") << false;
    QTest::newRow("empty parts") << "" << false << QByteArray(":") << false;
}

void tst_Service::logTarget()
{
    QFETCH(QString, option);
    QFETCH(bool, terminal);
    QFETCH(QByteArray, journalStream);
    QFETCH(bool, journal);
    // The result is reduced to journal or not, so a false row does not tell which other target was
    // chosen. The last two arguments are device and inode, in the order of "2049:77".
    QCOMPARE(chooseLogTarget(option, terminal, journalStream, 2049, 77) == LogTarget::Journal, journal);
}

void tst_Service::priority_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("priority");

    // The program's lines all arrive as debug messages; their level decides.
    QTest::newRow("ERR") << 1 << int(QtDebugMsg) << LOG_ERR;
    QTest::newRow("WARN") << 2 << int(QtDebugMsg) << LOG_WARNING;
    QTest::newRow("INFO") << 4 << int(QtDebugMsg) << LOG_INFO;
    QTest::newRow("USR1") << 32 << int(QtDebugMsg) << LOG_DEBUG;
    QTest::newRow("USR2") << 64 << int(QtDebugMsg) << LOG_DEBUG;
    // A level other than 0 beats the message type: a fatal message with level 1 is LOG_ERR, while
    // with level 0 it is LOG_CRIT.
    QTest::newRow("ERR at fatal") << 1 << int(QtFatalMsg) << LOG_ERR;
    QTest::newRow("toolkit warning") << 0 << int(QtWarningMsg) << LOG_WARNING;
    QTest::newRow("toolkit critical") << 0 << int(QtCriticalMsg) << LOG_ERR;
    QTest::newRow("toolkit fatal") << 0 << int(QtFatalMsg) << LOG_CRIT;
    QTest::newRow("toolkit debug") << 0 << int(QtDebugMsg) << LOG_DEBUG;
}

void tst_Service::priority()
{
    QFETCH(int, level);
    QFETCH(int, type);
    QFETCH(int, priority);
    QCOMPARE(JournalLog::priority(level, static_cast<QtMsgType>(type)), priority);
}

void tst_Service::journalFields_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<QList<QByteArray>>("fields");

    // The tail shared by the rows. The function field has lost its return type and arguments:
    // "void Worker::run(int)" becomes "Worker::run".
    const QList<QByteArray> source{"CODE_FILE=polvane/engine/worker.cpp", "CODE_LINE=42", "CODE_FUNC=Worker::run"};
    // The journal has its own time, process and priority: the line does without them.
    QTest::newRow("error") << 1 << DebugQt::InitialFlags
                           << (QList<QByteArray>{"MESSAGE=polvane/engine/worker.cpp[42] Worker::Worker::run() : port gone",
                                                 "PRIORITY=3"}
                               + source);
    QTest::newRow("info") << 4 << DebugQt::InitialFlags
                          << (QList<QByteArray>{"MESSAGE=polvane/engine/worker.cpp[42] Worker::Worker::run() : port gone",
                                                "PRIORITY=6"}
                              + source);
    // The flags shape MESSAGE alone: the prefix with file and function goes, the CODE_ fields
    // stay.
    QTest::newRow("message only") << 2 << quint32(DebugQt::Message | DebugQt::LevelWarn)
                                  << (QList<QByteArray>{"MESSAGE=port gone", "PRIORITY=4"} + source);
    // InitialFlags does not include level 32, and an empty list means that there is nothing to
    // log.
    QTest::newRow("level switched off") << 32 << DebugQt::InitialFlags << QList<QByteArray>();
}

void tst_Service::journalFields()
{
    QFETCH(int, level);
    QFETCH(quint32, flags);
    QFETCH(QList<QByteArray>, fields);
    // The type is QtDebugMsg in every row, so the priority has to come from the level carried in
    // the marked text.
    QCOMPARE(JournalLog::fields(QtDebugMsg, markedText(level, QStringLiteral("port gone")), flags), fields);
    // Lines that are not the program's own pass as they are, with the type's priority.
    QCOMPARE(JournalLog::fields(QtWarningMsg, QStringLiteral("QSocketNotifier: invalid socket"), flags),
             (QList<QByteArray>{"MESSAGE=QSocketNotifier: invalid socket", "PRIORITY=4"}));
}

void tst_Service::signalsBecomeQtSignals()
{
    SignalWatcher watcher;
    // The handlers must be in place before the first kill(): by default each of the three signals
    // ends the process, and the test with it.
    QVERIFY(watcher.isValid());
    {
        // One process, one set of handlers.
        SignalWatcher second;
        // The end of the refused watcher must leave the first one's handlers alone, as the signals
        // below still depend on them.
        QVERIFY(!second.isValid());
    }
    QSignalSpy reload(&watcher, &SignalWatcher::reloadRequested);
    QSignalSpy terminate(&watcher, &SignalWatcher::terminateRequested);

    ::kill(::getpid(), SIGHUP);
    // wait() counts what arrives while it runs, so the watcher has to emit from the event loop and
    // not during kill().
    QVERIFY(reload.wait(5000));
    QCOMPARE(terminate.count(), 0);

    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    // Both signals are sent before the event loop runs again; neither may be lost, and their order
    // must hold.
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 2, 5000);
    QCOMPARE(terminate.at(0).at(0).toInt(), SIGTERM);
    QCOMPARE(terminate.at(1).at(0).toInt(), SIGINT);
    QCOMPARE(reload.count(), 1);
}

void tst_Service::notifierReadyWatchdogStopping()
{
    NotifySocket socket;
    QVERIFY(socket.isValid());
    EnvGuard notify("NOTIFY_SOCKET", socket.path());
    EnvGuard watchdog("WATCHDOG_USEC", "200000");
    // Unset, so that an inherited process number cannot switch the watchdog off.
    EnvGuard watchdogPid("WATCHDOG_PID", QByteArray());

    // Built after the guards, because its state is checked at once against the environment they
    // set. It also ends before them and before the socket.
    SystemdNotifier notifier;
    QVERIFY(notifier.isActive());
    // 200000 microseconds are 200 ms; pinging at half of that gives 100 ms and leaves room for a
    // late ping.
    QCOMPARE(notifier.watchdogIntervalMs(), 100);
    // No pings before the service is ready.
    QCOMPARE(socket.received().size(), 0);

    // In a notification a newline separates assignments, so the one in the status must become a
    // space or "second line" would be read as a field of its own.
    notifier.ready(QStringLiteral("polling 3 tags\nsecond line"));
    QTRY_VERIFY(socket.indexOf("READY=1") >= 0);
    QVERIFY(socket.received().contains("STATUS=polling 3 tags second line"));
    QTRY_VERIFY_WITH_TIMEOUT(socket.count("WATCHDOG=1") >= 3, 5000);

    notifier.reloading();
    notifier.ready();
    // The first READY=1 is already in the list, so the search starts at RELOADING=1 and finds the
    // one sent after it.
    QTRY_VERIFY(socket.indexOf("READY=1", socket.indexOf("RELOADING=1")) > 0);

    notifier.stopping();
    QTRY_VERIFY(socket.indexOf("STOPPING=1") >= 0);
    // After STOPPING=1 the pings end; one more interval must bring none.
    const int pings = socket.count("WATCHDOG=1");
    // 300 ms is three intervals of 100 ms, enough for a timer that still ran to show itself.
    QTest::qWait(300);
    QCOMPARE(socket.count("WATCHDOG=1"), pings);
}

void tst_Service::notifierSilentWithoutSocket()
{
    NotifySocket socket;
    EnvGuard notify("NOTIFY_SOCKET", QByteArray());
    EnvGuard watchdog("WATCHDOG_USEC", "200000");
    {
        SystemdNotifier notifier;
        QVERIFY(!notifier.isActive());
        // Without a socket the interval is 0 although WATCHDOG_USEC is set, and ready() must then
        // do no harm.
        QCOMPARE(notifier.watchdogIntervalMs(), 0);
        notifier.ready();
    }
    // A watchdog meant for another process is not ours to ping.
    EnvGuard socketBack("NOTIFY_SOCKET", socket.path());
    // Any number but our own will do. The notifier stays active for its other messages; just the
    // pings are off.
    EnvGuard otherPid("WATCHDOG_PID", QByteArray::number(::getpid() + 1));
    SystemdNotifier notifier;
    QVERIFY(notifier.isActive());
    QCOMPARE(notifier.watchdogIntervalMs(), 0);
}

void tst_Service::mallocTunables_data()
{
    QTest::addColumn<QByteArray>("current"); // null: unset
    QTest::addColumn<QByteArray>("tuned");   // empty: no restart
    const QByteArray off("glibc.malloc.tcache_count=0");
    QTest::newRow("unset") << QByteArray() << off;
    QTest::newRow("empty") << QByteArray("") << off;
    // Tunables are joined by colons, and the new one goes to the end. The two rows above get no
    // leading colon.
    QTest::newRow("other tunables kept") << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1")
                                         << "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1:" + off;
    QTest::newRow("the user's size") << QByteArray("glibc.malloc.tcache_count=7") << QByteArray();
    QTest::newRow("the user's size, after others") << QByteArray("glibc.malloc.arena_max=2:glibc.malloc.tcache_count=3")
                                                   << QByteArray();
    // The whole name has to match: a search for the bare text "glibc.malloc.tcache_count" would
    // take this for the user's own setting.
    QTest::newRow("only a longer name") << QByteArray("glibc.malloc.tcache_count_x=1")
                                        << "glibc.malloc.tcache_count_x=1:" + off;
}

void tst_Service::mallocTunables()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, tuned);
    // constData() of a null array points to an empty string, so "unset" has to be turned into
    // nullptr by hand. An empty result equals the null arrays in the table, as QByteArray compares
    // them as equal.
    QCOMPARE(QByteArray::fromStdString(tunedMallocTunables(current.isNull() ? nullptr : current.constData())), tuned);
}

QTEST_GUILESS_MAIN(tst_Service)
#include "tst_service.moc"
