// The main window: modes, the actions' enabling rules, title and status bar, the
// statistics tab, the settings command, the close flow and its questions (answered
// by a script), and the tray icon's wishes.

#include "../engine/enginetestutil.h"

#include "app/application.h"
#include "base/scripteddialogs.h"
#include "config/device.h"
#include "config/port.h"
#include "config/server.h"
#include "document/documentcontroller.h"
#include "editors/serveritemeditor.h"
#include "engine/engine.h"
#include "engine/portthread.h"
#include "frame/appsettings.h"
#include "frame/startupoptions.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/signalexit.h"
#include "models/servermodel.h"
#include "models/tagtablemodel.h"
#include "scan/scanwidget.h"
#include "settings/settingsdialog.h"
#include "tagedit/tageditor.h"
#include "views/tagtabledelegate.h"
#include "views/treeview.h"
#include "windows/clocklabel.h"
#include "windows/debugwindow.h"
#include "windows/helpviewer.h"
#include "windows/statisticspage.h"

#include "com/com.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <functional>

using namespace enginetest;

namespace {

// The OPC server's client count is what decides whether stopping asks; this window
// says it has clients when told to.
class ClientsWindow : public MainWindow
{
public:
    using MainWindow::MainWindow;
    // Off at first, so a window stops without a question until a test sets this, usually after the
    // start.
    bool clients = false;

protected:
    bool opcClientsConnected() const override { return clients; }
};

// Sees the events of the object it filters before the object does.
class EventHook : public QObject
{
public:
    // The parent owns the hook, but making one does not attach it: the caller still has to install
    // it on the object to watch.
    EventHook(QObject *parent, std::function<void(QEvent *)> seen)
        : QObject(parent)
        , m_seen(std::move(seen))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The callback runs before the watched object has handled the event, so it sees the state
        // from before; returning false then lets the event travel on as if nobody had looked.
        m_seen(event);
        return false;
    }

private:
    std::function<void(QEvent *)> m_seen;
};

StartupOptions plain()
{
    // The list holds only the program name, so no option is given and the window begins in edit
    // mode.
    return StartupOptions::parse({QStringLiteral("polvane")});
}

QAction *action(QWidget *window, const char *name)
{
    // The search goes through all descendants by object name and gives null for a name that does
    // not exist; the tests use the result directly, so a renamed action has to be renamed here
    // too.
    return window->findChild<QAction *>(QLatin1String(name));
}

// Ports on a loopback address nobody listens on: starting fails each open at once.
QVariantList demoPorts(int tcpPortNumber = 1)
{
    // Many checks count on this shape: 2 ports, 2 devices and 3 tags, with D1 first of two
    // devices, b second of two tags and P2 empty. Changing it changes the expected row counts, the
    // label of counts and which move commands are enabled.
    return {tcpPort(QStringLiteral("P1"), tcpPortNumber,
                    {device(QStringLiteral("D1"), {tag(QStringLiteral("a"), 0, QStringLiteral("ReadOnly"), 20),
                                                   tag(QStringLiteral("b"), 1, QStringLiteral("ReadOnly"), 20)}),
                     device(QStringLiteral("D2"), {tag(QStringLiteral("c"), 2, QStringLiteral("ReadOnly"), 20)})}),
            tcpPort(QStringLiteral("P2"), tcpPortNumber, {})};
}

// The configuration the next window loads at start-up.
void writeConfig(const QVariantList &ports, const std::function<void(AppSettings *)> &edit = {})
{
    AppSettings *settings = AppSettings::instance();
    // Loading first keeps the fields not named here at what the file holds; the ones below are
    // then forced to a common base, so that a test does not inherit them from the one before.
    settings->load();
    settings->srv = QVariantMap{{QStringLiteral("ports"), ports}};
    settings->language = QStringLiteral("en_US");
    settings->dde_enabled = false;
    settings->opc_enabled = false;
    settings->opc_forced = false;
    settings->update_stat_by_timer = false;
    settings->update_stat_counter = 1;
    // With no stored geometry the window takes its own default size, which composition() checks
    // and openingAFileLeavesItUnmodified() uses as a contrast.
    settings->geometry.clear();
    // Run after the base values and before the save, so a test's own change wins over them and
    // reaches the file.
    if (edit)
        edit(settings);
    // QVERIFY leaves the function with a bare return, so a helper that uses it has to return void;
    // it ends the helper, not the calling test.
    QVERIFY(settings->save());
}

QModelIndex indexOf(MainWindow &window, const QString &path)
{
    ServerModel *model = window.model();
    // The walk begins at the root item, so an empty path gives the root itself, and "P1/D1/b" goes
    // down through port, device and tag, one level for each name.
    QModelIndex index = model->server_index();
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int rows = model->rowCount(index);
        QModelIndex found;
        // The loop ends at the first row with the name, so among equal names the upper one wins;
        // with no match the index stays invalid, which select() reports with the path.
        for (int row = 0; row < rows && !found.isValid(); ++row) {
            const QModelIndex candidate = model->index(row, 0, index);
            if (candidate.data().toString() == name)
                found = candidate;
        }
        index = found;
    }
    return index;
}

void select(MainWindow &window, const QString &path)
{
    const QModelIndex index = indexOf(window, path);
    QVERIFY2(index.isValid(), qPrintable(path));
    // Moving the current index does not activate it, so the signal is sent by hand as well. Code
    // that follows the current item and code that follows activation then both see the new item.
    window.treeView()->setCurrentIndex(index);
    emit window.treeView()->activated(index);
}

} // namespace

// Qt Test calls the slots in the order they are declared, with init() before each test function
// and each data row. Settings, language and the files in the temporary folder outlive a single
// test, so a test that leaves something unusual there has to undo it.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void modeText_data();
    void modeText();
    void composition();
    void firstEventSelectsAndExpands();
    void embeddingRunsBeforeShow();
    void actionsFollowTabAndSelection();
    void tagTestLocksItsPortsBranch_data();
    void tagTestLocksItsPortsBranch();
    void sideTabsFollowSelection();
    void tagTableKeepsTheTagsOwnNames();
    void templateChangeKeepsTheTree();
    void geometryTrackedOnceApplied();
    void openingAFileLeavesItUnmodified();
    void platformSizingAtFirstShowIsNoChange();
    void failedBackupReportedOncePerDrag();
    void stopWithoutClientsAsksNothing();
    void stopWithClientsAsks();
    void closeFlow();
    void signalEndsWithoutQuestions();
    void signalDismissesAnOpenQuestion();
    void trayQuitAsks();
    void trayIconFollowsVisibility();
    void statisticsCounterMode();
    void statisticsTimerMode();
    void zeroStatisticsTimerDoesNotSpin();
    void saveStatistics();
    void settingsCommandAppliesAndCancels();
    void settingsReachLogWindows();
    void helpOnF1();
    void languageSwitchLeavesNoEnglish();
    void scanSettingsFollowTheConfiguration();

