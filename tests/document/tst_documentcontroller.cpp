// The file commands (open, save, save as, new, close, the start-up load, the
// modified flag and its backup, the save question), the structural commands with
// their enabling rules, the system clipboard, saving a device as a template and
// the CSV commands of the tree, all through the scripted question seam.

#include "document/documentcontroller.h"

#include "base/scripteddialogs.h"
#include "config/device.h"
#include "config/server.h"
#include "config/tag.h"
#include "frame/appsettings.h"
#include "models/servermodel.h"
#include "templates/devicetemplatecatalog.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QWidget>

#include <memory>

namespace {

// One tag in the form a configuration file stores it; the callers vary just the name. The CSV test
// counts on the fixed values: address 0x10 and type int16 must change there, while priority 3 must
// survive.
QVariantMap tagObject(const QString &name)
{
    return {{"name", name}, {"enabled", true}, {"address", "0x10"}, {"device_type", "int16"},
            {"server_type", "int16"}, {"access", "ReadOnly"}, {"polling_period", 1000}, {"priority", 3}};
}

// P1: D1 (A, B), D2 (no tags); P2 (no devices).
QVariantMap plant()
{
    // D1 holds two tags so that a tag can be first or last among its siblings, and so that D1
    // counts as non-empty when it is removed. D2 and P2 stay empty for the opposite cases.
    const QVariantList d1Tags{tagObject("A"), tagObject("B")};
    const QVariantMap d1{{"name", "D1"}, {"address", 1}, {"template", "custom"}, {"tags", d1Tags}};
    const QVariantMap d2{{"name", "D2"}, {"address", 2}, {"template", "custom"}, {"tags", QVariantList{}}};
    const QVariantMap p1{{"name", "P1"}, {"port_type", "MODBUS_TCP"}, {"devices", QVariantList{d1, d2}}};
    const QVariantMap p2{{"name", "P2"}, {"port_type", "MODBUS_RTU"}, {"devices", QVariantList{}}};
    return {{"ports", QVariantList{p1, p2}}};
}

// A file that can't be opened reads as empty, so a comparison with known non-empty text also fails
// when the file is missing. Tests that care about absence check existence separately.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folder first, then replaces the file's content. A folder that couldn't be made
// shows up as the failed open, and a short write also gives false.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Wraps a tree in the two-part layout of a configuration file: the tree under "srv" and an empty
// settings object under "app".
QByteArray configText(const QVariantMap &srv)
{
    QJsonObject top;
    top.insert(QStringLiteral("srv"), QJsonObject::fromVariantMap(srv));
    top.insert(QStringLiteral("app"), QJsonObject());
    return QJsonDocument(top).toJson();
}

// The names keep the order of the ports in the tree, so a comparison with a list checks the order
// as well as the content.
QStringList portNames(const ServerModel &model)
{
    QStringList names;
    for (const ServerItem *port : model.root()->children())
        names.append(port->name());
    return names;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for a function with a
// _data partner around each row. Every case therefore starts from the same unmodified plant() on
// disk and in the tree, with no questions recorded.
class TestDocumentController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openReplacesTreeAndTitle();
    void applyingALoadedFileIsNoChange();
    void backupMadeOnceAndReplacedAfterSave();
    void firstChangeOfAnyKindMakesTheBackup();
    void failedBackupKeepsTheChangeModified();
    void saveQuestionWhileOpening_data();
    void saveQuestionWhileOpening();
    void newAndClose_data();
    void newAndClose();
    void relativeSaveAsNameGoesIntoConfigFolder();
    void unreadableFileIsNotOpened_data();
    void unreadableFileIsNotOpened();
    void failedSaveKeepsModified_data();
    void failedSaveKeepsModified();
    void startupWithUnreadableFileIsUntitled();
    void enablingRules_data();
    void enablingRules();
    void addOnEachKind();
    void addDevicesFromTemplates();
    void removeAsks_data();
    void removeAsks();
    void movesAtTheEnds();
    void cutAndPasteMovesADevice();
    void pasteOfAWrongKindDoesNothing();
    void copyGoesToTheSystemClipboard();
    void pasteFromAnotherProgram_data();
    void pasteFromAnotherProgram();
    void saveAsTemplate_data();
    void saveAsTemplate();
    void csvImportAsksAndCancelChangesNothing();
    void csvExportFailureIsReported();
    void contextMenuOffersCsvOnDevicesAndObjects();
    void textsInRussian();

private:
    void select(const QString &path);
    ServerItem *item(const QString &path) const;
    QString writeConfig(const QString &name, const QVariantMap &srv);

    // Holds the data folder of one test: settings, configurations and user templates. Destroying
    // it deletes the files, so it has to outlive the objects that use them.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<ServerModel> m_model;
    // Watches m_model for as long as both exist, so it is destroyed before the model.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    std::unique_ptr<QWidget> m_window;
    // Like m_doc, owned by m_window as its parent; these are plain pointers that must not be
    // deleted here and are dead once the window is gone.
    QTreeView *m_view = nullptr;
    DocumentController *m_doc = nullptr;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

// Builds the set-up from the bottom up: data folder, settings, templates, scripted answers, model,
// window with view, and last the controller, which needs the model, the window and the view.
void TestDocumentController::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Set before the settings singleton is dropped and made again, so that the new instance starts
    // with this test's folder in the environment and not with that of the test before.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path()));
    AppSettings::destroyInstance();
    AppSettings::instance()->createDefaults();
    QVERIFY(DeviceTemplateCatalog::instance()->load(AppSettings::instance()->templatesDir()));
    // The clipboard belongs to the application and outlasts a single test. Text left by an earlier
    // copy could make canPaste() true where enablingRules() expects false.
    QGuiApplication::clipboard()->clear();

    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_model = std::make_unique<ServerModel>();
    // In this mode a broken model rule, such as a row inserted without its signals, is reported as
    // a failure of the running test, so all the tree commands below check the model too.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_model.get(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_window = std::make_unique<QWidget>();
    m_view = new QTreeView(m_window.get());
    m_view->setModel(m_model.get());
    m_doc = new DocumentController(m_model.get(), m_window.get(), m_view);
    // Loading makes quelt.cfg the current file. The tests rely on it: currentConfigFile() and
    // fileTitle() both name this path until a test opens, saves or clears something else.
    QVERIFY(m_doc->loadConfigFile(writeConfig(QStringLiteral("quelt.cfg"), plant())));
    QVERIFY(!m_doc->isModified());
    // Forgets whatever was recorded during the set-up, so that asked() and count() start from
    // nothing in the test itself.
    m_dialogs->clear();
}

// Takes things down in reverse dependency: the window's children use the model, and the tester
// watches it, so both go before the model. The temporary folder goes last, after the settings that
// hold paths into it.
void TestDocumentController::cleanup()
{
    m_window.reset(); // the controller and the view with it
    m_doc = nullptr;
    m_view = nullptr;
    m_tester.reset();
    m_model.reset();
    m_dialogs.reset();
    AppSettings::destroyInstance();
    m_home.reset();
}

// Puts the file into the configuration folder and returns the full path, the form in which
// fileTitle() gives the current file.
QString TestDocumentController::writeConfig(const QString &name, const QVariantMap &srv)
{
    const QString path = AppSettings::instance()->cfgDir() + QLatin1Char('/') + name;
    writeAll(path, configText(srv));
    return path;
}

// Walks down one name per level, so "P1/D1/A" takes three steps from the root. A name not found
// gives null, and the walk stays null to its end; the tests use that to show that an item has
// gone.
ServerItem *TestDocumentController::item(const QString &path) const
{
    ServerItem *current = m_model->root();
    // Without skipping empty parts an empty path would split into one empty name and look for a
    // child called "". Skipped, it leaves the root, which the tests use as the path of Objects.
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current = current ? current->childByName(name) : nullptr;
    }
    return current;
}

