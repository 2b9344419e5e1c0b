/*
 * Checks the application object and the main window together: how locale keys come from
 * translation file names, how the interface language switches, and how a window takes up the saved
 * settings. The window tests share one path: load the settings singleton, change fields, save,
 * then make a window and look at what it did with them. Settings and language are global to the
 * process, so the tests that switch to Russian go back to en_US for the next one. The start-up
 * slot must run first, because it points the user data directory at a temporary folder and loads
 * the translations the others need.
 */
#include "app/application.h"
#include "config/server.h"
#include "document/documentcontroller.h"
#include "frame/appsettings.h"
#include "frame/debugqt.h"
#include "frame/startupoptions.h"
#include "mainwindow/mainwindow.h"
#include "models/servermodel.h"
#include "views/treeview.h"

#include <QFile>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void localeKey_data();
    void localeKey();
    void translationsLoaded();
    void languageSwitch_data();
    void languageSwitch();
    void mainWindowAppliesSettings();
    void mainWindowWritesLogFile();
    void mainWindowShowsTreeAndTags();

private:
    // The cast gives null when the process was started with another application class;
    // initTestCase() checks that once, and the other slots use the result unchecked.
    Application *app() { return qobject_cast<Application *>(QCoreApplication::instance()); }
    QTemporaryDir m_home;
};

void TestApplication::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Set before translations are loaded and before any settings or window exist, so that a lookup
    // of the user data directory finds the temporary folder.
    qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
    QVERIFY(app());
    app()->loadTranslations();
}

void TestApplication::cleanupTestCase()
{
    AppSettings::destroyInstance();
}

// The key is the last two parts of the base name, language in lower case and country in upper
// case: "polvane_de_at.qm" gives "de_AT" and "Fr_fR.qm" gives "fr_FR". With no country part the
// key is empty.
void TestApplication::localeKey_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::newRow("en") << "en_us.qm" << "en_US";
    QTest::newRow("ru") << "ru_ru.qm" << "ru_RU";
    QTest::newRow("prefixed") << "polvane_de_at.qm" << "de_AT";
    QTest::newRow("mixed case") << "Fr_fR.qm" << "fr_FR";
    QTest::newRow("no country") << "en.qm" << "";
}

void TestApplication::localeKey()
{
    QFETCH(QString, file);
    QTEST(Application::localeKey(file), "key");
}

void TestApplication::translationsLoaded()
{
    QCOMPARE(app()->availableLanguages(), (QStringList{QStringLiteral("en_US"), QStringLiteral("ru_RU")}));
}

void TestApplication::languageSwitch_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("russian");
    QTest::newRow("Russian") << "ru_RU" << true;
    QTest::newRow("English") << "en_US" << false;
    QTest::newRow("unknown key stays English") << "de_DE" << false;
    QTest::newRow("keys are exact") << "ru_ru" << false;
}

void TestApplication::languageSwitch()
{
    QFETCH(QString, locale);
    QFETCH(bool, russian);
    // Starting from Russian makes the English rows mean something: "de_DE" has to bring the text
    // back to English, which a call that did nothing would not do.
    app()->setLanguage(QStringLiteral("ru_RU"));
    app()->setLanguage(locale);
    // Without a matching translation, translate() returns the source text itself, so the English
    // expectation equals the string looked up.
    const QString title = QCoreApplication::translate("MainWindow", "Modbus OPC/DDE");
    if (russian)
        QCOMPARE(title, QString::fromUtf8("Modbus OPC/DDE сервер"));
    else
        QCOMPARE(title, QStringLiteral("Modbus OPC/DDE"));
    app()->setLanguage(QStringLiteral("en_US"));
}

void TestApplication::mainWindowAppliesSettings()
{
    // The sink exists before the window, so that the flags the window applies from the settings
    // can be read back from it.
    DebugQt sink;
    AppSettings *settings = AppSettings::instance();
    settings->load();
    settings->log_flags = QStringList{QStringLiteral("ERR"), QStringLiteral("INFO")};
    settings->language = QStringLiteral("ru_RU");
    settings->update_stat_timer = QTime(0, 0, 2, 250);
    QVERIFY(settings->save());

    MainWindow window(StartupOptions::parse({QStringLiteral("polvane")}));
    QCOMPARE(sink.logFlags(), quint32(0x08ED0005));
    QCOMPARE(app()->currentLanguage(), QStringLiteral("ru_RU"));
    // Qt posts the language change to top-level windows, so the title is only right after the
    // event loop has run; hence the retrying check.
    QTRY_VERIFY(window.windowTitle().startsWith(QString::fromUtf8("Modbus OPC/DDE сервер - ")));
    QVERIFY(window.windowTitle().endsWith(QString::fromUtf8("[правка]")));
    // The period is in milliseconds: 2 s and 250 ms give 2250.
    QCOMPARE(window.statisticsInterval(), 2250);

    app()->setLanguage(QStringLiteral("en_US"));
    QTRY_VERIFY(window.windowTitle().startsWith(QStringLiteral("Modbus OPC/DDE - ")));
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("[edit]")));
}