private:
    QTemporaryDir m_home;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Has to come before the first use of the settings, or the tests could read and write the real
    // user's configuration.
    qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
    auto *app = qobject_cast<Application *>(QCoreApplication::instance());
    QVERIFY(app);
    app->loadTranslations();
    // A window that is started for OPC clients makes the OPC server.
    QVERIFY(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
}

void TestMainWindow::cleanupTestCase()
{
    AppSettings::destroyInstance();
    CoUninitialize();
}

void TestMainWindow::init()
{
    // Each test and each data row begins with the demo ports on disk, so a test that needs other
    // settings calls writeConfig() again before it makes its window. Other files, such as a ".bak"
    // next to the configuration, are not removed here.
    writeConfig(demoPorts());
}

// Mode 0 reads "edit" and 1 reads "run". The flags that are on follow in brackets, in the fixed
// order DDE, OPC, OPC-force and with commas between them; with none on there are no brackets. The
// forced flag stands by itself: mode 1 with it alone gives "run(OPC-force)".
void TestMainWindow::modeText_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("dde");
    QTest::addColumn<bool>("opc");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("text");
    QTest::newRow("edit") << 0 << false << false << false << "edit";
    QTest::newRow("run") << 1 << false << false << false << "run";
    QTest::newRow("edit dde") << 0 << true << false << false << "edit(DDE)";
    QTest::newRow("run dde opc") << 1 << true << true << false << "run(DDE,OPC)";
    QTest::newRow("edit opc forced") << 0 << false << true << true << "edit(OPC,OPC-force)";
    QTest::newRow("run forced only") << 1 << false << false << true << "run(OPC-force)";
    QTest::newRow("run all") << 1 << true << true << true << "run(DDE,OPC,OPC-force)";
}

void TestMainWindow::modeText()
{
    QFETCH(int, mode);
    QFETCH(bool, dde);
    QFETCH(bool, opc);
    QFETCH(bool, forced);
    QTEST(MainWindow::modeText(mode, dde, opc, forced), "text");
}

void TestMainWindow::composition()
{
    MainWindow window(plain());
    QCOMPARE(window.size(), QSize(820, 611));
    QTabWidget *tabs = window.mainTabs();
    QCOMPARE(tabs->count(), 4);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles.append(tabs->tabText(i));
    QCOMPARE(titles, (QStringList{QStringLiteral("Objects"), QStringLiteral("Scanning"), QStringLiteral("Traffic"),
                                  QStringLiteral("Log")}));
    QCOMPARE(tabs->widget(2), window.trafficWindow());
    QCOMPARE(tabs->widget(3), window.logWindow());
    QTabWidget *side = window.sideTabs();
    QCOMPARE(side->count(), 3);
    QCOMPARE(side->tabText(0), QStringLiteral("Properties"));
    QCOMPARE(side->tabText(1), QStringLiteral("Tags"));
    QCOMPARE(side->tabText(2), QStringLiteral("Statistics"));
    QCOMPARE(side->currentIndex(), 0);
    QCOMPARE(tabs->currentIndex(), 0);

    // windowTitle() returns the text with its "[*]" placeholder still in it; Qt shows an asterisk
    // in that place only while the window is marked as modified.
    QCOMPARE(window.windowTitle(), QStringLiteral("Modbus OPC/DDE - [*]%1 [edit]").arg(window.document()->fileTitle()));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Mode: edit"));
    // Counted from demoPorts(): P1 and P2, D1 and D2, and the tags a, b and c.
    QCOMPARE(window.countsLabel()->text(), QStringLiteral("ports: 2, devices: 2, tags: 3"));
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("versionLabel"))->text() == QStringLiteral("Version: " POLVANE_VERSION));
    QCOMPARE(window.clock()->format(), QStringLiteral("yyyy.MM.ddThh:mm:ss"));
    QVERIFY(window.languageSelector()->findData(QStringLiteral("ru_RU")) >= 0);
    QCOMPARE(window.languageSelector()->currentData().toString(), QStringLiteral("en_US"));

    // Every action has its icon; Start/Stop switches between two.
    for (QAction *a : window.findChildren<QAction *>()) {
        // findChildren() also returns actions made by Qt or by child widgets, which need no icon;
        // the name prefix keeps the check to the window's own commands.
        if (a->objectName().startsWith(QLatin1String("action")))
            QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
    }
    QAction *startStop = action(&window, "actionStartStop");
    QVERIFY(startStop->isCheckable());
    QCOMPARE(startStop->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    QCOMPARE(action(&window, "actionAdd")->toolTip(), QStringLiteral("Add Object"));
}

// Once the event loop runs, the window makes the root current and activated and expands
// the indexes the model marks (the root and each port), whatever the tree showed when
// the window was made; loading the tree does the same, so that is undone here first.
void TestMainWindow::firstEventSelectsAndExpands()
{
    MainWindow window(plain());
    TreeView *tree = window.treeView();
    ServerModel *model = window.model();
    const QList<QModelIndex> marked = model->auto_expanded_indexes();
    // The three are the root, P1 and P2, with the root in front. Devices are not among them, which
    // is why D1 is expected to be collapsed further down.
    QCOMPARE(marked.size(), 3);
    QCOMPARE(marked.first(), model->server_index());
    tree->collapseAll();
    tree->setCurrentIndex(QModelIndex());
    model->tagModel()->clear_tag_list();
    QCOMPARE(model->tagModel()->rowCount(), 0);

    // No event has been handled since the window was made. This check spins the event loop while
    // it retries, and that gives the window's deferred selection its turn.
    QTRY_VERIFY(tree->currentIndex() == model->server_index());
    for (const QModelIndex &index : marked)
        QVERIFY2(tree->isExpanded(index), qPrintable(index.data().toString()));
    QVERIFY(!tree->isExpanded(indexOf(window, QStringLiteral("P1/D1"))));
    // Activated: the tag table lists the active tags of the whole tree.
    QCOMPARE(model->tagModel()->rowCount(), 3);
}