// Goes through the view because the structural commands act on its current item. An unknown path
// is reported by name, which separates a slip in the test from a fault of the command.
void TestDocumentController::select(const QString &path)
{
    ServerItem *target = item(path);
    QVERIFY2(target, qPrintable(path));
    m_view->setCurrentIndex(m_model->item_index(target));
}

void TestDocumentController::openReplacesTreeAndTitle()
{
    const QString other = writeConfig(QStringLiteral("other.cfg"),
                                      QVariantMap{{"ports", QVariantList{QVariantMap{{"name", "Z"}}}}});
    QSignalSpy replaced(m_doc, &DocumentController::treeReplaced);
    QSignalSpy title(m_doc, &DocumentController::titleChanged);
    // Answers are queued before the command, since open() asks and goes on within the one call and
    // leaves no moment to answer later.
    m_dialogs->answerFile(other);
    m_doc->open();
    QCOMPARE(m_dialogs->asked().first().kind, QStringLiteral("open"));
    QCOMPARE(m_dialogs->asked().first().title, QStringLiteral("Open cfg.."));
    QCOMPARE(portNames(*m_model), QStringList{"Z"});
    QCOMPARE(m_doc->fileTitle(), other);
    QVERIFY(!m_doc->isModified());
    QCOMPARE(replaced.count(), 1);
    QVERIFY(title.count() >= 1);
    // The tree read apart took the old one's place whole: changes below it count.
    emit m_model->root()->child(0)->modified();
    QVERIFY(m_doc->isModified());
    // A file the tree reader leaves to the variant reader opens all the same.
    const QVariantMap tag{{"name", "T"}, {"colour", "red"}};
    // The tag carries a key, "colour", that tagObject() doesn't write, and lacks the usual ones.
    // The port and the device are just as bare.
    const QVariantMap device{{"name", "D"}, {"tags", QVariantList{tag}}};
    const QString foreign = writeConfig(QStringLiteral("foreign.cfg"),
                                        QVariantMap{{"ports", QVariantList{QVariantMap{
                                                                  {"name", "F"}, {"devices", QVariantList{device}}}}}});
    QVERIFY(m_doc->loadConfigFile(foreign));
    QCOMPARE(portNames(*m_model), QStringList{"F"});
    // The root counts tags at any depth: the one tag here lies below port F and device D.
    QCOMPARE(m_model->root()->tagCount(), 1);
    QVERIFY(m_doc->save());
    QVERIFY(readAll(foreign).contains("\"T\""));
    // An empty configuration (as New and Save As write it) opens as an empty tree.
    const QString empty = writeConfig(QStringLiteral("empty.cfg"), QVariantMap{{"ports", QVariantList{}}});
    QVERIFY(m_doc->loadConfigFile(empty));
    QVERIFY(portNames(*m_model).isEmpty());
    QCOMPARE(m_doc->fileTitle(), empty);
}

// The window applies a file's settings as it opens (its stored geometry resizes the
// window, which counts as a change later): nothing of that is the user's.
void TestDocumentController::applyingALoadedFileIsNoChange()
{
    // Both handlers stand in for the window and report a change while the load is still running.
    // The controller has to tell these from changes made after the load, although they arrive by
    // the same serverModified().
    connect(m_doc, &DocumentController::settingsReplaced, m_doc, [this] { m_doc->serverModified(); });
    connect(m_doc, &DocumentController::treeReplaced, m_doc, [this] { m_doc->serverModified(); });
    const QString file = AppSettings::instance()->currentConfigFile();
    const QString backup = file + QStringLiteral(".bak");
    // The marker text shows whether a backup was made: a load taken for a change would replace it
    // with a copy of the configuration.
    QVERIFY(writeAll(backup, "older backup"));
    QSignalSpy title(m_doc, &DocumentController::titleChanged);
    QVERIFY(m_doc->loadConfigFile(file));
    QVERIFY(!m_doc->isModified());
    QCOMPARE(readAll(backup), QByteArray("older backup"));
    QVERIFY(title.count() >= 1);

    // The first change after the load is one, with its backup.
    m_model->addPort(QStringLiteral("P3"));
    QVERIFY(m_doc->isModified());
    // The change is in memory and the file is not saved yet, so the file still has the text from
    // before the change. Equality also shows that an older backup is replaced, not kept.
    QCOMPARE(readAll(backup), readAll(file));
}

