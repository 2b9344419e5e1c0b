/*
 * Table-driven checks of StartupOptions::parse(). Qt Test runs each "_data" slot first to build a
 * table, then the slot of the same name once per row, which parses that row's argument list and
 * compares the resulting fields with the other columns. Rows share no state, so one can be added
 * or moved without affecting the rest.
 */
#include "frame/startupoptions.h"

#include <QTest>

class TestStartupOptions : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void answersAndRun_data();
    void answersAndRun();
    void tagCommands_data();
    void tagCommands();
};

// Values are streamed in the order of the addColumn() calls and must have the column types. The
// column names are the strings that QFETCH and QTEST look up in parse().
void TestStartupOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("registerServer");
    QTest::addColumn<bool>("unregisterServer");
    QTest::addColumn<bool>("embedding");
    QTest::addColumn<QStringList>("extra");

    const QString prog = QStringLiteral("/usr/bin/polvane");
    QTest::newRow("none") << QStringList{prog} << false << false << false << QStringList{};
    QTest::newRow("register") << QStringList{prog, "-r"} << true << false << false << QStringList{};
    QTest::newRow("unregister") << QStringList{prog, "-u"} << false << true << false << QStringList{};
    // Neither flag cancels the other, and -u coming first makes no difference.
    QTest::newRow("both") << QStringList{prog, "-u", "-r"} << true << true << false << QStringList{};
    // -Embedding is also expected among the extra arguments, unlike -r and -u, which are consumed.
    QTest::newRow("embedding") << QStringList{prog, "-Embedding"} << false << false << true
                               << QStringList{"-Embedding"};
    QTest::newRow("unknown kept in order")
        << QStringList{prog, "-x", "-Embedding", "file.cfg"} << false << false << true
        << QStringList{"-x", "-Embedding", "file.cfg"};
    // Near misses in case or dash count set no flag and stay in the extra list as typed.
    QTest::newRow("case-sensitive") << QStringList{prog, "-R", "-embedding", "--r"} << false << false
                                    << false << QStringList{"-R", "-embedding", "--r"};
    // The first element counts as the program name even when it looks like an option, so this "-r"
    // neither registers nor lands in the extras.
    QTest::newRow("program name skipped") << QStringList{"-r"} << false << false << false << QStringList{};
}

void TestStartupOptions::parse()
{
    QFETCH(QStringList, arguments);
    const StartupOptions options = StartupOptions::parse(arguments);
    QTEST(options.registerServer, "registerServer");
    QTEST(options.unregisterServer, "unregisterServer");
    QTEST(options.isEmbedding(), "embedding");
    QTEST(options.extraArguments, "extra");
    // The full list is kept as given, program name and recognised options included.
    QCOMPARE(options.allArguments, arguments);
}

void TestStartupOptions::answersAndRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("run");
    QTest::addColumn<bool>("registerServer");
    QTest::addColumn<bool>("embedding");
    const QString prog = QStringLiteral("polvane");
    QTest::newRow("help") << QStringList{prog, "--help"} << true << false << false << false << false;
    QTest::newRow("short help") << QStringList{prog, "-h"} << true << false << false << false << false;
    QTest::newRow("version") << QStringList{prog, "--version"} << false << true << false << false << false;
    QTest::newRow("run") << QStringList{prog, "--run"} << false << false << true << false << false;
    // --run does not end the parsing: the -r after it still counts.
    QTest::newRow("beside the old options")
        << QStringList{prog, "-Embedding", "--run", "-r"} << false << false << true << true << true;
    QTest::newRow("exact names only") << QStringList{prog, "-help", "-version", "-run"} << false << false << false
                                      << false << false;
}

void TestStartupOptions::answersAndRun()
{
    QFETCH(QStringList, arguments);
    const StartupOptions options = StartupOptions::parse(arguments);
    QTEST(options.help, "help");
    QTEST(options.version, "version");
    QTEST(options.run, "run");
    QTEST(options.registerServer, "registerServer");
    QTEST(options.isEmbedding(), "embedding");
}

void TestStartupOptions::tagCommands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("exportFile");
    QTest::addColumn<QString>("importFile");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("extra");

    const QString prog = QStringLiteral("polvane");
    QTest::newRow("export") << QStringList{prog, "--export-tags", "out.csv"} << "out.csv" << "" << ""
                            << QStringList{};
    // The value is everything after "=", blank included, and parsing goes on with the next
    // argument, so -x ends up in the extras.
    QTest::newRow("import with =") << QStringList{prog, "--import-tags=in put.csv", "-x"} << ""
                                   << "in put.csv" << "" << QStringList{"-x"};
    // The argument after --export-tags is its value whatever it looks like: "-r" becomes the file
    // name, and tagCommands() checks that registerServer stays false.
    QTest::newRow("value that looks like an option")
        << QStringList{prog, "--export-tags", "-r"} << "-r" << "" << "" << QStringList{};
    QTest::newRow("no value at the end") << QStringList{prog, "--import-tags"} << "" << ""
                                         << "--import-tags" << QStringList{};
    // An empty value counts as a missing one, and the option is reported without its "=".
    QTest::newRow("empty value") << QStringList{prog, "--export-tags="} << "" << "" << "--export-tags"
                                 << QStringList{};
}

void TestStartupOptions::tagCommands()
{
    QFETCH(QStringList, arguments);
    const StartupOptions options = StartupOptions::parse(arguments);
    QTEST(options.exportTagsFile, "exportFile");
    QTEST(options.importTagsFile, "importFile");
    QTEST(options.missingValueOption, "missing");
    QTEST(options.extraArguments, "extra");
    // Holds for the rows without a value too: there both file names are empty and only
    // missingValueOption is set.
    QVERIFY(options.hasTagCommand());
    QVERIFY(!options.registerServer);
}

// No application object is created; parse() gets its arguments from the rows alone.
QTEST_APPLESS_MAIN(TestStartupOptions)
#include "tst_startupoptions.moc"