void TestMainWindow::embeddingRunsBeforeShow()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
        s->dde_enabled = true;
        s->opc_enabled = true;
    });
    // What the entry function does for a process started by the bus.
    AppSettings::instance()->opc_forced = true;
    // COM passes this argument to a server it launches for a client. The window is expected to run
    // by the time its constructor returns, with no event loop turn and without being shown.
    MainWindow window(StartupOptions::parse({QStringLiteral("polvane"), QStringLiteral("-Embedding")}));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.mode(), int(MainWindow::RunMode));
    QVERIFY(window.isRunning());
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("[run(DDE,OPC,OPC-force)]")));
    // The button must match the running state: setChecked() signals only a change, so the
    // setChecked(false) below would do nothing on a button that was not checked.
    QVERIFY(action(&window, "actionStartStop")->isChecked());
    for (const char *name : {"actionNew", "actionOpen", "actionSave", "actionSaveAs", "actionClose", "actionCopy",
                             "actionCut", "actionPaste", "actionAdd", "actionRemove", "actionMoveUp", "actionMoveDown",
                             "actionSettings", "actionSaveTemplate"})
        QVERIFY2(!action(&window, name)->isEnabled(), name);
    QVERIFY(action(&window, "actionStartStop")->isEnabled());
    QVERIFY(!window.scanWidget()->isEnabled());

    // Stopped by the user: back to the user's own OPC setting.
    action(&window, "actionStartStop")->setChecked(false);
    QCOMPARE(window.mode(), int(MainWindow::EditMode));
    QVERIFY(!window.isRunning());
    QVERIFY(!AppSettings::instance()->opc_forced);
    // "OPC" stays because opc_enabled was saved as true; only the forced part goes away with the
    // stop.
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("[edit(DDE,OPC)]")));
    QVERIFY(action(&window, "actionNew")->isEnabled());
    QVERIFY(window.scanWidget()->isEnabled());
}

void TestMainWindow::actionsFollowTabAndSelection()
{
    MainWindow window(plain());
    QAction *add = action(&window, "actionAdd");
    QAction *remove = action(&window, "actionRemove");
    QAction *copy = action(&window, "actionCopy");
    QAction *cut = action(&window, "actionCut");
    QAction *up = action(&window, "actionMoveUp");
    QAction *down = action(&window, "actionMoveDown");
    QAction *templ = action(&window, "actionSaveTemplate");

    // The empty path is the root: things can be added under it, but it cannot be removed, copied,
    // moved or saved as a template.
    select(window, QString());
    QVERIFY(add->isEnabled());
    for (QAction *a : {remove, copy, cut, up, down, templ})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));

    select(window, QStringLiteral("P1/D1"));
    // D1 is the first of the two devices in P1, so it can move down but not up.
    for (QAction *a : {add, remove, copy, cut, down, templ})
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!up->isEnabled());

    // Away from "Objects" the tree commands rest; the template follows the item.
    window.mainTabs()->setCurrentIndex(1); // "Scanning"
    for (QAction *a : {add, remove, copy, cut, up, down, action(&window, "actionPaste")})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(templ->isEnabled());
    // Only the current index moves here, without activation, and the template command still
    // reacts. P1 is a port, and a template is saved from a device.
    window.treeView()->setCurrentIndex(indexOf(window, QStringLiteral("P1")));
    QVERIFY(!templ->isEnabled());
    window.mainTabs()->setCurrentIndex(0);
    QVERIFY(add->isEnabled());
}

void TestMainWindow::tagTestLocksItsPortsBranch_data()
{
    QTest::addColumn<QString>("test");
    QTest::newRow("read") << "read";
    QTest::newRow("write") << "write";
    QTest::newRow("repeated reads") << "repeat";
}

// A tag's test read or write waits for a silent slave: the commands that would change
// the branch of its port are off until it ends, those of another port stay on.
void TestMainWindow::tagTestLocksItsPortsBranch()
{
    QFETCH(QString, test);
    PeerProcess slave;
    // A slave that accepts the connection and never answers keeps the request pending until it
    // times out, which leaves time to look at the locked commands.
    QVERIFY2(startSimulator(slave, {QStringLiteral("--fault"), QStringLiteral("silence")}),
             qPrintable(slave.errorOutput()));
    // Both ports talk to the same simulator, so P2 differs from P1 only in being another branch of
    // the tree; its device D3 gives the test a place where the commands must stay on.
    writeConfig({tcpPort(QStringLiteral("P1"), slave.tcpPort(),
                         {device(QStringLiteral("D1"), {tag(QStringLiteral("a"), 0), tag(QStringLiteral("b"), 1)}),
                          device(QStringLiteral("D2"), {tag(QStringLiteral("c"), 2)})}),
                 tcpPort(QStringLiteral("P2"), slave.tcpPort(),
                         {device(QStringLiteral("D3"), {tag(QStringLiteral("d"), 3)})})});
    MainWindow window(plain());
    // The window makes the root current at its first turn of the event loop.
    QSignalSpy firstSelection(window.model(), &ServerModel::itemSelected);
    QVERIFY(firstSelection.wait());
    select(window, QStringLiteral("P1/D1/b"));
    // Gives Paste something to paste. Otherwise it would be disabled for that reason, and the
    // checks of the lock would say nothing about it.
    action(&window, "actionCopy")->trigger();
    select(window, QStringLiteral("P1/D1/a"));
    // Tag a is the first of two, so Move Down belongs in the list and Move Up, which is off here
    // anyway, does not.
    const QList<QAction *> shaping{action(&window, "actionAdd"), action(&window, "actionRemove"),
                                   action(&window, "actionCut"), action(&window, "actionPaste"),
                                   action(&window, "actionMoveDown")};
    for (QAction *a : shaping)
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));

    auto *page = qobject_cast<TagEditor *>(window.itemEditor()->editorFor(ServerItem::TagKind));
    QVERIFY(page);
    auto *repeat = page->findChild<QCheckBox *>(QStringLiteral("repeatCheckBox"));
    if (test == QLatin1String("repeat")) {
        // Checking the box starts the reads by itself; no button is pressed in this case.
        repeat->setChecked(true);
    } else if (test == QLatin1String("write")) {
        page->findChild<QLineEdit *>(QStringLiteral("writeEdit"))->setText(QStringLiteral("7"));
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("writeButton")), Qt::LeftButton);
    } else {
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("readButton")), Qt::LeftButton);
    }
    // The test counts as running as soon as the click or the check returns, so the commands are
    // locked before the event loop could deliver anything else.
    QVERIFY(page->isTesting());
    for (QAction *a : shaping)
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    // Copying changes nothing in the tree, so it is left on during a test.
    QVERIFY(action(&window, "actionCopy")->isEnabled());

    if (test == QLatin1String("repeat")) {
        // Between two reads the branch stays locked: the reads go on until they are ended.
        QSignalSpy testing(page, &TagEditor::testingChanged);
        // The first change of state is the end of the first read, once it has given up on the
        // silent slave. At that moment isTesting() is false but the box is still checked, so the
        // lock has to depend on more than isTesting().
        QVERIFY(testing.wait(5000));
        QVERIFY(!page->isTesting());
        QVERIFY(repeat->isChecked());
        for (QAction *a : shaping)
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        // Ends the series, so that the common check at the end can expect the branch to be free
        // again.
        repeat->setChecked(false);
    } else {
        // Another device of the same port is locked as well; another port is not.
        select(window, QStringLiteral("P1/D2"));
        QVERIFY(!action(&window, "actionAdd")->isEnabled());
        QVERIFY(!action(&window, "actionRemove")->isEnabled());
        select(window, QStringLiteral("P2/D3"));
        QVERIFY(action(&window, "actionAdd")->isEnabled());
        QVERIFY(action(&window, "actionRemove")->isEnabled());
        QVERIFY(action(&window, "actionPaste")->isEnabled());
        // Back to the tag the list of commands was made for; the final check needs it current,
        // because Move Down depends on the item's place.
        select(window, QStringLiteral("P1/D1/a"));
        QVERIFY(!action(&window, "actionAdd")->isEnabled());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!page->isTesting(), 5000);
    for (QAction *a : shaping)
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
}

