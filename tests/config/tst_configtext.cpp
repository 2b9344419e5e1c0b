// The direct JSON text conversion of the settings files against the toolkit's
// QJsonDocument, which is the reference: the same bytes written, the same
// variants read, and a refusal (so that the toolkit decides) wherever the two
// could part.

#include "configtestutil.h"

#include "config/server.h"
#include "config/serverconfig.h"
#include "frame/jsontext.h"

#include <QBuffer>
#include <QTest>

#include <cmath>
#include <limits>

using namespace configtest;

namespace {

// The reference text. It passes through QJsonObject, so any variant conversion the toolkit makes
// on the way is part of what the tests compare against.
QByteArray qtText(const QVariantMap &object)
{
    return QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Indented);
}

// The toolkit's reading, or nothing when the toolkit refuses the text.
bool qtRead(const QByteArray &text, QVariantMap *object)
{
    // True means only that the text parsed. A top-level array such as [1] also succeeds, and
    // object() then gives an empty map, so the caller sees true with nothing in it.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    *object = document.object().toVariantMap();
    return true;
}

// Equal values of equal types all the way down: QVariant's own comparison
// would let an integer pass for a double.
bool sameTree(const QVariant &a, const QVariant &b, QString *where)
{
    // Types are compared before values, so 1 read as an integer on one side and 1.0 read as a
    // double on the other is a mismatch. Everything below may rely on both sides having the same
    // type.
    if (a.metaType() != b.metaType()) {
        *where = QStringLiteral("%1 vs %2").arg(QString::fromLatin1(a.typeName()), QString::fromLatin1(b.typeName()));
        return false;
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // QVariantMap keeps its keys sorted, so equal key lists mean equal key sets, whatever the
        // order of insertion. The lookup by key in the loop below therefore always finds its
        // entry.
        if (ma.keys() != mb.keys()) {
            *where = QStringLiteral("keys ") + ma.keys().join(u',') + QStringLiteral(" vs ") + mb.keys().join(u',');
            return false;
        }
        for (auto it = ma.cbegin(); it != ma.cend(); ++it) {
            // The innermost call writes the difference and each caller puts its own key or index
            // in front while returning. A differing port name comes out as srv/ports/0/name/
            // followed by the two values.
            if (!sameTree(it.value(), mb.value(it.key()), where)) {
                where->prepend(it.key() + QLatin1Char('/'));
                return false;
            }
        }
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        // The sizes must agree before the loop, which indexes both lists with the bounds of the
        // first.
        if (la.size() != lb.size()) {
            *where = QStringLiteral("list sizes");
            return false;
        }
        for (qsizetype i = 0; i < la.size(); ++i) {
            if (!sameTree(la.at(i), lb.at(i), where)) {
                where->prepend(QString::number(i) + QLatin1Char('/'));
                return false;
            }
        }
        return true;
    }
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        // The bytes are compared because == is wrong in both directions here: it calls 0.0 and
        // -0.0 equal, and it calls a NaN different from itself.
        if (std::memcmp(&x, &y, sizeof x) != 0) {
            *where = QString::number(x, 'g', 17) + QStringLiteral(" vs ") + QString::number(y, 'g', 17);
            return false;
        }
        return true;
    }
    // Strings, booleans, integers and nulls end up here. The types are already known to be equal,
    // so QVariant has nothing to convert.
    if (a != b) {
        *where = a.toString() + QStringLiteral(" vs ") + b.toString();
        return false;
    }
    return true;
}

// An object written member by member through the stream writer in pieces of
// `chunk` bytes; empty when a value was refused.
QByteArray streamText(const QVariantMap &object, qsizetype chunk)
{
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    jsontext::StreamWriter writer(&device, chunk);
    writer.beginObject();
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
        writer.key(it.key());
        // A refused value discards the whole text, including members already sent to the buffer,
        // so the caller can't mistake a partial object for a result.
        if (!writer.value(it.value()))
            return QByteArray();
    }
    writer.endObject();
    // The buffer is looked at only once finish() has reported success. A successful text is never
    // empty, since it has at least its braces, so an empty result always means refusal or failure.
    return writer.finish() ? device.data() : QByteArray();
}

