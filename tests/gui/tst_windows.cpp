// The window's small parts: the log and traffic windows, the manual's viewer, the
// status-bar clock, the statistics page and the settings dialog.

#include "app/application.h"
#include "base/scripteddialogs.h"
#include "frame/appsettings.h"
#include "settings/settingsdialog.h"
#include "windows/clocklabel.h"
#include "windows/debugwindow.h"
#include "windows/helpviewer.h"
#include "windows/linerelay.h"
#include "windows/logview.h"
#include "windows/statisticspage.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

namespace {

// Finds a descendant at any depth by type and object name. The result is null when nothing
// matches, and the callers mostly use it at once, so the names passed in must equal the object
// names the windows set.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QStringList numbered(const QString &prefix, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("%1 %2").arg(prefix).arg(i));
    return lines;
}

// The text of the line at the top of the view.
QString topLine(LogView *view)
{
    // The point is in viewport coordinates, one pixel inside the corner. With no row there, the
    // index is invalid and the result is an empty string.
    return view->indexAt(QPoint(1, 1)).data().toString();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() before them
// and cleanupTestCase() after. A slot whose name ends in _data fills the table for the slot of the
// same name, which then runs once per row. Each test builds its own window, so only m_dir and the
// AppSettings instance are shared.
class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void debugWindowSimplifiesLines_data();
    void debugWindowSimplifiesLines();
    void debugWindowLineLimit();
    void debugWindowBurstIsOneStep();
    void debugWindowClearAndSave();
    void debugWindowFollowsOrStaysPut();
    void debugWindowCopiesSelectedLines();
    void debugWindowShowsLongLinesWhole();
    void relayDeliversBurstsBounded();
    void helpViewer();
    void clockTicks();
    void statisticsPagePause();
    void settingsDialogFillsAndAccepts_data();
    void settingsDialogFillsAndAccepts();
    void settingsDialogEdgeValues();
    void settingsDialogModeEnablesItsEditor();
    void settingsDialogCarriesTheMqttPage();

private:
    // Removed with its contents when the test object goes out of scope in main(), after the last
    // test has run.
    QTemporaryDir m_dir;
};

void TestWindows::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // On Linux this moves the user's data directory into the temporary one, for whatever looks it
    // up from here on. The Application object in main() already exists by then.
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
}

void TestWindows::cleanupTestCase()
{
    // Drops the shared instance the settings tests copy from, while the temporary directory still
    // exists.
    AppSettings::destroyInstance();
}

void TestWindows::debugWindowSimplifiesLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two blanks") << "12:00:00.001 P1 TX: 01  03" << "12:00:00.001 P1 TX: 01 03";
    // Blanks at both ends go, line break included, and each run of tabs and blanks inside becomes
    // one blank.
    QTest::newRow("tabs and ends") << "\t a \t\t b \n" << "a b";
    QTest::newRow("empty") << "   " << "";
}

void TestWindows::debugWindowSimplifiesLines()
{
    QFETCH(QString, line);
    DebugWindow window;
    window.append(line);
    // The window is never shown and no event loop runs here, so lines() has to count lines that
    // were just appended. value(0) gives an empty string for a missing line too, so the "empty"
    // row holds whether a blank line is kept or dropped.
    QTEST(window.lines().value(0), "shown");
}