// Follows one cycle of the flag. P3 turns it on and copies the file; P4 finds it on and copies
// nothing; save() turns it off; P5 turns it on again and copies the file as just saved, with P4 in
// it.
void TestDocumentController::backupMadeOnceAndReplacedAfterSave()
{
    const QString file = AppSettings::instance()->currentConfigFile();
    const QString backup = file + QStringLiteral(".bak");
    const QByteArray original = readAll(file);
    QVERIFY(!QFileInfo::exists(backup));

    QSignalSpy title(m_doc, &DocumentController::titleChanged);
    m_model->addPort(QStringLiteral("P3"));
    QVERIFY(m_doc->isModified());
    QCOMPARE(title.count(), 1);
    QCOMPARE(readAll(backup), original);

    // Further changes leave the backup alone.
    QVERIFY(writeAll(backup, "marker"));
    m_model->addPort(QStringLiteral("P4"));
    QCOMPARE(readAll(backup), QByteArray("marker"));

    QVERIFY(m_doc->save());
    QVERIFY(!m_doc->isModified());
    const QByteArray saved = readAll(file);
    QVERIFY(saved.contains("\"P4\""));
    m_model->addPort(QStringLiteral("P5"));
    QCOMPARE(readAll(backup), saved);
    // Backups and a save to a file that has a name go through without a question or message.
    QVERIFY(m_dialogs->asked().isEmpty());
}

// Settings, language and geometry changes come through serverModified() as well:
// the first of them makes the backup, so a later tree change cannot skip it.
void TestDocumentController::firstChangeOfAnyKindMakesTheBackup()
{
    const QString file = AppSettings::instance()->currentConfigFile();
    const QByteArray original = readAll(file);
    // Setting the field alone tells the controller nothing; the call to serverModified() reports
    // the change.
    AppSettings::instance()->language = QStringLiteral("ru_RU");
    m_doc->serverModified();
    QVERIFY(m_doc->isModified());
    QCOMPARE(readAll(file + QStringLiteral(".bak")), original);
    m_model->addPort(QStringLiteral("P3"));
    QVERIFY(m_doc->save());
    // The backup still holds the text from before the first change. Neither the later port nor the
    // save replaced it: a new backup is due with the first change after the save.
    QCOMPARE(readAll(file + QStringLiteral(".bak")), original);
}

void TestDocumentController::failedBackupKeepsTheChangeModified()
{
    const QString file = AppSettings::instance()->currentConfigFile();
    const QString backup = file + QStringLiteral(".bak");
    // A directory with something in it where the backup goes: no user can remove it.
    QVERIFY(QDir().mkpath(backup + QStringLiteral("/inside")));

    m_model->addPort(QStringLiteral("P3"));
    // The user's change is real whether or not the backup worked, so the flag must be on;
    // otherwise a close would drop the change without asking.
    QVERIFY(m_doc->isModified());
    QCOMPARE(m_dialogs->count(QStringLiteral("critical")), 1);
    QCOMPARE(m_dialogs->asked().last().title, QStringLiteral("Error"));
    // Compares just the beginning, up to the opening quote of the reason, since the reason itself
    // differs between systems.
    QVERIFY(m_dialogs->asked().last().text.startsWith(QStringLiteral("can't copy file '%1' to '%2', '").arg(file, backup)));

    // Tried again with every change; a burst of changes (the window's edge dragged)
    // is told once, and the first change after the burst is told again.
    auto *burst = m_doc->findChild<QTimer *>(QStringLiteral("changeBurstTimer"));
    QVERIFY(burst);
    // Shortens the quiet time so that the wait below is brief. The timer is found by its object
    // name, so renaming it in the controller breaks this test at the check above.
    burst->setInterval(20);
    // The timer needs the event loop to fire, and the loop doesn't run between these calls. The
    // eleven changes up to P4 stay one burst however slow the machine is, and the count remains at
    // the 1 that P3 caused.
    for (int i = 0; i < 10; ++i)
        m_doc->serverModified();
    m_model->addPort(QStringLiteral("P4"));
    QCOMPARE(m_dialogs->count(QStringLiteral("critical")), 1);
    QVERIFY(m_doc->isModified());
    // The first timeout after the calls marks the end of the burst. The next failure is then told
    // again, which brings the count to 2.
    QSignalSpy quiet(burst, &QTimer::timeout);
    QVERIFY(quiet.wait());
    m_doc->serverModified();
    QCOMPARE(m_dialogs->count(QStringLiteral("critical")), 2);
    QVERIFY(QDir(backup).removeRecursively());
    m_model->addPort(QStringLiteral("P5"));
    QCOMPARE(m_dialogs->count(QStringLiteral("critical")), 2);
    // The count staying at 2 could also mean a silenced failure, so the file itself is the proof.
    // The backup was made although the document had been modified for long: a failed try does not
    // count as done.
    QVERIFY(QFileInfo(backup).isFile());

    // Closing still asks to save.
    m_dialogs->answer(QMessageBox::Cancel);
    // False tells the caller not to go on. Cancel gives it at once, without a save.
    QVERIFY(!m_doc->maybeSave());
    QCOMPARE(m_dialogs->asked().last().text,
             QStringLiteral("Configuration has been modified.\nDo you want to save your changes?"));
    QCOMPARE(m_dialogs->asked().last().icon, QMessageBox::Warning);
}

void TestDocumentController::saveQuestionWhileOpening_data()
{
    QTest::addColumn<bool>("untitled");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("kinds"); // what was asked, in order
    QTest::addColumn<bool>("opened");

    QTest::newRow("cancel keeps the tree") << false << int(QMessageBox::Cancel) << QStringList{"question"}
                                           << false;
    QTest::newRow("no opens") << false << int(QMessageBox::No) << QStringList{"question", "open"} << true;
    QTest::newRow("yes saves, then opens") << false << int(QMessageBox::Yes) << QStringList{"question", "open"}
                                           << true;
    // No file name is queued for this row, and the scripted file question then counts as
    // cancelled. The Yes can't be carried out, so going on to open would lose the changes.
    QTest::newRow("yes on untitled asks a name; cancelled, the open is abandoned")
        << true << int(QMessageBox::Yes) << QStringList{"question", "save"} << false;
}