void TestMainWindow::sideTabsFollowSelection()
{
    MainWindow window(plain());
    // Begins on the tag table so that the jump to the first tab is visible; "Properties" is where
    // the window starts and would pass without a switch.
    window.sideTabs()->setCurrentWidget(window.tagTableView());
    select(window, QStringLiteral("P1/D1/a"));
    QCOMPARE(window.sideTabs()->currentIndex(), 0);

    QVERIFY(window.start(true));
    // While running, a selection leads to the tag table instead of the properties. The cast is
    // there because QCOMPARE needs both sides to have the same type.
    QCOMPARE(window.sideTabs()->currentWidget(), static_cast<QWidget *>(window.tagTableView()));
    window.sideTabs()->setCurrentIndex(0);
    select(window, QString());
    QCOMPARE(window.sideTabs()->currentWidget(), static_cast<QWidget *>(window.tagTableView()));
    QVERIFY(window.start(false));
}

void TestMainWindow::tagTableKeepsTheTagsOwnNames()
{
    MainWindow window(plain());
    select(window, QStringLiteral("P1/D1"));
    QTableView *view = window.tagTableView();
    QCOMPARE(view->model()->rowCount(), 2);
    const QModelIndex name = view->model()->index(1, 0);
    QCOMPARE(name.data().toString(), QStringLiteral("P1/D1/b"));

    // A Name column narrower than the path still shows the tag's own name.
    auto *delegate = qobject_cast<TagTableDelegate *>(view->itemDelegateForIndex(name));
    QVERIFY(delegate);
    QStyleOptionViewItem option;
    // Takes the font and palette from the view, so that the width measured below is that of the
    // text as the table draws it.
    option.initFrom(view);
    delegate->initStyleOption(&option, name);
    QCOMPARE(option.textElideMode, Qt::ElideLeft);
    const QFontMetrics metrics(option.font);
    // One pixel less than the full path needs is enough to force eliding. Cut on the left, the
    // text loses the port's name first and keeps its end, "/b".
    const QString shown = metrics.elidedText(option.text, option.textElideMode,
                                             metrics.horizontalAdvance(QStringLiteral("P1/D1/b")) - 1);
    QVERIFY2(shown.endsWith(QStringLiteral("/b")), qPrintable(shown));
    // The other columns keep the view's own eliding.
    const QModelIndex comment = view->model()->index(1, view->model()->columnCount() - 1);
    QStyleOptionViewItem other;
    // A fresh style option elides in the middle, so this value can only be there afterwards if the
    // delegate left it alone.
    other.textElideMode = Qt::ElideRight;
    delegate->initStyleOption(&other, comment);
    QCOMPARE(other.textElideMode, Qt::ElideRight);
}

// A device's new template replaces its tags only: the tree keeps what it showed and
// the commands keep following the device.
void TestMainWindow::templateChangeKeepsTheTree()
{
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TreeView *tree = window.treeView();
    select(window, QStringLiteral("P1/D1"));
    // At start-up only the root and the ports are expanded. D1 is opened here so that keeping it
    // open through the change of its tags can be checked.
    tree->expand(indexOf(window, QStringLiteral("P1/D1")));
    tree->expand(indexOf(window, QStringLiteral("P2")));
    tree->selectionModel()->select(indexOf(window, QStringLiteral("P1/D1")), QItemSelectionModel::ClearAndSelect);
    // The item pointer is kept rather than an index, because an index may not survive a change of
    // the model's rows; item_index() makes a new one from it afterwards.
    auto *d1 = static_cast<Device *>(ServerModel::itemFromIndex(indexOf(window, QStringLiteral("P1/D1"))));
    QVERIFY(d1);

    // Sent by hand in place of the editor page, so the test covers what the window does with the
    // request and not the page's own controls.
    emit window.itemEditor()->deviceTemplateChanged(d1, QStringLiteral("VFX-22"));
    QCOMPARE(d1->templateId(), QStringLiteral("VFX-22"));
    const QModelIndex d1Index = window.model()->item_index(d1);
    QVERIFY(window.model()->rowCount(d1Index) > 0);
    QCOMPARE(tree->currentIndex(), d1Index);
    QVERIFY(tree->selectionModel()->isSelected(d1Index));
    for (const QString &path : {QString(), QStringLiteral("P1"), QStringLiteral("P1/D1"), QStringLiteral("P2")})
        QVERIFY2(tree->isExpanded(indexOf(window, path)), qPrintable(path));
    for (const char *name : {"actionAdd", "actionRemove", "actionCopy", "actionCut", "actionMoveDown",
                             "actionSaveTemplate"})
        QVERIFY2(action(&window, name)->isEnabled(), name);
    QVERIFY(window.document()->isModified());
}

void TestMainWindow::geometryTrackedOnceApplied()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
        // A throwaway widget is the simple way to get a stored geometry in Qt's own binary format
        // for a chosen size.
        QWidget sized;
        sized.resize(700, 500);
        s->geometry = sized.saveGeometry();
    });
    MainWindow window(plain());
    // Restoring the stored geometry at start-up is no change of the configuration.
    QVERIFY(window.isGeometryTracked());
    QVERIFY(!window.document()->isModified());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.document()->isModified());
    // The offsets ensure that the new size differs from the current one, since a resize to the
    // same size brings no event.
    window.resize(window.width() + 40, window.height() + 30);
    QTRY_VERIFY(window.document()->isModified());
    QVERIFY(window.isWindowModified());
    // The settings follow the resize at once and do not wait for a save.
    QCOMPARE(AppSettings::instance()->geometry, window.saveGeometry());
    QVERIFY(action(&window, "actionSave")->isEnabled());
}