// Takes the UTF-16 units as they are, with an explicit length. Nothing is decoded, so unpaired
// surrogates reach the string unchanged.
QString text(const char16_t *units, qsizetype n)
{
    return QString(reinterpret_cast<const QChar *>(units), n);
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, the
// partner fills a table first and the test runs once per row, fetching the columns by name with
// QFETCH. Column names and types must therefore match between the two.
class TestConfigText : public QObject
{
    Q_OBJECT

private slots:
    void writesAsTheToolkit_data();
    void writesAsTheToolkit();
    void readsAsTheToolkit_data();
    void readsAsTheToolkit();
    void cursorReadsInPieces_data();
    void cursorReadsInPieces();
    void largeConfigurationBothWays();
    void streamWriterReportsFailedWrites();
    void treeStraightFromText_data();
    void treeStraightFromText();
};

void TestConfigText::writesAsTheToolkit_data()
{
    QTest::addColumn<QVariantMap>("object");
    // True when the direct writer must take the object and match the toolkit byte for byte, false
    // when it must refuse and leave the text to the toolkit.
    QTest::addColumn<bool>("handled");

    QTest::newRow("empty") << QVariantMap() << true;
    QTest::newRow("empty containers")
        << QVariantMap{{"a", QVariantList()}, {"b", QVariantMap()}, {"c", QStringList()},
                       {"d", QVariantList{QVariantMap(), QVariantList()}}}
        << true;
    // The limits catch a writer that goes through double: 9223372036854775807 has no exact double
    // and would come out as 9223372036854775808.
    QTest::newRow("scalars")
        << QVariantMap{{"t", true}, {"f", false}, {"i", 42}, {"neg", -7}, {"zero", 0},
                       {"imin", std::numeric_limits<int>::min()}, {"u", 4000000000u},
                       {"ll", Q_INT64_C(1) << 60}, {"llmin", std::numeric_limits<qlonglong>::min()},
                       {"llmax", std::numeric_limits<qlonglong>::max()}}
        << true;
    // Covers the sign of -0.0, whole values such as 2.0, a subnormal (1e-320) and values needing
    // many digits. JSON has no infinity or NaN, yet the writer must still take both and write what
    // the toolkit writes for them.
    QTest::newRow("doubles")
        << QVariantMap{{"a", 1.5}, {"b", 2.0}, {"c", -0.0}, {"d", 1e300}, {"e", 0.1},
                       {"f", 1e-320}, {"g", 123456789012345678.0}, {"h", 1.0 / 3},
                       {"inf", std::numeric_limits<double>::infinity()},
                       {"nan", std::numeric_limits<double>::quiet_NaN()}}
        << true;
    // The string with a NUL is joined from QChar(0), because fromUtf16() without a length would
    // stop at the zero.
    QTest::newRow("string escapes")
        << QVariantMap{{"q", "say \"hi\" \\ / there"},
                       {"c", QString::fromUtf16(u"\u0001\b\f\n\r\t\u001f\u007f end")},
                       {"nul", QString(QString(QChar(0)) + QStringLiteral("x"))}}
        << true;
    QTest::newRow("unicode") << QVariantMap{{"ru", QString::fromUtf16(u"Давление, °C")}, {"cjk", QString::fromUtf16(u"温度")},
                                            {"emoji", QString::fromUtf16(u"\U0001F600 ok")}, {QString::fromUtf16(u"ключ"), 1}}
                             << true;
    // Three ways to be unpaired: a high surrogate followed by a letter, a low one with no high
    // before it, and a high one at the very end. The row also uses the first of them alone as a
    // key.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, u'c', 0xDBFF};
    QTest::newRow("lone surrogates") << QVariantMap{{"s", text(lone, 6)}, {text(lone + 1, 1), 2}} << true;
    QTest::newRow("nested")
        << QVariantMap{{"srv", QVariantMap{{"ports", QVariantList{QVariantMap{
                                                     {"name", "P"},
                                                     {"devices", QVariantList{QVariantMap{{"tags", QVariantList{
                                                                                              QVariantMap{{"name", "T"}}}}}}}}}}}},
                       {"app", QVariantMap{{"log_flags", QStringList{"ERR", "INFO"}}}}}
        << true;
    // Pieces larger than all the text written before them.
    QTest::newRow("long strings")
        << QVariantMap{{"a", QString(100000, u'x')}, {"b", QString(50000, QChar(0x416))},
                       {"c", QString(20000, u'"')}, {QString(9000, u'k'), QString()}}
        << true;
    // The map iterates by code unit, so the expected order is the empty key, B, _, a, ab, b:
    // capitals before the underscore, the underscore before small letters, and a prefix before the
    // longer key.
    QTest::newRow("key order") << QVariantMap{{"b", 1}, {"B", 2}, {"a", 3}, {"_", 4}, {"ab", 5}, {"", 6}}
                               << true;
    // A variant holding nullptr is a real null and is written. The invalid QVariant in the next
    // row is a different thing and is refused.
    QTest::newRow("null") << QVariantMap{{"x", QVariant::fromValue(nullptr)}, {"y", QVariantList{QVariant::fromValue(nullptr)}}}
                          << true;
    QTest::newRow("invalid value") << QVariantMap{{"x", QVariant()}} << false;
    QTest::newRow("byte array") << QVariantMap{{"x", QByteArray("ab")}} << false;
    QTest::newRow("char") << QVariantMap{{"x", QVariantList{QChar(u'N')}}} << false;
    // The float sits one map deeper than the other refused values, so the refusal has to travel up
    // out of the nested object.
    QTest::newRow("float") << QVariantMap{{"x", QVariantMap{{"y", 1.5f}}}} << false;
}

void TestConfigText::writesAsTheToolkit()
{
    QFETCH(QVariantMap, object);
    QFETCH(bool, handled);
    // Starts filled so that the test notices a writer that appends to its output, or that leaves
    // old content behind when it refuses.
    QByteArray written = "left over";
    QCOMPARE(jsontext::writeIndented(object, &written), handled);
    if (!handled) {
        QVERIFY(written.isEmpty());
        // The settings format then writes what the toolkit writes.
        QCOMPARE(writeConfigAsProgram(object), qtText(object));
        // The stream writer refuses the value, as a whole.
        QCOMPARE(streamText(object, 64), QByteArray());
        return;
    }
    QCOMPARE(written, qtText(object));
    QCOMPARE(writeConfigAsProgram(object), written);
    // With pieces of 64 bytes the long rows cross many piece boundaries, and a single string of
    // 100000 characters is far larger than a piece. The text must not depend on where the cuts
    // fall.
    QCOMPARE(streamText(object, 64), written);
}

void TestConfigText::readsAsTheToolkit_data()
{
    QTest::addColumn<QByteArray>("json");
    // False means that the direct reader steps aside, not that the text is broken: [1] and an
    // object with a duplicate key are well-formed JSON and are still refused.
    QTest::addColumn<bool>("handled");

    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("blanks") << QByteArray(" \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\":{ } }\n\n") << true;
    QTest::newRow("scalars") << QByteArray(R"({"t":true,"f":false,"n":null,"s":"x","e":[],"o":{}})") << true;
    // The last two are the limits of a signed 64-bit integer. The next row goes one past each of
    // them, where the resulting type must still be the toolkit's.
    QTest::newRow("integers")
        << QByteArray(R"({"a":0,"b":-0,"c":42,"d":-42,"e":9223372036854775807,"f":-9223372036854775808})")
        << true;
    QTest::newRow("beyond 64 bits")
        << QByteArray(R"({"a":9223372036854775808,"b":-9223372036854775809,"c":123456789012345678901234567890})")
        << true;
    QTest::newRow("doubles")
        << QByteArray(R"({"a":1.5,"b":1.0,"c":-0.0,"d":1e300,"e":2E-3,"f":1e-320,"g":0.1,"h":5e+2,"i":-1.25e-7})")
        << true;
    // Whole numbers written with a fraction or an exponent. Because sameTree() compares types, 1e3
    // must become an integer or a double exactly as the toolkit decides. 1e18 fits in 64 bits and
    // 1e19 does not, so the row has values on both sides of that limit.
    QTest::newRow("whole doubles")
        << QByteArray(R"({"a":1e3,"b":-1.5e2,"c":1e18,"d":1e19,"e":-9.2233720368547758e18,"f":12.50,"g":0e5})")
        << true;
    QTest::newRow("escapes")
        << QByteArray(R"({"a":"q\"b\\s\/b\bf\fn\nr\rt\t","u":"\u0041\u00e9\u20ac\ud83d\ude00","lone":"\ud800x\udc00"})")
        << true;
    // The literal is split before the C because a hex escape takes every hex digit that follows,
    // and C would be read as part of the previous byte.
    QTest::newRow("utf-8") << QByteArray("{\"k\xc3\xa9\":\"\xd0\x94\xd0\xb0 \xc2\xb0" "C \xf0\x9f\x98\x80\"}") << true;
    QTest::newRow("unsorted keys") << QByteArray(R"({"b":1,"a":2,"c":{"z":1,"y":2}})") << true;
    QTest::newRow("repeated strings") << QByteArray(R"({"a":["int16","int16","x"],"b":"int16","int16":"int16"})")
                                      << true;
    QTest::newRow("fixture") << readFixture(QStringLiteral("plant.cfg")) << true;

    // Refused: the toolkit decides.
    QTest::newRow("top-level array") << QByteArray("[1]") << false;
    QTest::newRow("top-level scalar") << QByteArray("1") << false;
    QTest::newRow("empty text") << QByteArray() << false;
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{}") << false;
    QTest::newRow("duplicate key") << QByteArray(R"({"a":1,"a":2})") << false;
    // Here the repeated key is not next to its first use: b, a, b. Comparing each key only with
    // the one before it would miss this.
    QTest::newRow("duplicate key after keys out of order") << QByteArray(R"({"b":1,"a":2,"b":3})") << false;
    QTest::newRow("garbage after") << QByteArray("{} x") << false;
    QTest::newRow("unterminated") << QByteArray(R"({"a":[1,2)") << false;
    QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})") << false;
    QTest::newRow("leading zero") << QByteArray(R"({"a":01})") << false;
    QTest::newRow("bare fraction") << QByteArray(R"({"a":1.})") << false;
    QTest::newRow("plus sign") << QByteArray(R"({"a":+1})") << false;
    // The largest finite double is about 1.8e308, so this number is valid JSON syntax with no
    // finite value.
    QTest::newRow("infinite") << QByteArray(R"({"a":1e400})") << false;
    QTest::newRow("unknown escape") << QByteArray(R"({"a":"\q"})") << false;
    QTest::newRow("short unicode escape") << QByteArray(R"({"a":"\u12"})") << false;
    QTest::newRow("raw control") << QByteArray("{\"a\":\"x\ty\"}") << false;
    QTest::newRow("bad utf-8") << QByteArray("{\"a\":\"\xff\"}") << false;
    QTest::newRow("overlong utf-8") << QByteArray("{\"a\":\"\xc0\xaf\"}") << false;
    QTest::newRow("encoded surrogate") << QByteArray("{\"a\":\"\xed\xa0\x80\"}") << false;
    QTest::newRow("noncharacter") << QByteArray("{\"a\":\"\xef\xbf\xbe\"}") << false;
    QTest::newRow("single quotes") << QByteArray("{'a':1}") << false;
    QTest::newRow("misspelt literal") << QByteArray(R"({"a":tru})") << false;
    // With the enclosing object this makes 601 levels, which must be refused, while the 401 levels
    // of the next row must be read. The reader's depth limit has to lie between the two.
    QTest::newRow("deep") << "{\"a\":" + QByteArray(600, '[') + QByteArray(600, ']') + "}" << false;
    QTest::newRow("not deep") << "{\"a\":" + QByteArray(400, '[') + QByteArray(400, ']') + "}" << true;
}