void TestDocumentController::saveQuestionWhileOpening()
{
    QFETCH(bool, untitled);
    QFETCH(int, answer);
    QFETCH(QStringList, kinds);
    QFETCH(bool, opened);

    const QString other = writeConfig(QStringLiteral("other.cfg"),
                                      QVariantMap{{"ports", QVariantList{QVariantMap{{"name", "Z"}}}}});
    // newConfig() asks for confirmation itself, hence the Yes. The record is then cleared, so that
    // this question isn't counted among those of open().
    if (untitled) {
        m_dialogs->answer(QMessageBox::Yes);
        m_doc->newConfig();
        m_dialogs->clear();
    }
    // Makes the document modified, without which open() would have no reason to ask about saving.
    // The name serves later to recognise the saved text.
    m_model->addPort(QStringLiteral("New"));
    const QString before = m_doc->fileTitle();
    const QStringList portsBefore = portNames(*m_model);

    m_dialogs->answer(QMessageBox::StandardButton(answer));
    // The file is queued for the Cancel row too, where it must stay unused: the list of kinds
    // shows that the file question was never put.
    if (!untitled)
        m_dialogs->answerFile(other);
    m_doc->open();
    QStringList asked;
    for (const ScriptedDialogs::Asked &a : m_dialogs->asked())
        asked.append(a.kind);
    QCOMPARE(asked, kinds);
    if (opened) {
        QCOMPARE(portNames(*m_model), QStringList{"Z"});
        QCOMPARE(m_doc->fileTitle(), other);
        QVERIFY(!m_doc->isModified());
        // After Yes the change must be in the file that was current before, not in the one just
        // opened.
        if (answer == QMessageBox::Yes)
            QVERIFY(readAll(before).contains("\"New\""));
    } else {
        // The list includes "New", so this shows that the unsaved change survived along with the
        // old tree.
        QCOMPARE(portNames(*m_model), portsBefore);
        QCOMPARE(m_doc->fileTitle(), before);
        QVERIFY(m_doc->isModified());
    }
}

// New is confirmed with Yes or No, Close with Ok or Cancel, so each command has one row for going
// ahead and one for refusing.
void TestDocumentController::newAndClose_data()
{
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("confirm");
    QTest::addColumn<bool>("cleared");

    QTest::newRow("new, yes") << false << int(QMessageBox::Yes) << true;
    QTest::newRow("new, no") << false << int(QMessageBox::No) << false;
    QTest::newRow("close, ok") << true << int(QMessageBox::Ok) << true;
    QTest::newRow("close, cancel") << true << int(QMessageBox::Cancel) << false;
}

void TestDocumentController::newAndClose()
{
    QFETCH(bool, close);
    QFETCH(int, confirm);
    QFETCH(bool, cleared);

    const QString file = AppSettings::instance()->currentConfigFile();
    const QByteArray content = readAll(file);
    QSignalSpy replaced(m_doc, &DocumentController::treeReplaced);
    m_dialogs->answer(QMessageBox::StandardButton(confirm));
    if (close)
        m_doc->closeConfig();
    else
        m_doc->newConfig();
    QCOMPARE(m_dialogs->asked().first().title, close ? QStringLiteral("Confirmation") : QStringLiteral("Modbus OPC/DDE"));
    QCOMPARE(m_dialogs->asked().first().text, close ? QStringLiteral("Are you sure to close current configuration?")
                                                    : QStringLiteral("Do you want to clear your configuration?"));
    // Clearing loses the tree: New asks with the warning icon, Close as a question.
    QCOMPARE(m_dialogs->asked().first().icon, close ? QMessageBox::Question : QMessageBox::Warning);
    if (!cleared) {
        QCOMPARE(portNames(*m_model).size(), 2);
        QCOMPARE(m_doc->fileTitle(), file);
        return;
    }
    QCOMPARE(replaced.count(), 1);
    // An empty model still has its one top row, the server item. The ports are rows below it, so a
    // cleared tree shows 1 row at the top and 0 under server_index().
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->rowCount(m_model->server_index()), 0);
    QCOMPARE(m_doc->fileTitle(), QStringLiteral("Untitled"));
    // Emptying the tree changes the model, yet the new document has nothing the user could want to
    // save.
    QVERIFY(!m_doc->isModified());
    // Nothing written, no backup of the old file made by the clearing.
    QCOMPARE(readAll(file), content);
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".bak")));
    // Save asks for a name.
    m_dialogs->clear();
    // With no name to fall back on save() turns into Save As. Nothing is queued for that question,
    // so it counts as cancelled and save() reports false.
    QVERIFY(!m_doc->save());
    QCOMPARE(m_dialogs->asked().size(), 1);
    QCOMPARE(m_dialogs->asked().first().kind, QStringLiteral("save"));
    QCOMPARE(m_dialogs->asked().first().title, QStringLiteral("Save As.."));
}

void TestDocumentController::relativeSaveAsNameGoesIntoConfigFolder()
{
    // A bare name, as typed into the file dialog, is taken as relative to the configuration folder
    // and not to the working directory of the program. The file saved becomes the current one.
    m_dialogs->answerFile(QStringLiteral("plant2.cfg"));
    QVERIFY(m_doc->saveAs());
    const QString expected = AppSettings::instance()->cfgDir() + QStringLiteral("/plant2.cfg");
    QVERIFY(QFileInfo(expected).isFile());
    QCOMPARE(m_doc->fileTitle(), expected);
    QVERIFY(readAll(expected).contains("\"P1\""));
}

void TestDocumentController::unreadableFileIsNotOpened_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\n  \"srv\": {\n    \"ports\": [ ,\n") << "line 3";
    // This text is valid JSON, so it must be refused for its content: it has neither "srv" nor
    // "app".
    QTest::newRow("a template") << QByteArray(R"({"id": "x", "device": {}})") << "no configuration";
    // The tree read whole before the fault is thrown away with the file.
    QTest::newRow("broken after the tree")
        << QByteArray("{\n\"srv\": {\"ports\": [{\"name\": \"Q\", \"devices\": [{\"name\": \"D\", \"tags\": []}]}]},\n\"app\": {")
        << "line 3";
}

// An unreadable file never becomes the current file: the next save would replace
// it with an empty configuration.
void TestDocumentController::unreadableFileIsNotOpened()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);

    const QString before = m_doc->fileTitle();
    const QString broken = AppSettings::instance()->cfgDir() + QStringLiteral("/broken.cfg");
    QVERIFY(writeAll(broken, text));
    m_dialogs->answerFile(broken);
    QSignalSpy replaced(m_doc, &DocumentController::treeReplaced);
    m_doc->open();
    QCOMPARE(m_dialogs->count(QStringLiteral("critical")), 1);
    const QString message = m_dialogs->asked().last().text;
    QVERIFY2(message.contains(broken) && message.contains(reason), qPrintable(message));
    QCOMPARE(replaced.count(), 0);
    QCOMPARE(portNames(*m_model), (QStringList{"P1", "P2"}));
    QCOMPARE(m_doc->fileTitle(), before);
    // Saving afterwards writes to the file that was current before. Had the broken file become
    // current, its bytes would now be replaced, which the comparison below would show.
    QVERIFY(m_doc->save());
    QCOMPARE(readAll(broken), text);
}