void TestApplication::mainWindowWritesLogFile()
{
    DebugQt sink(DebugQt::FormatFlags | DebugQt::LevelErr);
    sink.setEmitting(true);
    AppSettings *settings = AppSettings::instance();
    settings->load();
    settings->log_file_enabled = true;
    settings->log_flags = QStringList{QStringLiteral("ERR")};
    QVERIFY(settings->save());
    // A file left by an earlier run of a window would make the check below pass without this
    // window writing anything.
    QFile::remove(settings->logFile());

    MainWindow window(StartupOptions::parse({QStringLiteral("polvane")}));
    // Only the ERR flag is set, and the text of qWarning() is still expected in the file.
    qWarning("first line");
    qWarning("second line");
    // The file is opened afresh on each call, and one that cannot be opened yet reads as empty, so
    // the retry goes on instead of failing.
    const auto logText = [settings] {
        QFile file(settings->logFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY(logText().contains("first line\nsecond line\n"));

    // The window's document holds the tree now: the settings alone can no
    // longer write the file, the document can.
    settings->log_file_enabled = false;
    QVERIFY(!settings->save());
    QVERIFY(window.document()->save());
}

void TestApplication::mainWindowShowsTreeAndTags()
{
    const auto tag = [](const QString &name, bool enabled) {
        return QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("enabled"), enabled}};
    };
    const auto device = [](const QString &name, const QVariantList &tags) {
        return QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("enabled"), true},
                           {QStringLiteral("tags"), tags}};
    };
    AppSettings *settings = AppSettings::instance();
    settings->load();
    settings->language = QStringLiteral("en_US");
    // P1 holds D1 with A enabled and B disabled, and D2 with C; P2 has no device list at all. The
    // counts below follow from this.
    settings->srv = {{QStringLiteral("ports"),
                      QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("P1")},
                                               {QStringLiteral("devices"),
                                                QVariantList{device(QStringLiteral("D1"), {tag(QStringLiteral("A"), true),
                                                                                           tag(QStringLiteral("B"), false)}),
                                                             device(QStringLiteral("D2"), {tag(QStringLiteral("C"), true)})}}},
                                   QVariantMap{{QStringLiteral("name"), QStringLiteral("P2")}}}}};
    QVERIFY(settings->save());

    MainWindow window(StartupOptions::parse({QStringLiteral("polvane")}));
    ServerModel *model = window.model();
    QCOMPARE(model, ServerModel::instance());
    QCOMPARE(window.treeView()->model(), model);
    // The tree counts B as well, giving 3, while the table below lists only the enabled A and C,
    // giving 2 rows.
    QCOMPARE(window.root()->tagCount(), 3);
    // "Objects" is current and activated; it and every port are expanded.
    QCOMPARE(window.treeView()->currentIndex(), model->server_index());
    for (const QModelIndex &index : model->auto_expanded_indexes())
        QVERIFY(window.treeView()->isExpanded(index));
    QAbstractItemModel *table = window.tagTableView()->model();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 9);
    QCOMPARE(table->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));

    // Activating a device in the tree lists its active tags.
    const QModelIndex p1 = model->index(0, 0, model->server_index());
    // Row 1 under P1 is D2, whose only tag is C. The signal is emitted by hand because a view
    // sends it only on a user's action.
    emit window.treeView()->activated(model->index(1, 0, p1));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->index(0, 0).data().toString(), QStringLiteral("P1/D2/C"));

    // Made before the language switch, so that the header's change signal cannot be missed.
    QSignalSpy headers(table, &QAbstractItemModel::headerDataChanged);
    app()->setLanguage(QStringLiteral("ru_RU"));
    QTRY_VERIFY(!headers.isEmpty());
    QCOMPARE(table->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Имя"));
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("sideTabs"));
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(tabs->indexOf(window.tagTableView())), QString::fromUtf8("Теги"));
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Объекты"));
    app()->setLanguage(QStringLiteral("en_US"));
    QTRY_COMPARE(tabs->tabText(tabs->indexOf(window.tagTableView())), QStringLiteral("Tags"));
}

int main(int argc, char **argv)
{
    // Made by hand because app() casts the running instance to Application, which the plain
    // QApplication of QTEST_MAIN would not satisfy. It must exist before the test object and
    // outlive it.
    Application app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_application.moc"