// The file's stored geometry moves the window as the file opens: no change of the
// user, so no asterisk, no save question and the older backup left alone.
void TestMainWindow::openingAFileLeavesItUnmodified()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
        QWidget sized;
        sized.resize(700, 500);
        s->geometry = sized.saveGeometry();
    });
    const QString first = AppSettings::instance()->currentConfigFile();
    const QString other = QFileInfo(first).absolutePath() + QStringLiteral("/other.cfg");
    // QFile::copy() does not overwrite, so a copy left from before has to go first.
    QFile::remove(other);
    QVERIFY(QFile::copy(AppSettings::instance()->currentConfigFile(), other));
    // The known text works as a marker: if opening the file made a new backup, these words would
    // be gone.
    QFile marker(other + QStringLiteral(".bak"));
    QVERIFY(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
    marker.write("older backup");
    marker.close();
    // The copy keeps the 700 x 500 geometry while the first file loses it here. The window
    // therefore starts at another size, and opening the copy has to change it visibly.
    writeConfig(demoPorts());

    ScriptedDialogs dialogs;
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize before = window.size();
    // The answer is queued before the command is triggered, because the dialog is asked and
    // answered inside trigger().
    dialogs.answerFile(other);
    action(&window, "actionOpen")->trigger();
    QCOMPARE(AppSettings::instance()->currentConfigFile(), other);
    QVERIFY(window.size() != before);
    QCOMPARE(window.size(), QSize(700, 500));
    QVERIFY(!window.document()->isModified());
    QVERIFY(!window.isWindowModified());
    QVERIFY(!action(&window, "actionSave")->isEnabled());
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll(), QByteArray("older backup"));
    marker.close();
    // Drops the record of the file dialog, so that an empty list afterwards means maybeSave()
    // asked nothing.
    dialogs.clear();
    QVERIFY(window.document()->maybeSave());
    QVERIFY(dialogs.asked().isEmpty());

    // A resize of the user's afterwards is a change again.
    window.resize(window.width() + 40, window.height() + 30);
    QTRY_VERIFY(window.document()->isModified());
    // Later tests save their configuration through the current path, so it has to point at the
    // first file again.
    QVERIFY(AppSettings::instance()->setCurrentConfigFile(first));
}

// The platform may size the window as it first shows it ("-geometry", a window
// manager placing it): Qt resizes the native window as it shows it, after the
// widget's show event, and the resize arrives from the window system later. That is
// no change of the user's, yet the size is kept for the next save.
void TestMainWindow::platformSizingAtFirstShowIsNoChange()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
        QWidget sized;
        sized.resize(700, 500);
        s->geometry = sized.saveGeometry();
    });
    const QString backup = AppSettings::instance()->currentConfigFile() + QStringLiteral(".bak");
    // A backup left by an earlier test would spoil the check below that none was made.
    QFile::remove(backup);
    const QSize platformSize(760, 540);
    // Limits the platform's resize to the first show. It is declared before the window because the
    // hook refers to it and lives as long as the window does.
    bool sized = false;
    MainWindow window(plain());
    // Where Qt applies "-geometry": the native window's own show event.
    auto *platform = new EventHook(&window, [&](QEvent *event) {
        if (event->type() == QEvent::Show && !sized) {
            sized = true;
            window.windowHandle()->resize(platformSize);
        }
    });
    // The native window need not exist before the first show, so the second hook is attached from
    // here: the widget's show event comes before the native window's own, just in time for it to
    // be seen.
    auto *shown = new EventHook(&window, [&](QEvent *event) {
        if (event->type() == QEvent::Show && window.windowHandle())
            window.windowHandle()->installEventFilter(platform);
    });
    window.installEventFilter(shown);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.size(), platformSize);
    QVERIFY(!window.document()->isModified());
    QVERIFY(!window.isWindowModified());
    QVERIFY(!action(&window, "actionSave")->isEnabled());
    QVERIFY(!QFile::exists(backup));
    QCOMPARE(AppSettings::instance()->geometry, window.saveGeometry());

    // The user's resize afterwards is a change, with its backup.
    window.resize(window.width() + 40, window.height() + 30);
    QTRY_VERIFY(window.document()->isModified());
    // The backup belongs to the first change by the user, not to the save that may follow.
    QVERIFY(QFile::exists(backup));
    QCOMPARE(AppSettings::instance()->geometry, window.saveGeometry());
}

// Dragging the window's edge sends many resizes: a backup that cannot be made is
// said once for the drag, and the change stays marked.
void TestMainWindow::failedBackupReportedOncePerDrag()
{
    const QString backup = AppSettings::instance()->currentConfigFile() + QStringLiteral(".bak");
    QFile::remove(backup);
    // A folder with something inside it stands where the backup should go: a file cannot be copied
    // over it, and it cannot be deleted like a file.
    QVERIFY(QDir().mkpath(backup + QStringLiteral("/inside")));
    ScriptedDialogs dialogs;
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Ten real changes of size in a row, each of which would try the backup again if the failure
    // were not remembered.
    for (int step = 1; step <= 10; ++step)
        window.resize(window.width() + 2, window.height() + 1);
    QTRY_VERIFY(window.document()->isModified());
    QCOMPARE(dialogs.count(QStringLiteral("critical")), 1);
    QVERIFY(dialogs.asked().first().text.startsWith(
        QStringLiteral("can't copy file '%1' to '%2'").arg(AppSettings::instance()->currentConfigFile(), backup)));
    QVERIFY(window.isWindowModified());
    // The folder has to go, or the backups of the tests that follow would fail in the same way.
    QVERIFY(QDir(backup).removeRecursively());
}

void TestMainWindow::stopWithoutClientsAsksNothing()
{
    ScriptedDialogs dialogs;
    ClientsWindow window(plain());
    QAction *startStop = action(&window, "actionStartStop");
    // Toggling the action is what starts the server, just as a click in the toolbar would; the
    // window needs no other call.
    startStop->setChecked(true);
    QVERIFY(window.isRunning());
    // A single polling thread is expected although demoPorts() configures two ports.
    QCOMPARE(window.engine()->portThreads().size(), 1);
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("[run]")));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Mode: run"));
    startStop->setChecked(false);
    QVERIFY(!window.isRunning());
    QCOMPARE(window.mode(), int(MainWindow::EditMode));
    QVERIFY(dialogs.asked().isEmpty());
}

void TestMainWindow::stopWithClientsAsks()
{
    ScriptedDialogs dialogs;
    ClientsWindow window(plain());
    QAction *startStop = action(&window, "actionStartStop");
    startStop->setChecked(true);
    // Set only once the server runs, since the clients matter to the stop and not to the start.
    window.clients = true;

    dialogs.answer(QMessageBox::No);
    startStop->setChecked(false);
    QCOMPARE(dialogs.count(QStringLiteral("question")), 1);
    QCOMPARE(dialogs.asked().first().title, QStringLiteral("Question"));
    QCOMPARE(dialogs.asked().first().text, QStringLiteral("OPC Server has client(s) connected. Do you want to stop server?"));
    QVERIFY(window.isRunning());
    // The button was just unchecked by the call above; after "No" the window has to check it
    // again, or it would show a stopped server while polling goes on.
    QVERIFY(startStop->isChecked());
    QCOMPARE(window.mode(), int(MainWindow::RunMode));
    QVERIFY(!action(&window, "actionNew")->isEnabled());

    dialogs.answer(QMessageBox::Yes);
    startStop->setChecked(false);
    QVERIFY(!window.isRunning());
    QCOMPARE(window.mode(), int(MainWindow::EditMode));
}