void TestDocumentController::failedSaveKeepsModified_data()
{
    QTest::addColumn<bool>("saveAs");
    // Faults that stop the superuser too, as CI runs.
    QTest::newRow("directory in place of the file") << false;
    QTest::newRow("save as below a regular file") << true;
}

void TestDocumentController::failedSaveKeepsModified()
{
    QFETCH(bool, saveAs);
    const QString file = AppSettings::instance()->currentConfigFile();
    m_model->addPort(QStringLiteral("P3"));
    QVERIFY(m_doc->isModified());
    // Starts as true so that the check below passes only if the save really returned false.
    bool saved = true;
    if (saveAs) {
        // The current file is a regular file, so no path can exist below it and the save must
        // fail.
        m_dialogs->answerFile(file + QStringLiteral("/below.cfg"));
        saved = m_doc->saveAs();
    } else {
        // The port added above has already made its backup from this file, so removing it now
        // disturbs just the save. The folder inside keeps the directory non-empty, so it can't
        // simply be removed to make room.
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file + QStringLiteral("/inside")));
        saved = m_doc->save();
    }
    QVERIFY(!saved);
    QVERIFY(m_doc->isModified());
    QCOMPARE(m_doc->fileTitle(), file);
    QCOMPARE(m_dialogs->count(QStringLiteral("critical")), 1);
    const ScriptedDialogs::Asked error = m_dialogs->asked().last();
    QCOMPARE(error.title, QStringLiteral("Error"));
    // The message ends with the reason in quotes. Two quotes in a row at the end would mean an
    // empty reason, which tells the user nothing.
    QVERIFY2(error.text.startsWith(QStringLiteral("can't save file '")) && !error.text.endsWith(QStringLiteral("''")),
             qPrintable(error.text));

    if (saveAs) {
        // The old file stays current and is saved to as before.
        QVERIFY(m_doc->save());
        QVERIFY(readAll(file).contains("\"P3\""));
        return;
    }
    // The save question of a close follows the failed save: the close is refused.
    m_dialogs->answer(QMessageBox::Yes);
    QVERIFY(!m_doc->maybeSave());
    QVERIFY(m_doc->isModified());
}

void TestDocumentController::startupWithUnreadableFileIsUntitled()
{
    AppSettings *settings = AppSettings::instance();
    const QString file = settings->currentConfigFile();
    const QByteArray text("{ \"srv\": { \"ports\": [ {\"name\": \"P\" ]");
    // Breaks the current file behind the controller's back. The settings are then dropped and made
    // again, as at a fresh start of the program, and must find the file's name from disk.
    QVERIFY(writeAll(file, text));
    AppSettings::destroyInstance();
    settings = AppSettings::instance();

    m_doc->loadConfig();
    QCOMPARE(m_doc->fileTitle(), QStringLiteral("Untitled"));
    QVERIFY(!m_doc->isModified());
    QCOMPARE(m_model->rowCount(m_model->server_index()), 0);
    // Polls with the event loop running, since the message need not be there yet when loadConfig()
    // returns.
    QTRY_COMPARE(m_dialogs->count(QStringLiteral("critical")), 1);
    QVERIFY(m_dialogs->asked().last().text.contains(file));
    // The start-up file still names it, and nothing replaces it: Save asks for a name.
    QVERIFY(readAll(settings->startupFile()).contains(QFileInfo(file).fileName().toUtf8()));
    m_dialogs->clear();
    QVERIFY(!m_doc->save());
    QCOMPARE(m_dialogs->asked().first().kind, QStringLiteral("save"));
    QCOMPARE(readAll(file), text);
}

// Each digit stands for one command in the order given below. "P1/D2" has 111101: it can take a
// tag, be removed and be copied, can move up but not down as the last device, and can be saved as
// a template. Ports and tags end in 0 because just devices become templates.
void TestDocumentController::enablingRules_data()
{
    QTest::addColumn<QString>("path"); // "-" for no current item
    QTest::addColumn<QString>("rules"); // add remove copy up down template: 1 or 0 each

    QTest::newRow("nothing") << "-" << "000000";
    QTest::newRow("Objects") << "" << "100000";
    QTest::newRow("first port") << "P1" << "111010";
    QTest::newRow("last port") << "P2" << "111100";
    QTest::newRow("device") << "P1/D1" << "111011";
    QTest::newRow("last device") << "P1/D2" << "111101";
    QTest::newRow("tag") << "P1/D1/A" << "111010";
}

void TestDocumentController::enablingRules()
{
    QFETCH(QString, path);
    QFETCH(QString, rules);
    // No current item and the Objects item are different cases, and the empty path already means
    // Objects, so the first needs a mark of its own.
    if (path == QLatin1String("-"))
        m_view->setCurrentIndex(QModelIndex());
    else
        select(path);
    // A bool becomes the digit 1 or 0 here, so a failure prints two strings in which the wrong
    // rule can be read off by its place.
    const QString actual = QString::number(m_doc->canAdd()) + QString::number(m_doc->canRemove())
        + QString::number(m_doc->canCopy()) + QString::number(m_doc->canMoveUp())
        + QString::number(m_doc->canMoveDown()) + QString::number(m_doc->canSaveAsTemplate());
    QCOMPARE(actual, rules);
    // Nothing was copied and init() emptied the clipboard, so pasting is refused whatever the
    // current item is.
    QVERIFY(!m_doc->canPaste());
}

void TestDocumentController::addOnEachKind()
{
    select(QString());
    m_doc->addItem();
    QCOMPARE(m_model->root()->childCount(), 3);
    QVERIFY(m_model->root()->child(2)->name().startsWith(QStringLiteral("Port")));

    // With a tag current the new one becomes its sibling and goes to the end: A and B keep places
    // 0 and 1, and the new tag gets 2.
    select(QStringLiteral("P1/D1/A"));
    m_doc->addItem();
    ServerItem *d1 = item(QStringLiteral("P1/D1"));
    QCOMPARE(d1->childCount(), 3);
    QCOMPARE(d1->child(0)->name(), QStringLiteral("A"));
    QVERIFY(d1->child(2)->name().startsWith(QStringLiteral("Tag")));

    select(QStringLiteral("P1/D2"));
    m_doc->addItem();
    QCOMPARE(item(QStringLiteral("P1/D2"))->childCount(), 1);
    QVERIFY(m_doc->isModified());

    // A port asks for templates; a cancelled choice adds nothing.
    int asked = 0;
    // Takes the place of the template dialog. False means that the user cancelled, and the counts
    // are then left unused.
    m_doc->setDeviceChooser([&asked](QWidget *, QMap<QString, int> *) {
        ++asked;
        return false;
    });
    select(QStringLiteral("P2"));
    m_doc->addItem();
    QCOMPARE(asked, 1);
    QCOMPARE(item(QStringLiteral("P2"))->childCount(), 0);
}