void TestWindows::debugWindowLineLimit()
{
    DebugWindow window;
    // The default matters beyond this test: debugWindowFollowsOrStaysPut() sends bursts of exactly
    // this size without setting a limit.
    QCOMPARE(window.lineLimit(), 1000);
    window.setLineLimit(5);
    for (int i = 1; i <= 5; ++i)
        window.append(QStringLiteral("line %1").arg(i));
    QCOMPARE(window.lines().size(), 5);
    window.append(QStringLiteral("line 6"));
    // The sixth line pushes out the oldest one, and the rest keep their order.
    QCOMPARE(window.lines(), (QStringList{QStringLiteral("line 2"), QStringLiteral("line 3"), QStringLiteral("line 4"),
                                          QStringLiteral("line 5"), QStringLiteral("line 6")}));
    // Values out of range are expected to be ignored, not moved to the nearest allowed value: the
    // limit stays at 5.
    for (int limit : {0, 10000, -3}) {
        window.setLineLimit(limit);
        QCOMPARE(window.lineLimit(), 5);
    }
    // A hidden window holds no more than its limit either, however much arrives.
    for (int i = 0; i < 1000; ++i)
        window.append(QStringLiteral("more %1").arg(i));
    // Read before lines() is called, so that it sees the queue just as the thousand appends left
    // it.
    QVERIFY(window.pendingCount() <= 5);
    QCOMPARE(window.lines().last(), QStringLiteral("more 999"));
    QCOMPARE(window.view()->model()->rowCount(), 5);
}

void TestWindows::debugWindowBurstIsOneStep()
{
    DebugWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One rowsInserted signal stands for one insertion of any number of rows, so its count tells a
    // single step from 200 separate ones.
    QSignalSpy inserted(window.view()->model(), &QAbstractItemModel::rowsInserted);
    // Appending lets nothing else run: the lines wait for the event loop.
    for (int i = 0; i < 200; ++i)
        window.append(QStringLiteral("burst %1").arg(i));
    // Exact counts are possible because nothing has returned to the event loop since the first
    // append: all 200 lines wait and the model is still empty.
    QCOMPARE(window.pendingCount(), 200);
    QCOMPARE(window.view()->model()->rowCount(), 0);
    // The retrying compare runs the event loop, which is what lets the waiting lines reach the
    // model. 200 lines are below the default limit, so none may be lost.
    QTRY_COMPARE(window.pendingCount(), 0);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(window.lines().size(), 200);
    QCOMPARE(window.lines().constLast(), QStringLiteral("burst 199"));
}

void TestWindows::debugWindowClearAndSave()
{
    // Stands in for the real dialogs: answerFile() sets the path the next file dialog returns, and
    // asked() records each dialog in order. It has to exist before the first click that opens one.
    ScriptedDialogs dialogs;
    DebugWindow window;
    window.append(QStringLiteral("first"));
    window.append(QStringLiteral("second"));

    const QString path = m_dir.filePath(QStringLiteral("log.txt"));
    dialogs.answerFile(path);
    // The click is handled before mouseClick() returns, so the file can be read back straight
    // away.
    QTest::mouseClick(child<QPushButton>(&window, "saveButton"), Qt::LeftButton);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Lines are joined by line breaks, with none after the last.
    QCOMPARE(saved.readAll(), QByteArray("first\nsecond"));
    QCOMPARE(dialogs.asked().first().title, QStringLiteral("Save log to file.."));
    QCOMPARE(dialogs.count(QStringLiteral("critical")), 0);

    // A file that cannot be opened, and one that cannot take the text.
    const QString noFolder = m_dir.filePath(QStringLiteral("missing/log.txt"));
    // The folder "missing" does not exist, so opening the file for writing fails.
    dialogs.answerFile(noFolder);
    QTest::mouseClick(child<QPushButton>(&window, "saveButton"), Qt::LeftButton);
    QCOMPARE(dialogs.asked().last().kind, QStringLiteral("critical"));
    QCOMPARE(dialogs.asked().last().title, QStringLiteral("Error.."));
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("Can't open file '%1' for writing").arg(noFolder));
    // On Linux this device opens normally but refuses each write as if the disk were full. It
    // reaches the error that appears only after a successful open.
    dialogs.answerFile(QStringLiteral("/dev/full"));
    QTest::mouseClick(child<QPushButton>(&window, "saveButton"), Qt::LeftButton);
    QCOMPARE(dialogs.asked().last().kind, QStringLiteral("critical"));
    QVERIFY2(dialogs.asked().last().text.startsWith(QStringLiteral("Can't write file '/dev/full': ")),
             qPrintable(dialogs.asked().last().text));
    // Cancelled: nothing written, nothing said.
    const int asked = int(dialogs.asked().size());
    // No answer is set this time, which counts as cancelling. The record grows by one, the file
    // dialog itself; an error message would make it two.
    QTest::mouseClick(child<QPushButton>(&window, "saveButton"), Qt::LeftButton);
    QCOMPARE(dialogs.asked().size(), asked + 1);

    QTest::mouseClick(child<QPushButton>(&window, "clearButton"), Qt::LeftButton);
    QVERIFY(window.lines().isEmpty());
}

