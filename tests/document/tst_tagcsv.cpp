// Tags as CSV: RFC 4180 fields, the round trip of a device's tags, the rows an
// import cannot take with their lines and reasons, whole-tree files with port and
// device columns, and the command-line commands on the current configuration.

#include "app/tagcsvcommand.h"

#include "config/device.h"
#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "config/tagcsv.h"
#include "frame/appsettings.h"
#include "frame/startupoptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// P1/D1 with tags of every sort of value, P1/D2 and P2/D3 empty.
QVariantMap plant()
{
    // The comment of Flow holds a comma, quotes and a line break, so its field must be quoted on
    // export. Bits has spaces at both ends of its comment, which a trimming reader would lose.
    // Bits and Coil leave out several keys, so values that the file never named go through the
    // round trip too.
    const QVariantList tags{
        QVariantMap{{"name", "Flow"}, {"enabled", true}, {"address", "0x10"}, {"device_type", "float32"},
                    {"server_type", "float64"}, {"access", "ReadWrite"}, {"read_func", 4}, {"write_func", 16},
                    {"priority", 2}, {"polling_period", 250}, {"request_delay", 5}, {"byteorder", "2301"},
                    {"byteorder_enabled", true}, {"comment", "main, \"raw\" flow\nsecond line"}},
        QVariantMap{{"name", "Bits"}, {"address", "7h"}, {"device_type", "uint16"}, {"server_type", "uint16"},
                    {"access", "ReadOnly"}, {"use_bit_extraction", true}, {"extract_bit_from", 3},
                    {"extract_bit_to", 9}, {"comment", " padded "}},
        QVariantMap{{"name", "Coil"}, {"address", "3"}, {"device_type", "bit"}, {"server_type", "bool"},
                    {"access", "WriteOnly"}, {"write_func", 5}}};
    const QVariantMap d1{{"name", "D1"}, {"address", 1}, {"template", "custom"}, {"tags", tags}};
    // Without a "tags" key the device loads empty, so each tag found in D2 or D3 later came from
    // an import.
    const QVariantMap d2{{"name", "D2"}, {"address", 2}, {"template", "custom"}};
    const QVariantMap d3{{"name", "D3"}, {"address", 3}, {"template", "custom"}};
    return {{"ports", QVariantList{QVariantMap{{"name", "P1"}, {"devices", QVariantList{d1, d2}}},
                                   QVariantMap{{"name", "P2"}, {"devices", QVariantList{d3}}}}}};
}

// Finds a device by the names of its port and itself. A missing port or device gives null, and the
// cast is unchecked, relying on the children of a port being devices. Callers use the result
// without a test, so the names they pass must exist in plant().
Device *deviceAt(Server &root, const QString &port, const QString &device)
{
    ServerItem *p = root.childByName(port);
    return p ? static_cast<Device *>(p->childByName(device)) : nullptr;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncate keeps the tail of a longer old file from surviving, and a short write counts as
    // failure. The file is closed, and so flushed, when the function returns, so the code under
    // test sees all the bytes.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// The tests share no members: each one that needs a tree loads a fresh one, so they can run singly
// or in any order. Slots ending in _data supply the rows for the slot of the same name.
class TestTagCsv : public QObject
{
    Q_OBJECT

private slots:
    void parseFields_data();
    void parseFields();
    void roundTripIntoAnEmptyDevice();
    void wholeTreeRoundTrip();
    void rowsThatCannotBeTaken_data();
    void rowsThatCannotBeTaken();
    void missingColumnsKeepValues();
    void commandLine();
};

void TestTagCsv::parseFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QStringList>>("records");
    // The line of the file on which each record starts, counted from 1, not the number of the
    // record.
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<bool>("problem");

    QTest::newRow("CRLF") << QByteArray("a,b\r\nc,d\r\n") << QList<QStringList>{{"a", "b"}, {"c", "d"}}
                          << QList<int>{1, 2} << false;
    QTest::newRow("LF, no end") << QByteArray("a,b\nc,d") << QList<QStringList>{{"a", "b"}, {"c", "d"}}
                                << QList<int>{1, 2} << false;
    // Three quotes end the second field: the first two stand for one literal quote and the third
    // closes the field.
    QTest::newRow("quoted comma and quote") << QByteArray("\"x,y\",\"say \"\"hi\"\"\"\r\n")
                                            << QList<QStringList>{{"x,y", "say \"hi\""}} << QList<int>{1} << false;
    QTest::newRow("line break inside quotes counts lines")
        << QByteArray("h\r\n\"one\r\ntwo\"\r\nnext\r\n") << QList<QStringList>{{"h"}, {"one\r\ntwo"}, {"next"}}
        << QList<int>{1, 2, 4} << false;
    // Two commas separate three fields. A record of empty fields is still a record, unlike a blank
    // line.
    QTest::newRow("empty fields") << QByteArray(",,\r\n") << QList<QStringList>{{"", "", ""}} << QList<int>{1}
                                  << false;
    QTest::newRow("byte order mark, blank lines") << QByteArray("\xEF\xBB\xBFh\r\n\r\nv\r\n")
                                                  << QList<QStringList>{{"h"}, {"v"}} << QList<int>{1, 3} << false;
    // The unfinished record is left out while the header before it is kept.
    QTest::newRow("quote never closed") << QByteArray("h\r\n\"open,\r\n") << QList<QStringList>{{"h"}}
                                        << QList<int>{1} << true;
}