// The chooser returns a map from template path to the number of devices wanted. Two of the first
// and one of the second give three devices; the four of a file that doesn't exist are left out
// without stopping the others.
void TestDocumentController::addDevicesFromTemplates()
{
    const QString folder = QLatin1String(DeviceTemplateCatalog::CompactFolder);
    const QString first = folder + QStringLiteral("/VDIO-16.tpl");
    const QString second = folder + QStringLiteral("/VFX-22.tpl");
    // The expected names are read from the templates themselves, so the test holds when a
    // template's device name is edited.
    const QString firstName =
        DeviceTemplateCatalog::readTemplateFile(first).value("device").toMap().value("name").toString();
    const QString secondName =
        DeviceTemplateCatalog::readTemplateFile(second).value("device").toMap().value("name").toString();
    QVERIFY(!firstName.isEmpty() && !secondName.isEmpty());

    m_doc->setDeviceChooser([&](QWidget *, QMap<QString, int> *counts) {
        // Inserted second before first on purpose: a QMap is ordered by key, so the devices still
        // arrive with VDIO-16 ahead of VFX-22.
        counts->insert(second, 1);
        counts->insert(first, 2);
        counts->insert(folder + QStringLiteral("/missing.tpl"), 4);
        return true;
    });
    select(QStringLiteral("P2"));
    m_doc->addItem();
    const ServerItem *p2 = item(QStringLiteral("P2"));
    QCOMPARE(p2->childCount(), 3);
    QCOMPARE(p2->child(0)->name(), firstName);
    // The name is taken by the device just added, so the second one gets a 0 appended.
    QCOMPARE(p2->child(1)->name(), firstName + QLatin1Char('0'));
    QCOMPARE(p2->child(2)->name(), secondName);
    QVERIFY(p2->child(0)->childCount() > 0);
}

void TestDocumentController::removeAsks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question"); // empty: asks nothing
    QTest::addColumn<bool>("removed");

    const QString port = QStringLiteral("You are going to delete non-empty port!<br>This will delete all devices "
                                        "connected to this port.<br>Are you sure?");
    const QString device = QStringLiteral("You are going to delete non-empty device!<br>This will delete all tags "
                                          "belonging to this device.<br>Are you sure?");
    // Cancel is queued although no question is expected. If one were put, the port would stay and
    // the row would fail.
    QTest::newRow("empty port") << "P2" << int(QMessageBox::Cancel) << QString() << true;
    QTest::newRow("port with devices, ok") << "P1" << int(QMessageBox::Ok) << port << true;
    QTest::newRow("port with devices, cancel") << "P1" << int(QMessageBox::Cancel) << port << false;
    QTest::newRow("empty device") << "P1/D2" << int(QMessageBox::Cancel) << QString() << true;
    QTest::newRow("device with tags, cancel") << "P1/D1" << int(QMessageBox::Cancel) << device << false;
    QTest::newRow("tag, ok") << "P1/D1/B" << int(QMessageBox::Ok)
                             << "You are sure to delete tag <P1/D1/B>?" << true;
    QTest::newRow("tag, cancel") << "P1/D1/B" << int(QMessageBox::Cancel)
                                 << "You are sure to delete tag <P1/D1/B>?" << false;
    // The Objects item can't be removed: even with Ok waiting, nothing is asked and nothing
    // changes.
    QTest::newRow("Objects") << "" << int(QMessageBox::Ok) << QString() << false;
}

void TestDocumentController::removeAsks()
{
    QFETCH(QString, path);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(bool, removed);

    select(path);
    m_dialogs->answer(QMessageBox::StandardButton(answer));
    m_doc->removeItem();
    if (question.isEmpty()) {
        QVERIFY(m_dialogs->asked().isEmpty());
    } else {
        QCOMPARE(m_dialogs->asked().size(), 1);
        QCOMPARE(m_dialogs->asked().first().title, QStringLiteral("Confirmation"));
        QCOMPARE(m_dialogs->asked().first().text, question);
    }
    // The empty path leads to the root, which item() finds in any case, so the top row of the
    // model is checked instead.
    if (path.isEmpty())
        QCOMPARE(m_model->rowCount(), 1);
    else
        QCOMPARE(item(path) == nullptr, removed);
    // The removal is the one possible change here, so a refused or impossible removal must leave
    // the flag off.
    QCOMPARE(m_doc->isModified(), removed);
}

void TestDocumentController::movesAtTheEnds()
{
    select(QStringLiteral("P1/D1/A"));
    QVERIFY(!m_doc->canMoveUp());
    // Calls the command although its rule forbids it: it has to do nothing by itself and must not
    // mark the document modified, not rely on a disabled button.
    m_doc->moveItemUp();
    QVERIFY(!m_doc->isModified());
    m_doc->moveItemDown();
    const ServerItem *d1 = item(QStringLiteral("P1/D1"));
    QCOMPARE(d1->child(1)->name(), QStringLiteral("A"));
    // The moved item stays current; at the end it goes no further.
    QCOMPARE(m_doc->currentIndex(), m_model->item_index(item(QStringLiteral("P1/D1/A"))));
    QVERIFY(!m_doc->canMoveDown());
    m_doc->moveItemDown();
    QCOMPARE(d1->child(1)->name(), QStringLiteral("A"));
    QVERIFY(m_doc->isModified());
}

void TestDocumentController::cutAndPasteMovesADevice()
{
    select(QStringLiteral("P1/D1"));
    m_doc->cut();
    QVERIFY(!item(QStringLiteral("P1/D1")));
    // Removing D1 would ask because it has tags, but cutting does not: the device is kept in the
    // buffer and can be pasted back.
    QVERIFY(m_dialogs->asked().isEmpty());
    select(QStringLiteral("P2"));
    QVERIFY(m_doc->canPaste());
    // The buffer survives a paste, so the second one works as well. The name D1 is taken by then,
    // and the copy becomes D10, which is D1 with a 0 appended.
    m_doc->paste();
    m_doc->paste();
    QCOMPARE(item(QStringLiteral("P2/D1"))->childCount(), 2);
    QCOMPARE(item(QStringLiteral("P2/D10"))->childCount(), 2);
}