void TestConfigText::readsAsTheToolkit()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, handled);
    // Filled beforehand, so that a refusal has to empty the map and a successful read has to
    // replace what was in it.
    QVariantMap mine{{"left", "over"}};
    QCOMPARE(jsontext::read(json, &mine), handled);
    QVariantMap reference;
    const bool toolkitReads = qtRead(json, &reference);
    if (!handled) {
        // Whether the toolkit accepts the text doesn't matter in this branch. The program's own
        // reading must equal the toolkit's result, or be empty when the toolkit fails too.
        QVERIFY(mine.isEmpty());
        // The settings format reads what the toolkit reads, or nothing.
        QCOMPARE(readConfigAsProgram(json), toolkitReads ? reference : QVariantMap());
        return;
    }
    // Text the direct reader takes must also be valid for the toolkit, otherwise the direct reader
    // would be the more lenient of the two.
    QVERIFY(toolkitReads);
    QString where;
    QVERIFY2(sameTree(mine, reference, &where), qPrintable(where));
    QVERIFY2(sameTree(readConfigAsProgram(json), reference, &where), qPrintable(where));
}

// Read from a device in pieces (down to a byte at a time, so that every token
// is cut somewhere), the cursor takes and refuses what read() takes and
// refuses, and passing over a value is exactly as strict as reading it.
void TestConfigText::cursorReadsInPieces_data()
{
    // Shares the rows of the whole-text test, so a row added there is also checked in pieces.
    readsAsTheToolkit_data();
}

