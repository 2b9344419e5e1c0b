// Tag import from CSV: the records of any text, and plans into a device and into the
// whole tree. Whatever an import applied, the tags exported afterwards import again
// without a problem and without changing anything.

#include "fuzzcheck.h"

#include "config/device.h"
#include "config/server.h"
#include "config/tag.h"
#include "config/tagcsv.h"

namespace {

// A port "P" with a device "D" of two tags, and a second device "E" without tags.
struct Tree
{
    Server root;
    ServerItem *device = nullptr;

    Tree()
    {
        ServerItem *port = root.addChild(QStringLiteral("P"), -1);
        device = port->addChild(QStringLiteral("D"), -1);
        port->addChild(QStringLiteral("E"), -1);
        device->addChild(QStringLiteral("T"), -1);
        device->addChild(QStringLiteral("U"), -1);
    }
};

// Records written back field by field read as the same records.
void recordsRoundTrip(const QList<tagcsv::Record> &records)
{
    // A text's leading byte order marks are dropped, however many: a first field that
    // starts with one cannot be written.
    if (!records.isEmpty() && records.first().fields.first().startsWith(QChar(0xFEFF)))
        return;
    QByteArray text;
    QList<QStringList> expected;
    for (const tagcsv::Record &record : records) {
        QStringList quoted;
        for (const QString &field : record.fields)
            quoted.append(tagcsv::quoteField(field));
        const QByteArray line = quoted.join(QLatin1Char(',')).toUtf8();
        if (line.isEmpty())
            continue; // one empty field is an empty line, which is no record
        text += line + "\r\n";
        expected.append(record.fields);
    }
    QList<tagcsv::Problem> problems;
    const QList<tagcsv::Record> again = tagcsv::parse(text, &problems);
    FUZZ_CHECK(problems.isEmpty());
    FUZZ_CHECK(again.size() == expected.size());
    for (qsizetype i = 0; i < again.size(); ++i)
        FUZZ_CHECK(again.at(i).fields == expected.at(i));
}

// What scope holds now, exported, is taken back with every row an update that changes
// nothing.
void exportImportsUnchanged(ServerItem *scope)
{
    const QByteArray exported = tagcsv::exportTags(scope);
    const tagcsv::Plan plan = tagcsv::planImport(exported, scope);
    FUZZ_CHECK(!plan.fatal);
    FUZZ_CHECK(plan.problems.isEmpty());
    FUZZ_CHECK(plan.added() == 0);
    tagcsv::applyPlan(plan);
    FUZZ_CHECK(tagcsv::exportTags(scope) == exported);
}

void importInto(const QByteArray &text, bool wholeTree)
{
    Tree tree;
    ServerItem *scope = wholeTree ? static_cast<ServerItem *>(&tree.root) : tree.device;
    const tagcsv::Plan plan = tagcsv::planImport(text, scope);
    int lastLine = 0;
    for (const tagcsv::Change &change : plan.changes) {
        FUZZ_CHECK(change.device != nullptr);
        FUZZ_CHECK(change.line > lastLine);
        FUZZ_CHECK(!change.name.isEmpty());
        FUZZ_CHECK(!change.tag || change.tag->parentItem() == change.device);
        lastLine = change.line;
    }
    for (const tagcsv::Problem &problem : plan.problems)
        FUZZ_CHECK(problem.line >= 0);
    if (plan.fatal)
        FUZZ_CHECK(plan.changes.isEmpty());
    tagcsv::applyPlan(plan);
    exportImportsUnchanged(scope);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::ensureApplication();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    QList<tagcsv::Problem> problems;
    const QList<tagcsv::Record> records = tagcsv::parse(text, &problems);
    int lastLine = 0;
    for (const tagcsv::Record &record : records) {
        FUZZ_CHECK(record.line > lastLine);
        FUZZ_CHECK(!record.fields.isEmpty());
        lastLine = record.line;
    }
    if (problems.isEmpty())
        recordsRoundTrip(records);

    importInto(text, false);
    importInto(text, true);
    return 0;
}
