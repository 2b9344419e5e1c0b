// The main window: modes, the actions' enabling rules, title and status bar, the
// statistics tab, the settings command, the close flow and its questions (answered
// by a script), and the tray icon's wishes.

#include "../engine/enginetestutil.h"

#include "app/application.h"
#include "base/scripteddialogs.h"
#include "config/port.h"
#include "config/server.h"
#include "document/documentcontroller.h"
#include "engine/engine.h"
#include "engine/portthread.h"
#include "frame/appsettings.h"
#include "frame/startupoptions.h"
#include "mainwindow/mainwindow.h"
#include "models/servermodel.h"
#include "models/tagtablemodel.h"
#include "scan/scanwidget.h"
#include "settings/settingsdialog.h"
#include "views/treeview.h"
#include "windows/clocklabel.h"
#include "windows/debugwindow.h"
#include "windows/helpviewer.h"
#include "windows/statisticspage.h"

#include "com/com.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <functional>

using namespace enginetest;

namespace {

// The OPC server's client count is what decides whether stopping asks; this window
// says it has clients when told to.
class ClientsWindow : public MainWindow
{
public:
    using MainWindow::MainWindow;
    bool clients = false;

protected:
    bool opcClientsConnected() const override { return clients; }
};

StartupOptions plain()
{
    return StartupOptions::parse({QStringLiteral("polvane")});
}

QAction *action(QWidget *window, const char *name)
{
    return window->findChild<QAction *>(QLatin1String(name));
}

// Ports on a loopback address nobody listens on: starting fails each open at once.
QVariantList demoPorts(int tcpPortNumber = 1)
{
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
    settings->load();
    settings->srv = QVariantMap{{QStringLiteral("ports"), ports}};
    settings->language = QStringLiteral("en_US");
    settings->dde_enabled = false;
    settings->opc_enabled = false;
    settings->opc_forced = false;
    settings->update_stat_by_timer = false;
    settings->update_stat_counter = 1;
    settings->geometry.clear();
    if (edit)
        edit(settings);
    QVERIFY(settings->save());
}

QModelIndex indexOf(MainWindow &window, const QString &path)
{
    ServerModel *model = window.model();
    QModelIndex index = model->server_index();
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int rows = model->rowCount(index);
        QModelIndex found;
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
    window.treeView()->setCurrentIndex(index);
    emit window.treeView()->activated(index);
}

} // namespace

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
    void sideTabsFollowSelection();
    void geometryTrackedOnceApplied();
    void stopWithoutClientsAsksNothing();
    void stopWithClientsAsks();
    void closeFlow();
    void trayQuitAsks();
    void trayIconFollowsVisibility();
    void statisticsCounterMode();
    void statisticsTimerMode();
    void saveStatistics();
    void settingsCommandAppliesAndCancels();
    void settingsReachLogWindows();
    void helpOnF1();
    void languageSwitchLeavesNoEnglish();

private:
    QTemporaryDir m_home;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_home.isValid());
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
    writeConfig(demoPorts());
}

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

    QCOMPARE(window.windowTitle(), QStringLiteral("Modbus OPC/DDE - [*]%1 [edit]").arg(window.document()->fileTitle()));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Mode: edit"));
    QCOMPARE(window.countsLabel()->text(), QStringLiteral("ports: 2, devices: 2, tags: 3"));
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("versionLabel"))->text() == QStringLiteral("Version: 0.9.1"));
    QCOMPARE(window.clock()->format(), QStringLiteral("yyyy.MM.ddThh:mm:ss"));
    QVERIFY(window.languageSelector()->findData(QStringLiteral("ru_RU")) >= 0);
    QCOMPARE(window.languageSelector()->currentData().toString(), QStringLiteral("en_US"));

    // Every action has its icon; Start/Stop switches between two.
    for (QAction *a : window.findChildren<QAction *>()) {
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
    QCOMPARE(marked.size(), 3);
    QCOMPARE(marked.first(), model->server_index());
    tree->collapseAll();
    tree->setCurrentIndex(QModelIndex());
    model->tagModel()->clear_tag_list();
    QCOMPARE(model->tagModel()->rowCount(), 0);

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
    MainWindow window(StartupOptions::parse({QStringLiteral("polvane"), QStringLiteral("-Embedding")}));
    QVERIFY(!window.isVisible());
    QCOMPARE(window.mode(), int(MainWindow::RunMode));
    QVERIFY(window.isRunning());
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("[run(DDE,OPC,OPC-force)]")));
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

    select(window, QString());
    QVERIFY(add->isEnabled());
    for (QAction *a : {remove, copy, cut, up, down, templ})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));

    select(window, QStringLiteral("P1/D1"));
    for (QAction *a : {add, remove, copy, cut, down, templ})
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!up->isEnabled());

    // Away from "Objects" the tree commands rest; the template follows the item.
    window.mainTabs()->setCurrentIndex(1); // "Scanning"
    for (QAction *a : {add, remove, copy, cut, up, down, action(&window, "actionPaste")})
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(templ->isEnabled());
    window.treeView()->setCurrentIndex(indexOf(window, QStringLiteral("P1")));
    QVERIFY(!templ->isEnabled());
    window.mainTabs()->setCurrentIndex(0);
    QVERIFY(add->isEnabled());
}

void TestMainWindow::sideTabsFollowSelection()
{
    MainWindow window(plain());
    window.sideTabs()->setCurrentWidget(window.tagTableView());
    select(window, QStringLiteral("P1/D1/a"));
    QCOMPARE(window.sideTabs()->currentIndex(), 0);

    QVERIFY(window.start(true));
    QCOMPARE(window.sideTabs()->currentWidget(), static_cast<QWidget *>(window.tagTableView()));
    window.sideTabs()->setCurrentIndex(0);
    select(window, QString());
    QCOMPARE(window.sideTabs()->currentWidget(), static_cast<QWidget *>(window.tagTableView()));
    QVERIFY(window.start(false));
}