void TestConfigText::cursorReadsInPieces()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, handled);
    QVariantMap whole;
    // The result is not checked here: a refusal leaves the map empty, and the map is compared only
    // in rows that are handled.
    jsontext::read(json, &whole);
    for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(64)}) {
        QBuffer device(&json);
        QVERIFY(device.open(QIODevice::ReadOnly));
        jsontext::Cursor cursor(&device, chunk);
        QVariant value;
        const bool valueTaken = cursor.value(&value);
        QCOMPARE(cursor.failed(), !valueTaken);
        // value() stops after one value and does not look at what follows. For the text {} x it
        // succeeds without failed() being set, and only atEnd() shows the rest.
        const bool valueRead = valueTaken && cursor.atEnd();
        // The cursor reads any JSON value, while read() wants an object at the top. For [1] the
        // value is read to the end but is a list, so the type check is needed to agree with the
        // handled column.
        QCOMPARE(valueRead && value.typeId() == QMetaType::QVariantMap, handled);
        QString where;
        if (handled)
            QVERIFY2(sameTree(value, whole, &where), qPrintable(where));

        // The first cursor has consumed its device, so skipping starts on a fresh one. The result
        // is compared with valueRead rather than handled, since [1] can be skipped as well as
        // read.
        QBuffer again(&json);
        QVERIFY(again.open(QIODevice::ReadOnly));
        jsontext::Cursor skipping(&again, chunk);
        QCOMPARE(skipping.skipValue() && skipping.atEnd(), valueRead);
    }
}

