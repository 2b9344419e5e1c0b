// Template identifier and date of manufacture of a found device, from its Report
// Slave ID identification and the scan table.

#include "templates/scanidentification.h"

#include <QTest>

using namespace ScanIdentification;

namespace {

// A table of its own, so that the rules are tested apart from the product data.
const char *const testTable = R"({
    "bare_identifiers": ["NOBLANK"],
    "revisions": [
        {"identifier": "M", "before": "2019-06-01", "revision": "M_old"},
        {"identifier": "T", "from": "2020-01-01", "slave_id": 50, "revision": "T_dual"},
        {"identifier": "T", "before": "2015-01-01", "revision": "T_first"}
    ],
    "aliases": {"A": "B", "M_old": "M_legacy"}
})";

} // namespace

// Feeds texts to the identification under a small table. The rows of identify_data() pass the
// slave id as a separate argument, while replyLayout() takes it from the first byte of a raw
// reply.
class TestScanIdentification : public QObject
{
    Q_OBJECT

private slots:
    void identify_data();
    void identify();
    void replyLayout();
    void tableErrors();
};

void TestScanIdentification::identify_data()
{
    QTest::addColumn<QByteArray>("identification");
    QTest::addColumn<int>("slaveId");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QDate>("date");

    // A null date, the expected result wherever no date can be read.
    const QDate none;
    // Words and date positions.
    QTest::newRow("serial at 2, date at 3") << QByteArray("X 1 12345-67 01:02:2019") << 0
                                            << "X" << QDate(2019, 2, 1);
    QTest::newRow("three words, serial third") << QByteArray("X 1 12345-67") << 0 << "X" << none;
    // Words count from 0. The text gives day, month, year, and dots serve as well as colons:
    // 03.04.2020 is 3 April.
    QTest::newRow("date at 2") << QByteArray("Y 2 03.04.2020 x") << 0 << "Y" << QDate(2020, 4, 3);
    QTest::newRow("five words, date at 4") << QByteArray("Y 2 a b 03:04:2020") << 0 << "Y"
                                           << QDate(2020, 4, 3);
    QTest::newRow("serial at 4, date at 5") << QByteArray("Y 2 a b 12345-67 03:04:2020") << 0
                                            << "Y" << QDate(2020, 4, 3);
    QTest::newRow("serial at 4, no word 5") << QByteArray("Y 2 a b 12345-67") << 0 << "Y" << none;
    // Two blanks in a row enclose an empty word, so the serial stays at position 2 and the date at
    // 3. Splitting that drops empty parts would move both.
    QTest::newRow("empty words count") << QByteArray("Y  12345-67 01:02:2019") << 0 << "Y"
                                       << QDate(2019, 2, 1);
    // Six digits before the dash instead of five make this no serial, so the valid date behind it
    // is not used.
    QTest::newRow("serial pattern is exact") << QByteArray("Y 1 123456-67 01:02:2019") << 0
                                             << "Y" << none;
    // There is no 31 February, so the date is dropped. The identifier stays M, although the year
    // alone would fall under the rule for devices before 2019-06-01.
    QTest::newRow("impossible date") << QByteArray("M 1 12345-67 31:02:2018") << 0 << "M" << none;
    QTest::newRow("text ends at zero byte")
        << QByteArray("X 1 12345-67 01:02:2019\0 9 99999-99 01:01:2000", 46) << 0 << "X"
        << QDate(2019, 2, 1);

    // When there is no identifier.
    QTest::newRow("shorter than 3 bytes") << QByteArray("A ") << 0 << QString() << none;
    // Text without a blank counts as an identifier only if the table's bare_identifiers vouch for
    // it.
    QTest::newRow("no blank, not listed") << QByteArray("PUMP4000") << 0 << QString() << none;
    QTest::newRow("zeros only") << QByteArray(8, '\0') << 0 << QString() << none;
    QTest::newRow("no blank, listed") << QByteArray("NOBLANK") << 0 << "NOBLANK" << none;
    // A listed name may stand anywhere in the text, and the whole text is returned, not just the
    // listed part.
    QTest::newRow("no blank, listed inside") << QByteArray("xNOBLANKv2") << 0 << "xNOBLANKv2"
                                             << none;

    // Refinement by the table, only with a valid date.
    QTest::newRow("before cut-off") << QByteArray("M 1 12345-67 31:05:2019") << 0 << "M_legacy"
                                    << QDate(2019, 5, 31);
    // "before" is exclusive: 31 May 2019 becomes M_old, and the alias then turns that into
    // M_legacy, while 1 June 2019 stays M. Aliases therefore apply to the result of the revisions.
    QTest::newRow("on cut-off") << QByteArray("M 1 12345-67 01:06:2019") << 0 << "M"
                                << QDate(2019, 6, 1);
    QTest::newRow("no date, no revision") << QByteArray("M 1 12345-67") << 0 << "M" << none;
    // This rule has two conditions and both must hold: slave id 50 and a date from 2020-01-01 on.
    // The next two rows break one of them each.
    QTest::newRow("slave id and date match") << QByteArray("T 1 12345-67 02:01:2020") << 50
                                             << "T_dual" << QDate(2020, 1, 2);
    QTest::newRow("slave id differs") << QByteArray("T 1 12345-67 02:01:2020") << 48 << "T"
                                      << QDate(2020, 1, 2);
    QTest::newRow("slave id matches, too early") << QByteArray("T 1 12345-67 31:12:2019") << 50
                                                 << "T" << QDate(2019, 12, 31);
    // A rule that doesn't fit does not end the search. The first T rule fails on its date, the
    // later one takes 2014, and having no slave_id it accepts 50 too.
    QTest::newRow("second rule") << QByteArray("T 1 12345-67 01:01:2014") << 50 << "T_first"
                                 << QDate(2014, 1, 1);
    QTest::newRow("alias") << QByteArray("A 1 12345-67 01:01:2014") << 0 << "B"
                           << QDate(2014, 1, 1);
    QTest::newRow("alias needs a date") << QByteArray("A 1 12345-67") << 0 << "A" << none;
}