void TestDocumentController::pasteOfAWrongKindDoesNothing()
{
    select(QStringLiteral("P1/D1/A"));
    m_doc->copy();
    select(QStringLiteral("P2"));
    // The answer depends on the buffer and the current item together: the same copied tag is
    // refused on a port and accepted on a device below.
    QVERIFY(!m_doc->canPaste());
    m_doc->paste();
    QCOMPARE(item(QStringLiteral("P2"))->childCount(), 0);
    select(QStringLiteral("P1/D1"));
    QVERIFY(m_doc->canPaste());
    m_doc->paste();
    // The pasted tag goes after A and B to place 2, renamed from A to A0 because a sibling already
    // has the name.
    QCOMPARE(item(QStringLiteral("P1/D1"))->child(2)->name(), QStringLiteral("A0"));
}

void TestDocumentController::copyGoesToTheSystemClipboard()
{
    select(QStringLiteral("P1/D1"));
    m_doc->copy();
    const QJsonDocument text = QJsonDocument::fromJson(QGuiApplication::clipboard()->text().toUtf8());
    QVERIFY(text.isObject());
    QCOMPARE(text.object().value(QStringLiteral("name")).toString(), QStringLiteral("D1"));
    // The copy carries the whole subtree, both tags included, so another program or another
    // instance gets a complete device.
    QCOMPARE(text.object().value(QStringLiteral("tags")).toArray().size(), 2);
    // Our own copy on the clipboard pastes from the buffer: once.
    select(QStringLiteral("P2"));
    m_doc->paste();
    QCOMPARE(item(QStringLiteral("P2"))->childCount(), 1);
}

void TestDocumentController::pasteFromAnotherProgram_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("pasted"); // path of the new item; empty: nothing

    // The address 7 occurs nowhere in plant(), so finding it later shows that the values came from
    // the clipboard text.
    const QString device = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(
        {{"name", "Far"}, {"address", 7}, {"template", "custom"}, {"tags", QVariantList{tagObject("T")}}}))
                                                 .toJson());
    QTest::newRow("device onto a port") << device << "P2" << "P2/Far";
    QTest::newRow("device onto a tag") << device << "P1/D1/A" << "";
    QTest::newRow("plain text") << "hello" << "P2" << "";
    // The text parses as an object but has nothing besides a name, which can't tell a port, a
    // device or a tag.
    QTest::newRow("JSON of no kind") << R"({"name": "x"})" << "P2" << "";
}

void TestDocumentController::pasteFromAnotherProgram()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, target);
    QFETCH(QString, pasted);

    QGuiApplication::clipboard()->setText(clipboard);
    select(target);
    QCOMPARE(m_doc->canPaste(), !pasted.isEmpty());
    // The tags of the whole tree are counted, so a device pasted to a wrong place would be noticed
    // with its tag.
    const int before = m_model->root()->tags().size();
    m_doc->paste();
    if (pasted.isEmpty()) {
        QCOMPARE(m_model->root()->tags().size(), before);
        return;
    }
    QVERIFY(item(pasted));
    // The cast holds because the one row that pastes puts its item directly below a port, where
    // the children are devices.
    QCOMPARE(static_cast<Device *>(item(pasted))->address(), 7);
    QCOMPARE(item(pasted)->child(0)->name(), QStringLiteral("T"));
}

void TestDocumentController::saveAsTemplate_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("setup"); // "user": a user template exists; "dir": a directory is in the way
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("message");

    // An answer of 0 means that none is queued, and the empty message means that no dialog may
    // appear at all.
    QTest::newRow("new id") << "mine" << "" << 0 << true << "";
    QTest::newRow("built-in id refused") << "VFX-22" << "" << 0 << false << "Embedded template 'VFX-22' already exists.";
    QTest::newRow("user id, overwrite") << "mine" << "user" << int(QMessageBox::Yes) << true
                                        << "Template 'mine' already exists. Do you want to overwrite it?";
    QTest::newRow("user id, keep") << "mine" << "user" << int(QMessageBox::No) << false
                                   << "Template 'mine' already exists. Do you want to overwrite it?";
    QTest::newRow("write fails") << "mine" << "dir" << int(QMessageBox::Yes) << false
                                 << "can't save template 'mine', '";
}

void TestDocumentController::saveAsTemplate()
{
    QFETCH(QString, id);
    QFETCH(QString, setup);
    QFETCH(int, answer);
    QFETCH(bool, saved);
    QFETCH(QString, message);

    DeviceTemplateCatalog *catalog = DeviceTemplateCatalog::instance();
    const QString userFile = catalog->userFolder() + QLatin1Char('/') + id + QStringLiteral(".tpl");
    if (setup == QLatin1String("user"))
        QVERIFY(writeAll(userFile, R"({"id": "mine", "device": {"name": "Old"}})"));
    if (setup == QLatin1String("dir"))
        QVERIFY(QDir().mkpath(userFile + QStringLiteral("/inside")));
    if (answer)
        m_dialogs->answer(QMessageBox::StandardButton(answer));

    QString offered;
    // Stands in for the dialog: it notes the id offered, which should be the device's name, and
    // then fills in the id of the row as a user would.
    m_doc->setTemplateRecordChooser([&](QWidget *, SaveAsTemplateDialog::Record *record) {
        offered = record->id;
        record->id = id;
        record->producer = QStringLiteral("Me");
        return true;
    });
    select(QStringLiteral("P1/D1"));
    QCOMPARE(m_doc->saveAsTemplate(), saved);
    QCOMPARE(offered, QStringLiteral("D1"));
    if (message.isEmpty())
        QVERIFY(m_dialogs->asked().isEmpty());
    else
        QVERIFY2(m_dialogs->asked().last().text.startsWith(message), qPrintable(m_dialogs->asked().last().text));
    // In the "dir" row a directory stands at this path, so there is no template file to read.
    if (setup != QLatin1String("dir")) {
        const QVariantMap written = DeviceTemplateCatalog::readTemplateFile(userFile);
        // Saving writes the id as the device's name too. After an overwrite "Old" has become
        // "mine" and the two are equal; when the user keeps the old template the name is still
        // "Old" and they differ.
        QCOMPARE(written.value("device").toMap().value("name").toString() == id, saved);
    }
    // A built-in id is listed whether or not the save worked, so it proves nothing. With "mine"
    // kept, the id is absent although its file exists: the catalog was loaded before the file was
    // put there, and a refused save doesn't add it.
    if (id == QLatin1String("mine"))
        QCOMPARE(catalog->templateIds().contains(id), saved);
}