// A tree of many ports, devices and tags as the program saves it: the text is
// the toolkit's, and reading it back gives the toolkit's variants.
void TestConfigText::largeConfigurationBothWays()
{
    const QVariantMap file = readConfigAsProgram(readFixture(QStringLiteral("plant.cfg")));
    Server root;
    QVERIFY(loadServer(&root, file.value("srv").toMap()));
    // Adds 3 ports of 20 devices with 30 tags each, 1800 tags on top of those in the fixture. The
    // names contain slashes, quotes and Cyrillic, so escaping and multi-byte text occur
    // throughout.
    for (int p = 0; p < 3; ++p) {
        ServerItem *port = root.addChild(QStringLiteral("Line %1").arg(p), -1);
        for (int d = 0; d < 20; ++d) {
            ServerItem *device = port->addChild(QStringLiteral("Device/%1").arg(d), -1);
            for (int t = 0; t < 30; ++t)
                device->addChild(QString::fromUtf16(u"Тег %1 \"x\"").arg(t), -1);
        }
    }
    const QVariantMap saved{{"srv", saveServer(&root)}, {"app", file.value("app")},
                            {"scan_settings", file.value("scan_settings")}};
    QByteArray written;
    QVERIFY(jsontext::writeIndented(saved, &written));
    QCOMPARE(written, qtText(saved));

    // The tree written straight from the items is the same text.
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    jsontext::StreamWriter writer(&device, 100);
    // The members are written by hand in the order app, scan_settings, srv, because that is the
    // sorted order in which the map above was written. Any other order would give different bytes.
    writer.beginObject();
    writer.key(QStringLiteral("app"));
    writer.value(saved.value("app"));
    writer.key(QStringLiteral("scan_settings"));
    writer.value(saved.value("scan_settings"));
    // Only the key is written here. writeServer() then supplies its value, so the two calls belong
    // together.
    writer.key(QStringLiteral("srv"));
    writeServer(&root, writer);
    writer.endObject();
    QVERIFY(writer.finish());
    QCOMPARE(device.data(), written);

    // And read straight back into items, it is the same tree.
    QBuffer input(&written);
    QVERIFY(input.open(QIODevice::ReadOnly));
    jsontext::Cursor cursor(&input, 1000);
    QString key;
    QVERIFY(cursor.beginObject());
    // Members before srv must be skipped, since each value has to be consumed before the next key.
    // The loop ends with the srv key read and its value still ahead, which is where readServer()
    // takes over.
    while (cursor.nextMember(&key) && key != QLatin1String("srv"))
        QVERIFY(cursor.skipValue());
    Server again;
    QVERIFY(readServer(&again, cursor));
    QCOMPARE(saveServer(&again), saveServer(&root));
    QVariantMap mine, reference;
    QVERIFY(jsontext::read(written, &mine));
    QVERIFY(qtRead(written, &reference));
    QString where;
    QVERIFY2(sameTree(mine, reference, &where), qPrintable(where));
}