void TestScanIdentification::identify()
{
    QFETCH(QByteArray, identification);
    QFETCH(int, slaveId);
    QFETCH(QString, identifier);
    QFETCH(QDate, date);

    // The table is parsed anew for each row and its error checked first, so that a mistake in the
    // JSON shows as such and not as a wrong identifier.
    QString error;
    const Table table = Table::fromJson(testTable, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The namespace must be spelled out: inside this class a plain identify would find the test
    // slot of the same name.
    const Result result = ScanIdentification::identify(identification, slaveId, table);
    QCOMPARE(result.identifier, identifier);
    QCOMPARE(result.deviceDate, date);
}

void TestScanIdentification::replyLayout()
{
    const Table table = Table::fromJson(testTable);
    // Slave-id byte 50, run indicator, then the identification.
    const QByteArray reply = QByteArray("\x32\xff") + "T 1 12345-67 02:01:2020";
    // 0x32 is 50, so the slave-id condition of the T_dual rule is met by the first byte of the
    // reply.
    QCOMPARE(identifyReply(reply, table).identifier, QStringLiteral("T_dual"));
    // The run indicator is not part of the identification.
    QCOMPARE(identifyReply(QByteArray("\x32 AB"), table).identifier, QString());
    QCOMPARE(identifyReply(QByteArray("\x32"), table).identifier, QString());
    QCOMPARE(identifyReply(QByteArray(), table).identifier, QString());
}

void TestScanIdentification::tableErrors()
{
    QString error;
    // Text that can't be parsed must set the error and give an empty table, not a partly filled
    // one.
    Table table = Table::fromJson("{ not json", &error);
    QVERIFY(!error.isEmpty());
    QVERIFY(table.bareIdentifiers.isEmpty() && table.revisions.isEmpty());

    // Cleared so that the next check can't pass on the message of the previous one.
    error.clear();
    // One bad revision rejects the whole table: the entry lacks its "revision", and the
    // well-formed "Q" is dropped along with it.
    table = Table::fromJson(R"({"bare_identifiers": ["Q"], "revisions": [{"identifier": "M"}]})",
                            &error);
    QVERIFY(!error.isEmpty());
    QVERIFY(table.bareIdentifiers.isEmpty());

    // The compiled-in table reads without error and knows the bare identifiers of
    // the product data.
    QVERIFY(!Table::builtIn().bareIdentifiers.isEmpty());
}

QTEST_APPLESS_MAIN(TestScanIdentification)
#include "tst_scanidentification.moc"