void TestMainWindow::closeFlow()
{
    ScriptedDialogs dialogs;
    ClientsWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Unsaved changes and Cancel: the window stays.
    window.document()->serverModified();
    dialogs.answer(QMessageBox::Cancel);
    QVERIFY(!window.close());
    // Either kind of message box will do for the save question; what counts is that exactly one
    // was shown.
    QCOMPARE(dialogs.count(QStringLiteral("question")) + dialogs.count(QStringLiteral("warning")), 1);
    QVERIFY(window.isVisible());

    // Running with OPC clients and No: the window stays and keeps serving.
    dialogs.clear();
    action(&window, "actionStartStop")->setChecked(true);
    window.clients = true;
    // Answers are used in the order they are queued, so they have to match the order of the
    // questions: first about saving, then about stopping.
    dialogs.answer(QMessageBox::No); // do not save
    dialogs.answer(QMessageBox::No); // do not stop
    QVERIFY(!window.close());
    QCOMPARE(dialogs.asked().last().title, QStringLiteral("Question"));
    QVERIFY(window.isRunning());
    QVERIFY(window.isVisible());
}

// Told by the system to stop, the window closes without asking: polling stops, the
// unsaved changes stay out of the file (the log says so), a second signal is only logged.
void TestMainWindow::signalEndsWithoutQuestions()
{
    ScriptedDialogs dialogs;
    ClientsWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString path = AppSettings::instance()->currentConfigFile();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Kept to compare with the file after the end, which shows that the change was not written
    // silently.
    const QByteArray before = file.readAll();
    file.close();

    action(&window, "actionStartStop")->setChecked(true);
    QVERIFY(window.isRunning());
    window.clients = true; // a stop from the window would ask
    window.document()->serverModified();
    QVERIFY(window.document()->isModified());

    // Listens from before the end begins, at the two levels the messages are expected on.
    LineLog log(DebugQt::LevelWarn | DebugQt::LevelInfo);
    auto *ending = new SignalExit(&window);
    QSignalSpy ended(ending, &SignalExit::ended);
    // Called directly, so no real signal reaches the test process. The second call comes while the
    // first is still being carried out, which must not begin another end.
    ending->end(SIGTERM);
    ending->end(SIGINT);
    // The spy only gets the signal from the event loop: end() begins the work and returns, and the
    // window closes later.
    QVERIFY(ended.wait());
    QVERIFY(!window.isVisible());

    QVERIFY(dialogs.asked().isEmpty());
    QVERIFY(!window.isRunning());
    // The document no longer counts as modified, although the comparison below finds the file as
    // it was: the change is given up, not saved.
    QVERIFY(!window.document()->isModified());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // The text is matched as a pattern, so ".*" stands for whatever names the file between the
    // fixed words.
    QTRY_COMPARE(log.count(QStringLiteral("stopped by SIGTERM: the unsaved changes .* were not saved")), 1);
    QCOMPARE(log.count(QStringLiteral("SIGINT while ending")), 1);
}

// A question open in its modal loop when the signal comes is closed as by Escape, so
// that the end does not wait for somebody to answer it.
void TestMainWindow::signalDismissesAnOpenQuestion()
{
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *ending = new SignalExit(&window);
    // The zero timer cannot fire yet; it does so inside the modal loop that question() runs below,
    // when the box is already open.
    QTimer::singleShot(0, ending, [ending] { ending->end(SIGTERM); });
    // Only if the question stayed open: it is closed here so that the test ends.
    bool stuck = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    connect(&rescue, &QTimer::timeout, this, [&stuck] {
        stuck = true;
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    // Long enough not to fire in a normal run. If it does, it closes the box, so the test fails on
    // "stuck" instead of hanging.
    rescue.start(20000);

    const QMessageBox::StandardButton answer = Dialogs::instance()->question(
        &window, QStringLiteral("Question"), QStringLiteral("Keep going?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    QVERIFY(!stuck);
    // Escape maps to Cancel where there is one, even though Yes is the default button. With only
    // Yes and No, as in the later question, it maps to No.
    QCOMPARE(answer, QMessageBox::Cancel);
    QTRY_VERIFY(!window.isVisible());
    // Later questions are answered at once, the same way.
    QCOMPARE(Dialogs::instance()->question(&window, QStringLiteral("Question"), QStringLiteral("Stop?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
             QMessageBox::No);
}

void TestMainWindow::trayQuitAsks()
{
    ScriptedDialogs dialogs;
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu *menu = window.trayIcon()->contextMenu();
    QVERIFY(menu);
    // "Quit" is expected as the last entry of the menu and the entry that shows the window as the
    // first, which trayIconFollowsVisibility() uses.
    QAction *quit = menu->actions().last();
    QCOMPARE(quit->text(), QStringLiteral("Quit"));
    QCOMPARE(window.trayIcon()->toolTip(), QStringLiteral("Velmora Modbus OPC-DA Server"));

    dialogs.answer(QMessageBox::No);
    quit->trigger();
    QCOMPARE(dialogs.asked().last().title, QStringLiteral("Confirmation required"));
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("Do you really want to quit?"));
    QVERIFY(window.isVisible());

    dialogs.answer(QMessageBox::Yes);
    // An answer that is not asked for does no harm here, as the test does not check that the queue
    // is empty.
    dialogs.answer(QMessageBox::No); // a save question, if there is one
    quit->trigger();
    QVERIFY(!window.isVisible());
}

void TestMainWindow::trayIconFollowsVisibility()
{
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The wish is tested and not the icon itself, since a desktop without a system tray would
    // never show one.
    QVERIFY(!window.trayIconWanted());
    window.hide();
    QVERIFY(window.trayIconWanted());
    window.trayIcon()->contextMenu()->actions().first()->trigger(); // "Show Window"
    QVERIFY(window.isVisible());
    QVERIFY(!window.trayIconWanted());
}

void TestMainWindow::statisticsCounterMode()
{
    PeerProcess slave;
    QVERIFY2(startSimulator(slave, {}), qPrintable(slave.errorOutput()));
    writeConfig(demoPorts(slave.tcpPort()), [](AppSettings *s) {
        // A counter of 5 with the timer off: the report is renewed by the number of processed
        // requests alone, so a slave that really answers is needed.
        s->update_stat_by_timer = false;
        s->update_stat_counter = 5;
    });
    MainWindow window(plain());
    StatisticsPage *page = window.statisticsPage();
    QVERIFY(page->text().isEmpty());
    QVERIFY(window.start(true));
    QVERIFY(!window.statisticsTimer()->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(page->text().contains(QStringLiteral("processed requests:")), 10000);
    QVERIFY(page->text().startsWith(QStringLiteral("Time: ")));
    QVERIFY(page->text().contains(QStringLiteral("P1:\n")));
    QVERIFY(page->text().contains(QStringLiteral("-------------------Errors statistics--------------------")));
    // Refreshed again and again while requests are processed.
    const QString first = page->text();
    // The loop keeps running while this retries, so a different text means that a later batch of
    // requests refreshed the page without a click.
    QTRY_VERIFY(page->text() != first);

    // Paused: neither the requests nor "Update" change the text.
    QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
    const QString frozen = page->text();
    PortThread *thread = window.engine()->portThreads().first();
    const quint64 processed = thread->processedCount();
    // More than ten further requests is over twice the counter of 5, so a page that was not paused
    // would have been refreshed in the meantime.
    QTRY_VERIFY(thread->processedCount() > processed + 10);
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    QCOMPARE(page->text(), frozen);
    QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    QVERIFY(page->text() != frozen);

    QVERIFY(window.start(false));
    // The report stays after the stop; "Update" still works in edit mode.
    QVERIFY(page->text().contains(QStringLiteral("P1:\n")));
    QTest::mouseClick(page->updateButton(), Qt::LeftButton);
    // In edit mode "Update" makes a new report, and with the server stopped it has no section for
    // P1, unlike the one kept from the run.
    QVERIFY(!page->text().contains(QStringLiteral("P1:\n")));
}

void TestMainWindow::statisticsTimerMode()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
        s->update_stat_by_timer = true;
        s->update_stat_timer = QTime(0, 0, 0, 50);
    });
    {
        MainWindow window(plain());
        QVERIFY(window.start(true));
        QVERIFY(window.statisticsTimer()->isActive());
        QCOMPARE(window.statisticsTimer()->interval(), 50);
        QTRY_VERIFY(window.statisticsPage()->text().contains(QStringLiteral("P1:\n")));
        QVERIFY(window.start(false));
        QVERIFY(!window.statisticsTimer()->isActive());
    }

    // An invalid time: the timer never runs, only "Update" refreshes.
    writeConfig(demoPorts(), [](AppSettings *s) {
        s->update_stat_by_timer = true;
        // A default QTime is invalid, which is not the same as midnight: here the timer stays off,
        // while the zero period of the next test runs at a minimum.
        s->update_stat_timer = QTime();
    });
    MainWindow invalid(plain());
    QVERIFY(invalid.start(true));
    QVERIFY(!invalid.statisticsTimer()->isActive());
    QVERIFY(invalid.statisticsPage()->text().isEmpty());
    QTest::mouseClick(invalid.statisticsPage()->updateButton(), Qt::LeftButton);
    QVERIFY(invalid.statisticsPage()->text().contains(QStringLiteral("P1:\n")));
    QVERIFY(invalid.start(false));
}

// A period of 00:00:00.000 would fire the timer on every idle turn of the loop: it
// runs at a sane minimum instead, and the file keeps the period it had.
void TestMainWindow::zeroStatisticsTimerDoesNotSpin()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
        s->update_stat_by_timer = true;
        // Midnight is a valid time of 0 ms, so it passes a check for validity and has to be raised
        // by the window itself.
        s->update_stat_timer = QTime(0, 0);
    });
    MainWindow window(plain());
    QVERIFY(window.start(true));
    QVERIFY(window.statisticsTimer()->isActive());
    QCOMPARE(window.statisticsTimer()->interval(), MainWindow::MinimumStatisticsInterval);
    QTRY_VERIFY(window.statisticsPage()->text().contains(QStringLiteral("P1:\n")));
    QVERIFY(window.start(false));
    // The minimum applies to the timer alone; neither the setting nor the saved file takes it
    // over.
    QCOMPARE(AppSettings::instance()->update_stat_timer, QTime(0, 0));
    QVERIFY(window.document()->save());
    QFile file(AppSettings::instance()->currentConfigFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"update_stat_timer\": \"00:00:00.000\""));
}