// A full disk while the tree streams out is reported by finish().
void TestConfigText::streamWriterReportsFailedWrites()
{
    // On Linux every write to this device fails for lack of space. It is opened unbuffered because
    // QFile would otherwise accept the bytes into its own buffer and the error would show too
    // late.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    jsontext::StreamWriter writer(&full, 64);
    writer.beginObject();
    // The strings alone make about 3100 characters against pieces of 64, so writes fail long
    // before the end. The results of the single calls are ignored, and the writer has to remember
    // the failure until finish().
    for (int i = 0; i < 100; ++i) {
        writer.key(QString::number(i));
        writer.string(QStringLiteral("some text that fills the pieces"));
    }
    writer.endObject();
    QVERIFY(!writer.finish());
}

void TestConfigText::treeStraightFromText_data()
{
    QTest::addColumn<QByteArray>("json");
    // True when readServer() must accept the text, false when it must refuse and leave the cursor
    // failed.
    QTest::addColumn<bool>("taken");

    QTest::newRow("fixture") << readFixture(QStringLiteral("plant.cfg")) << true;
    // The device's name comes after its tags and the port's type after its devices, so the reader
    // can't count on knowing an item's own members before it meets its children.
    QTest::newRow("members in any order")
        << QByteArray(R"({"srv": {"ports": [{"name": "P", "devices": [{"tags": [
               {"write_func": 6, "name": "T", "address": "7", "access": "ReadWrite"},
               {"address": "1", "byteorder_enabled": true, "name": "V"}], "name": "D", "address": 3}],
               "port_type": "MODBUS_TCP"}]}})")
        << true;
    // Nameless and repeated items at all three levels, including a nameless port that has a named
    // device. The rule for them is not spelled out here: the result must be whatever loadServer()
    // makes of the same text.
    QTest::newRow("names missing and repeated")
        << QByteArray(R"({"srv": {"ports": [{"devices": [{"name": "Lost", "tags": [{"name": "x"}]}]},
               {"name": "P", "devices": [{"name": "D", "tags": [{"name": "T"}, {"name": "T"}, {"address": "1"}]},
                                         {"name": "D", "tags": []}, {"tags": [{"name": "U"}]}]},
               {"name": "P"}, {"name": "a/b c"}]}})")
        << true;
    // Numbers given as strings, strings as numbers, a fraction for an address, and null, a list or
    // an object where a plain value belongs. Each must end up as the variant conversions in
    // loadServer() leave it.
    QTest::newRow("values of other types")
        << QByteArray(R"({"srv": {"ports": [{"name": "P", "baudrate": "9600", "devices": [{"name": "D", "address": 2.6,
               "tags": [{"name": "T", "address": 16, "enabled": "true", "read_func": "4", "comment": null,
                         "priority": 1e2, "byteorder": ["x"], "server_type": {"a": 1}}]}]}]}})")
        << true;
    QTest::newRow("unknown type names")
        << QByteArray(R"({"srv": {"ports": [{"name": "P", "port_type": "CAN", "devices": [{"name": "D",
               "tags": [{"name": "T", "device_type": "int128", "access": "Sometimes"}]}]}]}})")
        << true;
    QTest::newRow("other srv members") << QByteArray(R"({"srv": {"note": [1, {"a": 2}], "ports": [{"name": "P"}]}})")
                                       << true;
    QTest::newRow("no ports") << QByteArray(R"({"srv": {}})") << true;
    QTest::newRow("empty ports") << QByteArray(R"({"srv": {"ports": []}})") << true;

    // Values the tree reader leaves to the variant reader.
    QTest::newRow("unknown tag member")
        << QByteArray(R"({"srv": {"ports": [{"name": "P", "devices": [{"name": "D", "tags": [{"name": "T", "colour": 1}]}]}]}})")
        << false;
    QTest::newRow("repeated tag member")
        << QByteArray(R"({"srv": {"ports": [{"name": "P", "devices": [{"name": "D", "tags": [{"name": "T", "name": "U"}]}]}]}})")
        << false;
    QTest::newRow("repeated port member") << QByteArray(R"({"srv": {"ports": [{"name": "P", "name": "Q"}]}})") << false;
    // Both lists are empty, so the repetition would make no difference to the tree, and it is
    // refused all the same.
    QTest::newRow("repeated devices")
        << QByteArray(R"({"srv": {"ports": [{"name": "P", "devices": [], "devices": []}]}})") << false;
    QTest::newRow("ports not a list") << QByteArray(R"({"srv": {"ports": {"name": "P"}}})") << false;
    QTest::newRow("port not an object") << QByteArray(R"({"srv": {"ports": [1]}})") << false;
    QTest::newRow("tags not a list")
        << QByteArray(R"({"srv": {"ports": [{"name": "P", "devices": [{"name": "D", "tags": "none"}]}]}})") << false;
    QTest::newRow("broken text") << QByteArray(R"({"srv": {"ports": [{"name": "P", "devices": [{"name": "D",)")
                                 << false;
}