// Bursts as the traffic of many ports makes them: the view holds its limit, the newest
// line last and in sight while the user is at the bottom; scrolled up, the user keeps
// reading the same line while it is held.
void TestWindows::debugWindowFollowsOrStaysPut()
{
    DebugWindow window;
    // Small enough that 1000 rows cannot fit, so there is a scroll range to test.
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    LogView *view = child<LogView>(&window, "pte_msgs");
    QVERIFY(view);
    QScrollBar *bar = view->verticalScrollBar();
    for (int burst = 0; burst < 10; ++burst) {
        // Each burst is as long as the default limit, so it replaces everything from the burst
        // before.
        window.appendLines(numbered(QStringLiteral("burst %1 line").arg(burst), 1000));
        // Moves the waiting lines into the model now, so the checks below need not wait for the
        // event loop.
        window.flush();
        QCOMPARE(view->model()->rowCount(), 1000);
        QCOMPARE(window.lines().constLast(), QStringLiteral("burst %1 line 999").arg(burst));
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }
    const QModelIndex newest = view->model()->index(999, 0);
    // Checks the place of the last row on screen as well, since a scroll bar at its maximum does
    // not by itself prove the row is in sight.
    QVERIFY(view->viewport()->rect().contains(view->visualRect(newest).bottomLeft()));

    // Scrolled up to read: new lines push old ones out from the front, the line at the
    // top stays at the top.
    bar->setValue(100);
    // The scroll bar counts rows, not pixels: value 100 puts row 100 at the top.
    const QString reading = topLine(view);
    QCOMPARE(reading, QStringLiteral("burst 9 line 100"));
    window.appendLines(numbered(QStringLiteral("later"), 30));
    window.flush();
    QCOMPARE(view->model()->rowCount(), 1000);
    QCOMPARE(topLine(view), reading);
    // 30 lines came in and 30 went out at the front, so the line that was row 100 is now row 70.
    // The bar has to move by that much for the text to stay still.
    QCOMPARE(bar->value(), 70);
    // When the line read is dropped, the view rests at the oldest line, not the newest.
    window.appendLines(numbered(QStringLiteral("flood"), 500));
    window.flush();
    QCOMPARE(bar->value(), 0);
    QCOMPARE(topLine(view), QStringLiteral("burst 9 line 530"));

    // Back at the bottom, the view follows again; a smaller limit keeps following.
    view->scrollToBottom();
    window.appendLines(numbered(QStringLiteral("again"), 10));
    window.flush();
    QCOMPARE(bar->value(), bar->maximum());
    // A smaller limit trims the oldest rows at once, without waiting for new lines.
    window.setLineLimit(50);
    QCOMPARE(view->model()->rowCount(), 50);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(window.lines().constLast(), QStringLiteral("again 9"));
}