void TestTagCsv::parseFields()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QStringList>, records);
    QFETCH(QList<int>, lines);
    QFETCH(bool, problem);

    QList<tagcsv::Problem> problems;
    const QList<tagcsv::Record> parsed = tagcsv::parse(text, &problems);
    QList<QStringList> fields;
    QList<int> parsedLines;
    for (const tagcsv::Record &record : parsed) {
        fields.append(record.fields);
        parsedLines.append(record.line);
    }
    QCOMPARE(fields, records);
    QCOMPARE(parsedLines, lines);
    QCOMPARE(!problems.isEmpty(), problem);
    // The 2 is where the quote opens in the only row that expects a problem. A further problem row
    // on another line would need its own column for this.
    if (problem)
        QCOMPARE(problems.first().line, 2);
}

void TestTagCsv::roundTripIntoAnEmptyDevice()
{
    Server root;
    QVERIFY(loadServer(&root, plant()));
    Device *d1 = deviceAt(root, "P1", "D1");
    const QByteArray text = tagcsv::exportTags(d1);
    // The export of a single device has no port and device columns, in contrast to that of the
    // whole tree.
    QVERIFY(text.startsWith("name,address,device_type,"));
    QVERIFY(text.contains("\"main, \"\"raw\"\" flow\nsecond line\""));

    Device *d2 = deviceAt(root, "P1", "D2");
    const tagcsv::Plan plan = tagcsv::planImport(text, d2);
    QVERIFY(plan.problems.isEmpty());
    QCOMPARE(plan.added(), 3);
    tagcsv::applyPlan(plan);
    // Compared first, so that the index below is valid in both devices. The loop then pairs tags
    // by position, which also checks that the import keeps the order of the rows.
    QCOMPARE(d2->childCount(), d1->childCount());
    for (int i = 0; i < d1->childCount(); ++i)
        QCOMPARE(d2->child(i)->save(), d1->child(i)->save());

    // Again into the same device: every row updates, nothing is added.
    const tagcsv::Plan again = tagcsv::planImport(text, d2);
    QCOMPARE(again.added(), 0);
    QCOMPARE(again.updated(), 3);
}