void TestMainWindow::geometryTrackedOnceApplied()
{
    writeConfig(demoPorts(), [](AppSettings *s) {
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
    window.resize(window.width() + 40, window.height() + 30);
    QTRY_VERIFY(window.document()->isModified());
    QVERIFY(window.isWindowModified());
    QCOMPARE(AppSettings::instance()->geometry, window.saveGeometry());
    QVERIFY(action(&window, "actionSave")->isEnabled());
}

void TestMainWindow::stopWithoutClientsAsksNothing()
{
    ScriptedDialogs dialogs;
    ClientsWindow window(plain());
    QAction *startStop = action(&window, "actionStartStop");
    startStop->setChecked(true);
    QVERIFY(window.isRunning());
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
    window.clients = true;

    dialogs.answer(QMessageBox::No);
    startStop->setChecked(false);
    QCOMPARE(dialogs.count(QStringLiteral("question")), 1);
    QCOMPARE(dialogs.asked().first().title, QStringLiteral("Question"));
    QCOMPARE(dialogs.asked().first().text, QStringLiteral("OPC Server has client(s) connected. Do you want to stop server?"));
    QVERIFY(window.isRunning());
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
    QCOMPARE(dialogs.count(QStringLiteral("question")) + dialogs.count(QStringLiteral("warning")), 1);
    QVERIFY(window.isVisible());

    // Running with OPC clients and No: the window stays and keeps serving.
    dialogs.clear();
    action(&window, "actionStartStop")->setChecked(true);
    window.clients = true;
    dialogs.answer(QMessageBox::No); // do not save
    dialogs.answer(QMessageBox::No); // do not stop
    QVERIFY(!window.close());
    QCOMPARE(dialogs.asked().last().title, QStringLiteral("Question"));
    QVERIFY(window.isRunning());
    QVERIFY(window.isVisible());
}

void TestMainWindow::trayQuitAsks()
{
    ScriptedDialogs dialogs;
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu *menu = window.trayIcon()->contextMenu();
    QVERIFY(menu);
    QAction *quit = menu->actions().last();
    QCOMPARE(quit->text(), QStringLiteral("Quit"));
    QCOMPARE(window.trayIcon()->toolTip(), QStringLiteral("Velmora Modbus OPC-DA Server"));

    dialogs.answer(QMessageBox::No);
    quit->trigger();
    QCOMPARE(dialogs.asked().last().title, QStringLiteral("Confirmation required"));
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("Do you really want to quit?"));
    QVERIFY(window.isVisible());

    dialogs.answer(QMessageBox::Yes);
    dialogs.answer(QMessageBox::No); // a save question, if there is one
    quit->trigger();
    QVERIFY(!window.isVisible());
}

void TestMainWindow::trayIconFollowsVisibility()
{
    MainWindow window(plain());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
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
    QTRY_VERIFY(page->text() != first);

    // Paused: neither the requests nor "Update" change the text.
    QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
    const QString frozen = page->text();
    PortThread *thread = window.engine()->portThreads().first();
    const quint64 processed = thread->processedCount();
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

void TestMainWindow::saveStatistics()
{
    ScriptedDialogs dialogs;
    MainWindow window(plain());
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

    const QString readOnly = m_home.filePath(QStringLiteral("no-folder/stat.txt"));
    dialogs.answerFile(readOnly);
    QTest::mouseClick(window.statisticsPage()->saveButton(), Qt::LeftButton);
    QCOMPARE(dialogs.asked().last().kind, QStringLiteral("critical"));
    QCOMPARE(dialogs.asked().last().text, QStringLiteral("Can't open file '%1' for writing").arg(readOnly));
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

    action(&window, "actionSettings")->trigger();
    auto *dialog = window.findChild<SettingsDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    dialog->findChild<QCheckBox *>(QStringLiteral("ddeEnabledCheckBox"))->setChecked(true);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!AppSettings::instance()->dde_enabled);
    QVERIFY(!window.document()->isModified());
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
    QCOMPARE(window.statisticsInterval(), 1250);
    QVERIFY(window.document()->isModified());
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("[edit(DDE)]")));
    QCOMPARE(window.geometry(), geometry);
    QCOMPARE(AppSettings::instance()->geometry, window.saveGeometry());
}

void TestMainWindow::settingsReachLogWindows()
{
    MainWindow window(plain());
    QCOMPARE(window.logWindow()->lineLimit(), 1000);
    AppSettings::instance()->log_view_lines_limit = 5;
    window.applyAppSettings();
    QCOMPARE(window.logWindow()->lineLimit(), 5);
    QCOMPARE(window.trafficWindow()->lineLimit(), 5);
    AppSettings::instance()->log_view_lines_limit = 10000;
    window.applyAppSettings();
    QCOMPARE(window.logViewLinesLimit(), 5);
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
    const auto texts = [&window] {
        QStringList all;
        for (int i = 0; i < window.mainTabs()->count(); ++i)
            all.append(window.mainTabs()->tabText(i));
        for (int i = 0; i < window.sideTabs()->count(); ++i)
            all.append(window.sideTabs()->tabText(i));
        for (QAction *a : window.findChildren<QAction *>()) {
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
            if (now.value(i) == english.at(i))
                left.append(english.at(i));
        }
        return left;
    };
    QTRY_COMPARE(englishLeft(), QStringList());

    selector->setCurrentIndex(selector->findData(QStringLiteral("en_US")));
    QTRY_COMPARE(texts(), english);
}

int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