void TestWindows::debugWindowCopiesSelectedLines()
{
    DebugWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.appendLines(numbered(QStringLiteral("line"), 5));
    window.flush();
    LogView *view = window.view();
    // Works out the position at each call, since rows may have moved. It is in viewport
    // coordinates, so the clicks go to the viewport while the keys go to the view.
    const auto rowCentre = [view](int row) { return view->visualRect(view->model()->index(row, 0)).center(); };
    // Selected with the mouse from the last line up to the second: copied in their order.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(3));
    // Shift extends the selection from the row clicked before, here from row 3 back to row 1.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(1));
    // Emptied first, so that text left from earlier cannot pass for a copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line 1\nline 2\nline 3"));
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(QStringLiteral("line"), 5).join(QLatin1Char('\n')));

    // The context menu's Select All, then Copy.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(0));
    // With ActionsContextMenu the widget's own actions make up the menu, in this order. The test
    // can trigger them directly without opening a menu.
    const QList<QAction *> menu = view->actions();
    QCOMPARE(menu.size(), 2);
    QCOMPARE(view->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(menu.at(0)->text(), QStringLiteral("Copy"));
    QCOMPARE(menu.at(1)->text(), QStringLiteral("Select All"));
    menu.at(1)->trigger();
    menu.at(0)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(QStringLiteral("line"), 5).join(QLatin1Char('\n')));
    // The selection follows its lines when older ones are dropped.
    window.setLineLimit(3);
    menu.at(0)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), numbered(QStringLiteral("line"), 5).mid(2).join(QLatin1Char('\n')));
}

// All lines share the height of one text line, and a line longer than the first is
// shown whole, reachable by scrolling sideways, not cut at the first line's width.
void TestWindows::debugWindowShowsLongLinesWhole()
{
    DebugWindow window;
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    LogView *view = window.view();
    const QFontMetrics metrics(view->font());
    // 306 characters, far wider than the window, and placed after a short line so that a width
    // taken from the first row alone would show up.
    const QString longLine = QStringLiteral("01 03 ") + QString(300, QLatin1Char('f'));
    window.appendLines({QStringLiteral("short"), longLine});
    window.flush();
    const QRect rect = view->visualRect(view->model()->index(1, 0));
    QCOMPARE(rect.height(), metrics.lineSpacing());
    QVERIFY2(rect.width() >= metrics.horizontalAdvance(longLine), qPrintable(QString::number(rect.width())));
    QVERIFY(view->horizontalScrollBar()->maximum() > 0);
    // Once the long line is dropped, the width shrinks back.
    window.setLineLimit(1);
    window.appendLines({QStringLiteral("short again")});
    window.flush();
    // Retried because the scroll range may be brought up to date only once the event loop runs.
    QTRY_COMPARE(view->horizontalScrollBar()->maximum(), 0);
}