void TestTagCsv::wholeTreeRoundTrip()
{
    Server root;
    QVERIFY(loadServer(&root, plant()));
    const QByteArray text = tagcsv::exportTags(&root);
    QVERIFY(text.startsWith("port,device,name,"));
    // The leading CRLF ties the match to the start of a row. The first tag matches too, because
    // the header ends in CRLF, and the bare line feed inside Flow's comment cannot match.
    QCOMPARE(text.count("\r\nP1,D1,"), 3);

    // Moved to P2/D3 by editing the place columns, as one would in a spreadsheet.
    QByteArray moved = text;
    moved.replace("\r\nP1,D1,", "\r\nP2,D3,");
    const tagcsv::Plan plan = tagcsv::planImport(moved, &root);
    QVERIFY(plan.problems.isEmpty());
    tagcsv::applyPlan(plan);
    // The import adds to D3 and takes nothing from D1, whose tags therefore still serve as the
    // expected values.
    Device *d1 = deviceAt(root, "P1", "D1");
    Device *d3 = deviceAt(root, "P2", "D3");
    QCOMPARE(d3->childCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(d3->child(i)->save(), d1->child(i)->save());
}

void TestTagCsv::rowsThatCannotBeTaken_data()
{
    QTest::addColumn<bool>("wholeTree");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("problems"); // "line:reason[:detail]"
    // How many rows are still taken, beside those reported as problems.
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("fatal");

    using R = tagcsv::Reason;
    // Builds the text that the test makes from a found problem. The second colon is there even
    // when the detail is empty, so both sides must keep this format.
    const auto p = [](int line, R reason, const QString &detail = QString()) {
        return QStringLiteral("%1:%2:%3").arg(line).arg(int(reason)).arg(detail);
    };
    QTest::newRow("bad values, empty name, field count")
        << false
        << QByteArray("name,enabled,priority,access\r\n"
                      "T1,yes,1,ReadOnly\r\n"
                      "T2,true,x,ReadOnly\r\n"
                      "T3,true,1,readwrite\r\n"
                      ",true,1,ReadOnly\r\n"
                      "T4,true\r\n"
                      "T5,TRUE,,ReadWrite\r\n")
        << QStringList{p(2, R::BadValue, "enabled"), p(3, R::BadValue, "priority"), p(4, R::BadValue, "access"),
                       p(5, R::EmptyName), p(6, R::FieldCount, "2")}
        << 1 << false;
    QTest::newRow("repeated name, unknown and repeated columns")
        << false << QByteArray("name,colour,name\r\nA,red,B\r\nA,blue,C\r\n")
        << QStringList{p(1, R::UnknownColumn, "colour"), p(1, R::RepeatedColumn, "name"),
                       p(3, R::RepeatedName, "2")}
        << 1 << false;
    QTest::newRow("no name column") << false << QByteArray("address\r\n1\r\n")
                                    << QStringList{p(1, R::NoNameColumn)} << 0 << true;
    QTest::newRow("empty file") << false << QByteArray() << QStringList{p(1, R::Unreadable)} << 0 << true;
    QTest::newRow("whole tree without place columns")
        << true << QByteArray("name\r\nA\r\n") << QStringList{p(1, R::NoPlaceColumns)} << 0 << true;
    QTest::newRow("whole tree, unknown device")
        << true << QByteArray("port,device,name\r\nP1,D1,A\r\nP1,D9,B\r\nP9,D1,C\r\n")
        << QStringList{p(3, R::NoDevice, "P1/D9"), p(4, R::NoDevice, "P9/D1")} << 1 << false;
}

void TestTagCsv::rowsThatCannotBeTaken()
{
    QFETCH(bool, wholeTree);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, problems);
    QFETCH(int, changes);
    QFETCH(bool, fatal);

    Server root;
    QVERIFY(loadServer(&root, plant()));
    const QVariantMap before = saveServer(&root);
    // One branch needs the cast, as Server and Device pointers have no common type that the
    // conditional operator could deduce.
    ServerItem *scope = wholeTree ? static_cast<ServerItem *>(&root) : deviceAt(root, "P1", "D2");
    const tagcsv::Plan plan = tagcsv::planImport(text, scope);
    QStringList found;
    for (const tagcsv::Problem &problem : plan.problems)
        found.append(QStringLiteral("%1:%2:%3").arg(problem.line).arg(int(problem.reason)).arg(problem.detail));
    // Compared as a list, so the order of the problems matters as well.
    QCOMPARE(found, problems);
    QCOMPARE(plan.changes.size(), changes);
    QCOMPARE(plan.fatal, fatal);
    // Planning changes nothing.
    QCOMPARE(saveServer(&root), before);
    for (const tagcsv::Problem &problem : plan.problems)
        QVERIFY(TagCsvCommand::problemText(problem).startsWith(QStringLiteral("line %1: ").arg(problem.line)));
}