void TestMainWindow::saveStatistics()
{
    ScriptedDialogs dialogs;
    MainWindow window(plain());
    // A report can be made without starting the server, so there is text to save.
    QTest::mouseClick(window.statisticsPage()->updateButton(), Qt::LeftButton);
    const QString report = window.statisticsPage()->text();
    QVERIFY(report.startsWith(QStringLiteral("Time: ")));

    const QString path = m_home.filePath(QStringLiteral("stat.txt"));
    dialogs.answerFile(path);
    QTest::mouseClick(window.statisticsPage()->saveButton(), Qt::LeftButton);
    QCOMPARE(dialogs.asked().last().title, QStringLiteral("Save As.."));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(file.readAll()), report);

    // The folder does not exist, so opening the file for writing fails before anything is written.
    const QString readOnly = m_home.filePath(QStringLiteral("no-folder/stat.txt"));
    dialogs.answerFile(readOnly);
    QTest::mouseClick(window.statisticsPage()->saveButton(), Qt::LeftButton);
    QCOMPARE(dialogs.asked().last().kind, QStringLiteral("critical"));
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("Can't open file '%1' for writing").arg(readOnly));
    // This Linux device opens normally but refuses data as if the disk were full, so it reaches
    // the failure of the write and not that of the open.
    dialogs.answerFile(QStringLiteral("/dev/full"));
    QTest::mouseClick(window.statisticsPage()->saveButton(), Qt::LeftButton);
    QVERIFY(dialogs.asked().last().text.startsWith(QStringLiteral("Can't write file '/dev/full'")));
}

void TestMainWindow::settingsCommandAppliesAndCancels()
{
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect geometry = window.geometry();
    QVERIFY(!window.document()->isModified());

    // trigger() returns with the dialog still open, which is what lets the test find it and work
    // its controls.
    action(&window, "actionSettings")->trigger();
    auto *dialog = window.findChild<SettingsDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    dialog->findChild<QCheckBox *>(QStringLiteral("ddeEnabledCheckBox"))->setChecked(true);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!AppSettings::instance()->dde_enabled);
    QVERIFY(!window.document()->isModified());
    // The dialog is deleted only after the event loop has run. It must be gone before the command
    // is used again, or findChild() could return the old one.
    QTRY_VERIFY(!window.findChild<SettingsDialog *>());

    action(&window, "actionSettings")->trigger();
    dialog = window.findChild<SettingsDialog *>();
    QVERIFY(dialog);
    dialog->findChild<QCheckBox *>(QStringLiteral("ddeEnabledCheckBox"))->setChecked(true);
    dialog->findChild<QCheckBox *>(QStringLiteral("b_dbg_warn"))->setChecked(true);
    dialog->findChild<QRadioButton *>(QStringLiteral("byTimerButton"))->setChecked(true);
    dialog->findChild<QTimeEdit *>(QStringLiteral("updateTimerEdit"))->setTime(QTime(0, 0, 1, 250));
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QVERIFY(AppSettings::instance()->dde_enabled);
    QVERIFY(AppSettings::instance()->log_flags.contains(QStringLiteral("WARN")));
    QVERIFY(AppSettings::instance()->update_stat_by_timer);
    // 1 s and 250 ms from the time field give 1250 ms, in force as soon as OK is pressed.
    QCOMPARE(window.statisticsInterval(), 1250);
    QVERIFY(window.document()->isModified());
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("[edit(DDE)]")));
    // Applying the settings must not move the window back to a stored geometry; the one stored now
    // is that of the window as it stands.
    QCOMPARE(window.geometry(), geometry);
    QCOMPARE(AppSettings::instance()->geometry, window.saveGeometry());
}