void TestWindows::relayDeliversBurstsBounded()
{
    LineRelay relay;
    relay.setLimit(100);
    // Counts deliveries, not lines: each signal carries a whole list.
    QSignalSpy delivered(&relay, &LineRelay::lines);
    // A flood from another thread, as the ports' workers make it.
    QThread *producer = QThread::create([&relay] {
        for (int i = 0; i < 1000; ++i)
            relay.push(QStringLiteral("line %1").arg(i));
    });
    producer->start();
    // Waiting blocks this thread, so its event loop delivers nothing meanwhile and the whole flood
    // comes out as one signal. It also makes sure the thread has ended before it is deleted and
    // before the relay it refers to goes away.
    QVERIFY(producer->wait(10000));
    delete producer;
    QTRY_COMPARE(delivered.size(), 1);
    const QStringList lines = delivered.first().first().toStringList();
    // The newest lines, in order, no more than the limit.
    QCOMPARE(lines.size(), 100);
    // 1000 lines pushed with a limit of 100 leave numbers 900 to 999.
    QCOMPARE(lines.first(), QStringLiteral("line 900"));
    QCOMPARE(lines.last(), QStringLiteral("line 999"));
    // Counts each line pushed, including the 900 that were dropped.
    QCOMPARE(relay.pushedCount(), quint64(1000));

    relay.push(QStringLiteral("after"));
    QTRY_COMPARE(delivered.size(), 2);
    QCOMPARE(delivered.last().first().toStringList(), QStringList{QStringLiteral("after")});

    // Within the interval after a delivery, lines wait and go out together.
    relay.setInterval(2000);
    relay.push(QStringLiteral("a"));
    QCoreApplication::processEvents();
    QCOMPARE(delivered.size(), 2);
    relay.push(QStringLiteral("b"));
    QTRY_COMPARE(delivered.size(), 3);
    QCOMPARE(delivered.last().first().toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

void TestWindows::helpViewer()
{
    HelpViewer viewer;
    viewer.openHelpFile(QStringLiteral(":/doc/polvane.txt"));
    QVERIFY(viewer.text().startsWith(QStringLiteral("POLVANE")));
    QVERIFY(viewer.text().contains(QStringLiteral("Start/Stop")));
    // The cursor at 0 means the manual opens at its beginning.
    QCOMPARE(child<QPlainTextEdit>(&viewer, "plainTextEdit")->textCursor().position(), 0);

    viewer.openHelpFile(m_dir.filePath(QStringLiteral("no-such-manual.txt")));
    // The message replaces the manual's text, so nothing of the file opened before stays on
    // screen.
    QCOMPARE(viewer.text(), QStringLiteral("Can't open help file"));

    // A widget that was never shown already counts as hidden, so without this the last check would
    // pass even if the button did nothing.
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QTest::mouseClick(child<QPushButton>(&viewer, "closeButton"), Qt::LeftButton);
    QVERIFY(viewer.isHidden());
}

void TestWindows::clockTicks()
{
    ClockLabel clock(nullptr, QStringLiteral("yyyy.MM.ddThh:mm:ss"));
    static const QRegularExpression shape(QStringLiteral("^\\d{4}\\.\\d\\d\\.\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    const QString first = clock.text();
    QVERIFY2(shape.match(first).hasMatch(), qPrintable(first));
    // The text changes once a second, so three seconds leave room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(clock.text() != first, 3000);
    QVERIFY(shape.match(clock.text()).hasMatch());
}

void TestWindows::statisticsPagePause()
{
    StatisticsPage page;
    QVERIFY(child<QPlainTextEdit>(&page, "statTextEdit")->isReadOnly());
    // The return value tells whether the report was taken: true while running, false while paused,
    // when the old text stays.
    QVERIFY(page.setReport(QStringLiteral("one")));
    QCOMPARE(page.text(), QStringLiteral("one"));
    QTest::mouseClick(page.pauseButton(), Qt::LeftButton);
    QVERIFY(page.isPaused());
    QVERIFY(!page.setReport(QStringLiteral("two")));
    QCOMPARE(page.text(), QStringLiteral("one"));
    // The same button resumes, and the next report is shown again.
    QTest::mouseClick(page.pauseButton(), Qt::LeftButton);
    QVERIFY(page.setReport(QStringLiteral("three")));
    QCOMPARE(page.text(), QStringLiteral("three"));
}

// Each row fills the dialog one way and then turns the fields over, so together the two rows take
// each switch from on to off and from off to on.
void TestWindows::settingsDialogFillsAndAccepts_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("all on") << true;
    QTest::newRow("all off") << false;
}

void TestWindows::settingsDialogFillsAndAccepts()
{
    QFETCH(bool, on);
    // A copy, so the changes below do not reach the shared instance.
    AppSettings s = *AppSettings::instance();
    s.clear_queue = on;
    s.log_file_enabled = on;
    // The first list is in a different order from the one the dialog writes. The lower-case "err"
    // must not tick the ERR box: flags are matched by exact case.
    s.log_flags = on ? QStringList{QStringLiteral("INFO"), QStringLiteral("ERR"), QStringLiteral("WARN")}
                     : QStringList{QStringLiteral("err")};
    s.dde_enabled = on;
    s.opc_enabled = on;
    s.start_collapsed = on;
    s.update_stat_by_timer = on;
    // The milliseconds are there to show that the editor keeps them and does not round to seconds.
    s.update_stat_timer = QTime(1, 2, 3, 456);
    s.update_stat_counter = 77;
    s.modbus_logging_mode = on ? 1 : 0;
    s.rt_tag_view_mode = on;
    // The dialog has no editor for the language or the line limit. They get values of their own
    // here so that the end of the test can tell whether they passed through.
    s.language = QStringLiteral("ru_RU");
    s.log_view_lines_limit = 321;

    SettingsDialog dialog;
    dialog.fill(s);
    QCOMPARE(child<QCheckBox>(&dialog, "clearQueueCheckBox")->isChecked(), on);
    QCOMPARE(child<QCheckBox>(&dialog, "enableLoggingCheckBox")->isChecked(), on);
    QCOMPARE(child<QCheckBox>(&dialog, "b_dbg_err")->isChecked(), on);
    QCOMPARE(child<QCheckBox>(&dialog, "b_dbg_warn")->isChecked(), on);
    QCOMPARE(child<QCheckBox>(&dialog, "b_dbg_info")->isChecked(), on);
    QCOMPARE(child<QCheckBox>(&dialog, "ddeEnabledCheckBox")->isChecked(), on);
    QCOMPARE(child<QCheckBox>(&dialog, "opcEnabledCheckbox")->isChecked(), on);
    QCOMPARE(child<QCheckBox>(&dialog, "runCollapsedCheckBox")->isChecked(), on);
    QCOMPARE(child<QRadioButton>(&dialog, "byTimerButton")->isChecked(), on);
    QCOMPARE(child<QRadioButton>(&dialog, "everyNthRequestButton")->isChecked(), !on);
    QCOMPARE(child<QTimeEdit>(&dialog, "updateTimerEdit")->time(), QTime(1, 2, 3, 456));
    QCOMPARE(child<QSpinBox>(&dialog, "requestCountEdit")->value(), 77);
    // Compares the data stored with the entry, which is what ends up in the settings, not its
    // position in the list.
    QCOMPARE(child<QComboBox>(&dialog, "modbusLogModeCombo")->currentData().toInt(), on ? 1 : 0);
    QCOMPARE(child<QComboBox>(&dialog, "tagViewModeCombo")->currentData().toInt(), on ? 1 : 0);

    // Every field turned over, then OK.
    for (const char *name : {"clearQueueCheckBox", "enableLoggingCheckBox", "b_dbg_err", "b_dbg_warn", "b_dbg_info",
                             "ddeEnabledCheckBox", "opcEnabledCheckbox", "runCollapsedCheckBox"})
        child<QCheckBox>(&dialog, name)->setChecked(!on);
    // The two radio buttons exclude each other, so the mode is changed by checking the other one;
    // unchecking the current one would not select anything.
    child<QRadioButton>(&dialog, on ? "everyNthRequestButton" : "byTimerButton")->setChecked(true);
    child<QTimeEdit>(&dialog, "updateTimerEdit")->setTime(QTime(0, 0, 1, 500));
    child<QSpinBox>(&dialog, "requestCountEdit")->setValue(12);
    child<QComboBox>(&dialog, "modbusLogModeCombo")->setCurrentIndex(on ? 0 : 1);
    child<QComboBox>(&dialog, "tagViewModeCombo")->setCurrentIndex(on ? 0 : 1);
    // Goes through the real button, so its connection to accept() is tested too.
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // A reference into the dialog, valid only as long as the dialog lives.
    const AppSettings &e = dialog.settings();
    QCOMPARE(e.clear_queue, !on);
    QCOMPARE(e.log_file_enabled, !on);
    // Written in a fixed order, whatever order the file had.
    QCOMPARE(e.log_flags, on ? QStringList() : (QStringList{QStringLiteral("ERR"), QStringLiteral("WARN"), QStringLiteral("INFO")}));
    QCOMPARE(e.dde_enabled, !on);
    QCOMPARE(e.opc_enabled, !on);
    QCOMPARE(e.start_collapsed, !on);
    QCOMPARE(e.update_stat_by_timer, !on);
    QCOMPARE(e.update_stat_timer, QTime(0, 0, 1, 500));
    QCOMPARE(e.update_stat_counter, 12);
    QCOMPARE(e.modbus_logging_mode, on ? 0 : 1);
    QCOMPARE(e.rt_tag_view_mode, !on);
    // What the dialog does not show comes back as it was.
    QCOMPARE(e.language, QStringLiteral("ru_RU"));
    QCOMPARE(e.log_view_lines_limit, 321);
}

void TestWindows::settingsDialogEdgeValues()
{
    AppSettings s = *AppSettings::instance();
    // Three values the editors cannot show as they are: a count below the minimum, a null time and
    // a mode with no entry in the list.
    s.update_stat_counter = 0;
    s.update_stat_timer = QTime();
    s.modbus_logging_mode = 7;
    SettingsDialog dialog;
    dialog.fill(s);
    // The count is raised to 1, and the null time shows as midnight. No list entry has 7, so
    // nothing is selected and the index is -1.
    QCOMPARE(child<QSpinBox>(&dialog, "requestCountEdit")->value(), 1);
    QCOMPARE(child<QTimeEdit>(&dialog, "updateTimerEdit")->time(), QTime(0, 0));
    QCOMPARE(child<QComboBox>(&dialog, "modbusLogModeCombo")->currentIndex(), -1);
    dialog.accept();
    // Accepting writes back what the editors hold, not what was filled in: 0 becomes 1, the null
    // time becomes a valid 00:00, and the empty selection becomes mode 0.
    QCOMPARE(dialog.settings().update_stat_counter, 1);
    QCOMPARE(dialog.settings().update_stat_timer, QTime(0, 0));
    QCOMPARE(dialog.settings().modbus_logging_mode, 0);

    SettingsDialog cancelled;
    cancelled.fill(s);
    // Set to the opposite of the filled value, so that a change leaking through Cancel would be
    // seen.
    child<QCheckBox>(&cancelled, "ddeEnabledCheckBox")->setChecked(!s.dde_enabled);
    child<QDialogButtonBox>(&cancelled, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
    // After Cancel, settings() still gives what fill() received.
    QCOMPARE(cancelled.settings().dde_enabled, s.dde_enabled);
}

void TestWindows::settingsDialogModeEnablesItsEditor()
{
    AppSettings s = *AppSettings::instance();
    s.update_stat_by_timer = true;
    SettingsDialog dialog;
    dialog.fill(s);
    auto *timer = child<QTimeEdit>(&dialog, "updateTimerEdit");
    auto *counter = child<QSpinBox>(&dialog, "requestCountEdit");
    QVERIFY(timer->isEnabled());
    QVERIFY(!counter->isEnabled());
    // Switching the mode must swap the enabled editor at once, without OK or another fill().
    child<QRadioButton>(&dialog, "everyNthRequestButton")->setChecked(true);
    QVERIFY(!timer->isEnabled());
    QVERIFY(counter->isEnabled());
}

// The MQTT publisher's settings are a page of the same dialog: what is filled in there
// reaches the edited settings on OK, and only then.
void TestWindows::settingsDialogCarriesTheMqttPage()
{
    AppSettings s = *AppSettings::instance();
    // Starts with no MQTT entries, so whatever is found later came from the page.
    s.mqtt.clear();
    SettingsDialog dialog;
    dialog.fill(s);
    auto *tabs = child<QTabWidget>(&dialog, "settingsTabs");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("MqttSettingsPage"));
    // Searched below the page and not the whole dialog, so a widget of the same name on the other
    // tab cannot be picked up.
    child<QCheckBox>(tabs->widget(1), "enabledCheck")->setChecked(true);
    child<QLineEdit>(tabs->widget(1), "hostEdit")->setText(QStringLiteral("broker.example"));
    // Has to come before accept(): it proves that edits on the page stay there until the dialog is
    // accepted.
    QVERIFY(dialog.settings().mqtt.isEmpty());
    dialog.accept();
    QCOMPARE(dialog.settings().mqtt.value(QStringLiteral("enabled")).toBool(), true);
    QCOMPARE(dialog.settings().mqtt.value(QStringLiteral("host")).toString(), QStringLiteral("broker.example"));
}

int main(int argc, char **argv)
{
    // The application object must exist before any widget, so it is built first and outlives the
    // test object.
    Application app(argc, argv);
    TestWindows test;
    // Returns the number of failed tests, so the process exits with 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windows.moc"