void TestDocumentController::csvImportAsksAndCancelChangesNothing()
{
    const QString csv = m_home->filePath(QStringLiteral("tags.csv"));
    QVERIFY(writeAll(csv, "name,address,device_type\r\n"
                          "A,0x20,uint16\r\n"
                          "N,5,int32\r\n"
                          "Q,5,int64\r\n"));
    ServerItem *d1 = item(QStringLiteral("P1/D1"));
    const QVariantMap before = d1->save();

    m_dialogs->answer(QMessageBox::Cancel);
    QVERIFY(!m_doc->importTags(d1, csv));
    QCOMPARE(m_dialogs->asked().size(), 1);
    const QString question = m_dialogs->asked().first().text;
    QVERIFY2(question.contains(QStringLiteral("1 new, 1 updated")), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("line 4: the value in column \"device_type\" is not valid")),
             qPrintable(question));
    // The question comes after the file is examined but before the tree is touched, so Cancel
    // leaves the device exactly as it was.
    QCOMPARE(d1->save(), before);
    QVERIFY(!m_doc->isModified());

    m_dialogs->answer(QMessageBox::Ok);
    QVERIFY(m_doc->importTags(d1, csv));
    // A and B remain and N joins them, which makes three; the row with the bad type is left out
    // without spoiling the rest of the import.
    QCOMPARE(d1->childCount(), 3);
    auto *a = static_cast<Tag *>(d1->childByName(QStringLiteral("A")));
    QCOMPARE(a->addressText(), QStringLiteral("0x20"));
    QCOMPARE(a->deviceType(), int(Tag::DeviceUInt16));
    QCOMPARE(a->priority(), 3); // no column: kept
    QVERIFY(d1->childByName(QStringLiteral("N")));
    QVERIFY(m_doc->isModified());
    QVERIFY(QFileInfo::exists(AppSettings::instance()->currentConfigFile() + QStringLiteral(".bak")));
}

void TestDocumentController::csvExportFailureIsReported()
{
    // A path below a regular file can't be created, so the export must fail.
    const QString blocked = AppSettings::instance()->currentConfigFile() + QStringLiteral("/tags.csv");
    QVERIFY(!m_doc->exportTags(item(QStringLiteral("P1/D1")), blocked));
    QCOMPARE(m_dialogs->count(QStringLiteral("critical")), 1);
    const QString good = m_home->filePath(QStringLiteral("all.csv"));
    QVERIFY(m_doc->exportTags(m_model->root(), good));
    // An export from the root needs port and device columns to tell whose tag a row is. The export
    // of a single device, tested further down, starts with the name.
    QVERIFY(readAll(good).startsWith("port,device,name,"));
}

void TestDocumentController::contextMenuOffersCsvOnDevicesAndObjects()
{
    const auto actionsOf = [this](const QString &path) {
        // The menu has no parent, so the caller owns it. Where there is nothing to offer the
        // result may be null, and the list of names then stays empty.
        std::unique_ptr<QMenu> menu(m_doc->createContextMenu(m_model->item_index(item(path)), nullptr));
        QStringList names;
        if (menu) {
            for (const QAction *action : menu->actions())
                names.append(action->objectName());
        }
        return names;
    };
    // The order matters further down, where the export is taken as the first action and the import
    // as the last.
    const QStringList csv{QStringLiteral("actionExportTags"), QStringLiteral("actionImportTags")};
    QCOMPARE(actionsOf(QString()), csv);
    QCOMPARE(actionsOf(QStringLiteral("P1/D1")), csv);
    QVERIFY(actionsOf(QStringLiteral("P1")).isEmpty());
    QVERIFY(actionsOf(QStringLiteral("P1/D1/A")).isEmpty());
    QCOMPARE(m_view->contextMenuPolicy(), Qt::CustomContextMenu);

    // The export action asks for a file and writes the device's tags.
    select(QStringLiteral("P1/D1"));
    const QString out = m_home->filePath(QStringLiteral("d1.csv"));
    m_dialogs->answerFile(out);
    std::unique_ptr<QMenu> menu(m_doc->createContextMenu(m_doc->currentIndex(), nullptr));
    menu->actions().first()->trigger();
    QVERIFY(readAll(out).startsWith("name,address,"));

    // While the engine polls there is no import.
    m_doc->setEditingEnabled(false);
    menu.reset(m_doc->createContextMenu(m_doc->currentIndex(), nullptr));
    QVERIFY(menu->actions().first()->isEnabled());
    QVERIFY(!menu->actions().last()->isEnabled());
    // The import is refused in the method itself, not just greyed out in the menu, so a call by
    // another way can't change tags during polling.
    QVERIFY(!m_doc->importTags(item(QStringLiteral("P1/D1")), out));
    // The one question is the file question of the export above; the refused import put none.
    QVERIFY(m_dialogs->asked().size() == 1);
}

void TestDocumentController::textsInRussian()
{
    QTranslator russian;
    QVERIFY(russian.load(QStringLiteral(":/lang/document_ru_ru.qm")));
    // Installed after the controller was made, so this works only if the texts are translated when
    // they are shown and not once in the constructor.
    QCoreApplication::installTranslator(&russian);
    select(QStringLiteral("P1/D1/A"));
    // Cancel keeps the tag, so the document stays unmodified and the close that follows puts its
    // own question next, as number 1 in the record.
    m_dialogs->answer(QMessageBox::Cancel);
    m_doc->removeItem();
    m_dialogs->answer(QMessageBox::Ok);
    m_doc->closeConfig();
    // Taken while the translator is installed. The questions were recorded with their translated
    // texts, so they can be compared after it is removed.
    const QString title = m_doc->fileTitle();
    QCoreApplication::removeTranslator(&russian);
    QCOMPARE(title, QStringLiteral("Без имени"));
    QCOMPARE(m_dialogs->asked().at(0).title, QStringLiteral("Подтверждение"));
    QCOMPARE(m_dialogs->asked().at(0).text, QStringLiteral("Удалить тег <P1/D1/A>?"));
    QCOMPARE(m_dialogs->asked().at(1).text, QStringLiteral("Закрыть текущую конфигурацию?"));
}

// Supplies main() with an application object, which the widgets and the clipboard need. The class
// is declared in a source file, so its generated meta-object code has to be included below.
QTEST_MAIN(TestDocumentController)
#include "tst_documentcontroller.moc"