void TestTagCsv::missingColumnsKeepValues()
{
    Server root;
    QVERIFY(loadServer(&root, plant()));
    Device *d1 = deviceAt(root, "P1", "D1");
    // Set on the device after loading, so that the new tag's 6 and 750 below can only come from
    // its device.
    d1->setPriority(6);
    d1->setPollingPeriod(750);
    tagcsv::applyPlan(tagcsv::planImport("name,address\r\nFlow,0x11\r\nNew,12\r\n", d1));
    auto *flow = static_cast<Tag *>(d1->childByName(QStringLiteral("Flow")));
    QCOMPARE(flow->addressText(), QStringLiteral("0x11"));
    QCOMPARE(flow->byteOrder(), QStringLiteral("2301"));
    QCOMPARE(flow->serverType(), int(Tag::ServerFloat64));
    // A new tag takes what a tag added in the tree would have, then the row.
    auto *added = static_cast<Tag *>(d1->childByName(QStringLiteral("New")));
    QVERIFY(added);
    QCOMPARE(added->addressText(), QStringLiteral("12"));
    QCOMPARE(added->deviceType(), int(Tag::DeviceFloat32));
    QCOMPARE(added->priority(), 6);
    QCOMPARE(added->period(), 750);
    // The new tag does not copy the 2301 of its neighbour Flow.
    QCOMPARE(added->byteOrder(), QStringLiteral("0123"));
}

void TestTagCsv::commandLine()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    // The old instance goes after the variable is set, so that the new one is created with the
    // temporary data directory in force.
    AppSettings::destroyInstance();
    AppSettings *settings = AppSettings::instance();
    settings->load();
    const QString config = settings->currentConfigFile();
    QJsonObject top;
    top.insert(QStringLiteral("srv"), QJsonObject::fromVariantMap(plant()));
    QVERIFY(writeAll(config, QJsonDocument(top).toJson()));
    const QByteArray original = readAll(config);

    // The parser expects the program name first, as in a real argument list.
    const auto run = [](const QStringList &arguments) {
        return TagCsvCommand::run(StartupOptions::parse(QStringList{QStringLiteral("polvane")} + arguments));
    };
    const QString exported = home.filePath(QStringLiteral("all.csv"));
    QCOMPARE(run({QStringLiteral("--export-tags"), exported}), 0);
    QVERIFY(readAll(exported).startsWith("port,device,name,"));

    // Any row that cannot be taken: nothing changes.
    const QString bad = home.filePath(QStringLiteral("bad.csv"));
    // The first row is good by itself. A plan would keep it as a change, but the command refuses
    // the whole file, and the configuration stays the same byte for byte.
    QVERIFY(writeAll(bad, "port,device,name\r\nP1,D2,X\r\nP1,D9,Y\r\n"));
    QCOMPARE(run({QStringLiteral("--import-tags"), bad}), 1);
    QCOMPARE(readAll(config), original);

    const QString good = home.filePath(QStringLiteral("good.csv"));
    // One row adds X to the empty D2, the other updates the existing Flow in D1.
    QVERIFY(writeAll(good, "port,device,name,address\r\nP1,D2,X,40\r\nP1,D1,Flow,41\r\n"));
    // The file name is joined with an equals sign here and given as a separate argument elsewhere;
    // both forms work.
    QCOMPARE(run({QStringLiteral("--import-tags=") + good}), 0);
    QCOMPARE(readAll(config + QStringLiteral(".bak")), original);
    Server root;
    // Opened again from disk, so the values checked are those the command saved.
    QVERIFY(settings->openConfig(config));
    QVERIFY(loadServer(&root, settings->srv));
    QCOMPARE(static_cast<Tag *>(deviceAt(root, "P1", "D2")->childByName("X"))->addressText(), QStringLiteral("40"));
    QCOMPARE(static_cast<Tag *>(deviceAt(root, "P1", "D1")->childByName("Flow"))->addressText(),
             QStringLiteral("41"));

    // Failures give a non-zero code: no file name, a file that cannot be written.
    QCOMPARE(run({QStringLiteral("--export-tags")}), 2);
    // The configuration is a regular file, so a path below it cannot be created, whatever the
    // user's permissions.
    QCOMPARE(run({QStringLiteral("--export-tags"), config + QStringLiteral("/below.csv")}), 1);
    QCOMPARE(run({QStringLiteral("--import-tags"), home.filePath(QStringLiteral("missing.csv"))}), 1);
    // Dropped while the temporary directory still exists, since home is removed when the function
    // ends.
    AppSettings::destroyInstance();
}

// Runs on a core application, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTagCsv)
#include "tst_tagcsv.moc"