// The tree read straight from the text is the tree loadServer() builds from the
// same text read as variants; what the tree reader does not take, it refuses.
void TestConfigText::treeStraightFromText()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, taken);
    Server expected;
    // Built through variants, without the tree reader, to serve as the reference. It is used only
    // in rows that are taken.
    loadServer(&expected, parseConfig(json).value("srv").toMap());
    // Pieces of 7 bytes cut through most keys and values, while the default size is the one a
    // cursor gets when none is chosen.
    for (const qsizetype chunk : {qsizetype(7), jsontext::Cursor::DefaultChunk}) {
        QBuffer device(&json);
        QVERIFY(device.open(QIODevice::ReadOnly));
        jsontext::Cursor cursor(&device, chunk);
        QString key;
        QVERIFY(cursor.beginObject());
        while (cursor.nextMember(&key) && key != QLatin1String("srv"))
            QVERIFY(cursor.skipValue());
        Server root;
        QCOMPARE(readServer(&root, cursor), taken);
        // A refusal has to show on the cursor even when the JSON itself is well-formed, as with
        // ports given as an object. A caller can then rely on failed() alone.
        QCOMPARE(cursor.failed(), !taken);
        // After a refusal the root may hold part of a tree, so nothing about its content is
        // checked.
        if (!taken)
            continue;
        QString where;
        QVERIFY2(sameTree(saveServer(&root), saveServer(&expected), &where), qPrintable(where));
        // The count is asked of the server itself, so it is checked apart from the saved maps
        // compared above.
        QCOMPARE(root.tagCount(), expected.tagCount());
    }
}

// Generates a main() with a QCoreApplication and no GUI, so the test runs without a display. The
// moc file is included below because a class with Q_OBJECT declared in a .cpp file needs its
// generated code in the same translation unit.
QTEST_GUILESS_MAIN(TestConfigText)
#include "tst_configtext.moc"