void TestMainWindow::settingsReachLogWindows()
{
    MainWindow window(plain());
    QCOMPARE(window.logWindow()->lineLimit(), 1000);
    // Written straight into the shared object; the windows take it over only when
    // applyAppSettings() is called.
    AppSettings::instance()->log_view_lines_limit = 5;
    window.applyAppSettings();
    QCOMPARE(window.logWindow()->lineLimit(), 5);
    QCOMPARE(window.trafficWindow()->lineLimit(), 5);
    AppSettings::instance()->log_view_lines_limit = 10000;
    window.applyAppSettings();
    // 10000 is not accepted, and the limit in force stays at 5 instead of being cut to some
    // nearest value.
    QCOMPARE(window.logViewLinesLimit(), 5);
    // The settings object outlives this window, so the usual limit is put back for the tests after
    // it.
    AppSettings::instance()->log_view_lines_limit = 1000;
}

void TestMainWindow::helpOnF1()
{
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.helpViewer()->isVisible());
    QTest::keyClick(&window, Qt::Key_F1);
    QVERIFY(window.helpViewer()->isVisible());
    QVERIFY(window.helpViewer()->text().startsWith(QStringLiteral("POLVANE")));
}

void TestMainWindow::languageSwitchLeavesNoEnglish()
{
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Gathers the visible texts in a fixed order, so that position i in two lists belongs to the
    // same element and the lists can be compared before and after a switch.
    const auto texts = [&window] {
        QStringList all;
        for (int i = 0; i < window.mainTabs()->count(); ++i)
            all.append(window.mainTabs()->tabText(i));
        for (int i = 0; i < window.sideTabs()->count(); ++i)
            all.append(window.sideTabs()->tabText(i));
        for (QAction *a : window.findChildren<QAction *>()) {
            // Actions without a text, such as separators, have nothing to translate and would
            // count as unchanged.
            if (!a->text().isEmpty())
                all.append(a->text());
        }
        all.append(window.windowTitle());
        all.append(window.statusBar()->currentMessage());
        all.append(window.countsLabel()->text());
        all.append(window.findChild<QLabel *>(QStringLiteral("versionLabel"))->text());
        for (const char *name : {"b_stat_pause", "b_stat_update", "b_stat_save"})
            all.append(window.findChild<QPushButton *>(QLatin1String(name))->text());
        for (QPushButton *button : window.logWindow()->findChildren<QPushButton *>())
            all.append(button->text());
        return all;
    };
    const QStringList english = texts();
    QComboBox *selector = window.languageSelector();
    selector->setCurrentIndex(selector->findData(QStringLiteral("ru_RU")));
    QCOMPARE(AppSettings::instance()->language, QStringLiteral("ru_RU"));
    QVERIFY(window.document()->isModified());
    const auto englishLeft = [&] {
        const QStringList now = texts();
        QStringList left;
        for (int i = 0; i < english.size(); ++i) {
            // A text equal in both languages counts as left in English, so each text gathered
            // above has to differ in Russian.
            if (now.value(i) == english.at(i))
                left.append(english.at(i));
        }
        return left;
    };
    // Comparing with an empty list, and not just testing for emptiness, puts the texts left over
    // into the failure message.
    QTRY_COMPARE(englishLeft(), QStringList());

    // Checks the way back, and also leaves the process in English for the tests that follow.
    selector->setCurrentIndex(selector->findData(QStringLiteral("en_US")));
    QTRY_COMPARE(texts(), english);
}

void TestMainWindow::scanSettingsFollowTheConfiguration()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
        s->scan_settings = {{QStringLiteral("speeds"), QStringList{QStringLiteral("9600")}},
                            {QStringLiteral("protocols"), QStringList{QStringLiteral("8E1")}},
                            {QStringLiteral("use_17_func"), false},
                            {QStringLiteral("use_3_func"), true},
                            {QStringLiteral("func_3_addr"), 12},
                            {QStringLiteral("address_from"), 3},
                            {QStringLiteral("address_to"), 40}};
    });
    ScriptedDialogs dialogs;
    MainWindow window(plain());
    ScanWidget *scan = window.scanWidget();
    QCOMPARE(scan->scanSettings().value(QStringLiteral("address_to")).toInt(), 40);
    QVERIFY(!window.document()->isModified());

    // A new end of the address range alone is an edit to save.
    scan->findChild<QSpinBox *>(QStringLiteral("endAddrSpin"))->setValue(50);
    // Changing the one field from 40 to 50 is enough to mark the document, and the settings object
    // has the new value before any save.
    QVERIFY(window.document()->isModified());
    QVERIFY(window.isWindowModified());
    QCOMPARE(AppSettings::instance()->scan_settings.value(QStringLiteral("address_to")).toInt(), 50);

    // A file without scan settings: the page shows what a save of it writes, the
    // defaults, not the settings of the file shown before; opening is no edit.
    const QString path = QDir(m_home.path()).filePath(QStringLiteral("noscan.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only the tree and the language are given; the scan settings are missing altogether, not
    // empty.
    file.write(R"({"srv": {"ports": []}, "app": {"language": "en_US"}})");
    file.close();
    // Made after the edit above, so it counts only what loading the file sends.
    QSignalSpy scanEdits(scan, &ScanWidget::scanSettingsModified);
    QVERIFY(window.document()->loadConfigFile(path));
    QVERIFY(scanEdits.isEmpty());
    const QVariantMap defaults{{QStringLiteral("ports"), QStringList()},
                               {QStringLiteral("speeds"), QStringList{QStringLiteral("115200")}},
                               {QStringLiteral("protocols"), QStringList{QStringLiteral("8N2")}},
                               {QStringLiteral("use_17_func"), true},
                               {QStringLiteral("use_3_func"), false},
                               {QStringLiteral("func_3_addr"), 0},
                               {QStringLiteral("address_from"), 1},
                               {QStringLiteral("address_to"), 1},
                               {QStringLiteral("turnaround_ms"), ScanParameters::DefaultTurnaroundMs}};
    // The whole map is compared, so a value left from before, such as 8E1 or the end address 50,
    // would show up here, and so would an extra key.
    QCOMPARE(scan->scanSettings(), defaults);
    QCOMPARE(AppSettings::instance()->scan_settings, defaults);
    // The address field goes with function 3, which is off by default, so the field has to be
    // disabled once the defaults are shown.
    QVERIFY(!scan->findChild<QSpinBox *>(QStringLiteral("func3AddressSpin"))->isEnabled());
}

int main(int argc, char **argv)
{
    // The test needs this class and not a plain QApplication, because initTestCase() casts the
    // instance and loads translations through it. It is declared first so that it outlives the
    // test object.
    Application app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
