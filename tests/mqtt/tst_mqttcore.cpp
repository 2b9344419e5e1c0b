/*
 * Checks the parts of the MQTT publisher that need no network: the mapping of names to topic
 * levels, the JSON written for values, the reading of written payloads, the settings with their
 * password, and the store between polling and sending. The table-driven tests take their rows from
 * the function with the _data suffix, which Qt Test runs first. The settings test works on the
 * shared AppSettings instance, which is destroyed after the last test; the others build their own
 * objects.
 */
#include "mqtt/mqttpayload.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/mqttstore.h"
#include "mqtt/mqtttopics.h"

#include "config/tag.h"
#include "frame/appsettings.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cstdlib>
#include <limits>

// Topics, payloads, settings and the store, without a broker.
class TestMqttCore : public QObject
{
    Q_OBJECT

private slots:
    // Runs once after all tests. The settings test leaves its values in the shared instance, so it
    // goes here and not earlier.
    void cleanupTestCase() { AppSettings::destroyInstance(); }
    void topicLevels_data();
    void topicLevels();
    void topicsOfDistinctNamesDiffer();
    void values_data();
    void values();
    void isoTime();
    void writtenText_data();
    void writtenText();
    void settingsDefaultsAndRoundTrip();
    void settingsProblems_data();
    void settingsProblems();
    void passwordFromFileOrVariable();
    void storeKeepsTheLatestSamplePerTag();
};

// Each row is used in both directions, so the escaped form must be unique. The percent sign is
// escaped too: otherwise the name "%2F" and the name "/" would both give "%2F". With it they give
// "%252F" and "%2F".
void TestMqttCore::topicLevels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("level");
    QTest::newRow("plain") << QStringLiteral("Pump_1") << QStringLiteral("Pump_1");
    QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
    QTest::newRow("wildcards") << QStringLiteral("+#") << QStringLiteral("%2B%23");
    QTest::newRow("percent") << QStringLiteral("50%") << QStringLiteral("50%25");
    QTest::newRow("looks escaped") << QStringLiteral("%2F") << QStringLiteral("%252F");
    // A lone percent stands for the empty name. No other name can produce it, since a real percent
    // becomes "%25".
    QTest::newRow("empty") << QString() << QStringLiteral("%");
    // The name is one NUL character, not an empty string; MQTT does not allow NUL in a topic.
    QTest::newRow("nul") << QString(QChar(0)) << QStringLiteral("%00");
    QTest::newRow("unicode and blank") << QStringLiteral("Насос 1") << QStringLiteral("Насос 1");
}

void TestMqttCore::topicLevels()
{
    QFETCH(QString, name);
    QFETCH(QString, level);
    QCOMPARE(MqttTopics::escapeLevel(name), level);
    QString back;
    QVERIFY(MqttTopics::unescapeLevel(level, &back));
    QCOMPARE(back, name);
    // A slash would add a level and the other two are wildcards, which may not occur in a topic
    // that is published to.
    for (const QChar reserved : {QLatin1Char('/'), QLatin1Char('+'), QLatin1Char('#')})
        QVERIFY(!level.contains(reserved));
}

void TestMqttCore::topicsOfDistinctNamesDiffer()
{
    // Names that a careless rule would run together must keep topics of their own.
    const QStringList names{QString(), QStringLiteral("%"), QStringLiteral("%25"), QStringLiteral("a/b"),
                            QStringLiteral("a%2Fb"), QStringLiteral("a"), QStringLiteral("b")};
    // A set drops duplicates, so its size shows whether two pairs collided. The 7 names used as
    // port and as tag give 49 pairs and must give 49 topics.
    QSet<QByteArray> topics;
    for (const QString &port : names)
        for (const QString &tag : names)
            topics.insert(MqttTopics::tagTopic(QStringLiteral("p"), port, QStringLiteral("d"), tag));
    QCOMPARE(topics.size(), names.size() * names.size());
    // The prefix is taken as it is, so its slash still separates levels, while each name becomes
    // exactly one level: the empty device turns into "%" and the plus into "%2B".
    QCOMPARE(MqttTopics::tagTopic(QStringLiteral("site/a"), QStringLiteral("P"), QString(), QStringLiteral("x+y")),
             QByteArray("site/a/P/%/x%2By"));
    QString out;
    // "G" is no hexadecimal digit. An empty level is refused as well, because the empty name is
    // written as "%" and never as nothing.
    QVERIFY(!MqttTopics::unescapeLevel(QStringLiteral("%2G"), &out));
    QVERIFY(!MqttTopics::unescapeLevel(QString(), &out));
}

// The expected text depends on the server type as well as on the value: 0 becomes false for a
// bool, and a value that the type cannot hold becomes null rather than being cut off.
void TestMqttCore::values_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("serverType");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("bool from bit") << QVariant(true) << int(Tag::ServerBool) << QByteArray("true");
    QTest::newRow("bool from register") << QVariant(0) << int(Tag::ServerBool) << QByteArray("false");
    QTest::newRow("int16") << QVariant(-1234) << int(Tag::ServerInt16) << QByteArray("-1234");
    QTest::newRow("uint16") << QVariant(65535) << int(Tag::ServerUInt16) << QByteArray("65535");
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
    // written as one negated literal.
    QTest::newRow("int32") << QVariant(-2147483647 - 1) << int(Tag::ServerInt32) << QByteArray("-2147483648");
    QTest::newRow("uint32") << QVariant(4294967295u) << int(Tag::ServerUInt32) << QByteArray("4294967295");
    // Widened to double, this float would print as 0.10000000149011612. The shortest text that
    // reads back as the same float is wanted.
    QTest::newRow("float32 shortest") << QVariant(0.1f) << int(Tag::ServerFloat32) << QByteArray("0.1");
    QTest::newRow("float32 pi") << QVariant(3.1415927f) << int(Tag::ServerFloat32) << QByteArray("3.1415927");
    // The sum is not exactly 0.3, and all 17 digits are needed to read the same double back.
    QTest::newRow("float64 full") << QVariant(0.1 + 0.2) << int(Tag::ServerFloat64) << QByteArray("0.30000000000000004");
    QTest::newRow("float64 integral") << QVariant(1e15) << int(Tag::ServerFloat64) << QByteArray("1e+15");
    QTest::newRow("no value") << QVariant() << int(Tag::ServerInt16) << QByteArray("null");
    // An int16 ends at 32767.
    QTest::newRow("out of range") << QVariant(70000) << int(Tag::ServerInt16) << QByteArray("null");
    // JSON has no notation for infinity, so null is the only valid text left.
    QTest::newRow("not finite") << QVariant(std::numeric_limits<double>::infinity()) << int(Tag::ServerFloat64)
                                << QByteArray("null");
}

// Checks the bare value as exact text, then the same value inside a whole message. The time given
// is 0, which must come out as the start of the epoch in UTC with three decimals.
void TestMqttCore::values()
{
    QFETCH(QVariant, value);
    QFETCH(int, serverType);
    QFETCH(QByteArray, json);
    QCOMPARE(MqttPayload::valueJson(value, serverType), json);
    const QByteArray message = MqttPayload::valueMessage(value, serverType, Tag::QualityGood, 0);
    const QJsonObject o = QJsonDocument::fromJson(message).object();
    QCOMPARE(o.value(QLatin1String("quality")).toString(), QStringLiteral("OPC_QUALITY_GOOD"));
    QCOMPARE(o.value(QLatin1String("ts")).toString(), QStringLiteral("1970-01-01T00:00:00.000Z"));
    // Both sides go through Qt's parser and writer, so only the value counts here and not its
    // notation; the exact text was compared above. The array is needed because a QJsonDocument
    // holds only an array or an object at the top.
    QCOMPARE(QJsonDocument(QJsonArray{o.value(QLatin1String("value"))}).toJson(QJsonDocument::Compact),
             QJsonDocument::fromJson("[" + json + "]").toJson(QJsonDocument::Compact));
}

void TestMqttCore::isoTime()
{
    // 20438 days of 86400 seconds make 1765843200 seconds, so the time of day is midnight and the
    // last three digits are the milliseconds.
    QCOMPARE(MqttPayload::isoTime(1765843200123), QByteArray("2025-12-16T00:00:00.123Z"));
    // One millisecond before the epoch has to borrow from the second before it; rounding towards
    // zero would give the wrong second.
    QCOMPARE(MqttPayload::isoTime(-1), QByteArray("1969-12-31T23:59:59.999Z"));
}

// A payload may be a JSON scalar, an object with a "value" member, or plain text that is no JSON
// at all. The result is the text to be written, with surrounding blanks removed and the quotes of
// a JSON string taken off.
void TestMqttCore::writtenText_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("json integer") << QByteArray("12") << true << QStringLiteral("12");
    QTest::newRow("json fraction") << QByteArray("12.5") << true << QStringLiteral("12.5");
    // The digits must come through as they were sent, without the longer tail a conversion through
    // binary could add.
    QTest::newRow("json fraction in its own digits") << QByteArray("0.1") << true << QStringLiteral("0.1");
    QTest::newRow("json bool") << QByteArray(" true\n") << true << QStringLiteral("true");
    QTest::newRow("json string") << QByteArray("\"7\"") << true << QStringLiteral("7");
    QTest::newRow("object") << QByteArray("{\"value\": -3}") << true << QStringLiteral("-3");
    QTest::newRow("plain text") << QByteArray("abc") << true << QStringLiteral("abc");
    QTest::newRow("plain number with blanks") << QByteArray(" 42 \r\n") << true << QStringLiteral("42");
    // Valid JSON that holds no single value is refused, and not passed on as plain text the way
    // "abc" is.
    QTest::newRow("null") << QByteArray("null") << false << QString();
    QTest::newRow("array") << QByteArray("[1]") << false << QString();
    QTest::newRow("object without value") << QByteArray("{\"v\": 1}") << false << QString();
    QTest::newRow("empty") << QByteArray("  ") << false << QString();
}

// A refused payload must come with a reason; the text is compared only for accepted ones.
void TestMqttCore::writtenText()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QString got;
    QString error;
    QCOMPARE(MqttPayload::writtenText(payload, &got, &error), ok);
    if (ok)
        QCOMPARE(got, text);
    else
        QVERIFY(!error.isEmpty());
}

void TestMqttCore::settingsDefaultsAndRoundTrip()
{
    // A file without the object leaves the publisher off and is written back without it.
    AppSettings &app = *AppSettings::instance();
    // The instance is shared by the whole program, so it is emptied first to get the state of a
    // file without MQTT settings.
    app.mqtt.clear();
    const MqttSettings defaults = MqttSettings::fromApp(app);
    QVERIFY(!defaults.enabled);
    QCOMPARE(defaults.port, 1883);
    QCOMPARE(defaults.qos, 0);
    QVERIFY(defaults.onChange);
    QVERIFY(defaults.problems().isEmpty());
    defaults.saveTo(app);
    QVERIFY(app.mqtt.isEmpty());

    // The switch, port, qos and onChange are set away from the defaults checked above, so one of
    // these keys lost on the way would come back different and fail the comparison.
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("broker.local");
    s.port = 8883;
    s.clientId = QStringLiteral("line-1");
    s.prefix = QStringLiteral("plant/line1");
    s.qos = 1;
    s.retain = false;
    s.onChange = false;
    s.userName = QStringLiteral("polvane");
    s.passwordFile = QStringLiteral("/etc/polvane/mqtt.pw");
    s.tls = true;
    s.caFile = QStringLiteral("/etc/ssl/ca.pem");
    s.saveTo(app);
    QCOMPARE(app.mqtt.value(QStringLiteral("prefix")).toString(), s.prefix);
    // Only the place of the password is stored, never the password itself.
    QVERIFY(!app.mqtt.contains(QStringLiteral("password")));
    QCOMPARE(MqttSettings::fromApp(app), s);
    // Keys that are missing take their defaults, the others are kept.
    QCOMPARE(MqttSettings::fromMap({{QStringLiteral("enabled"), true}}).prefix, QStringLiteral("polvane"));
}

// Each map holds one mistake, and its missing keys take their defaults, which have no problems of
// their own. The switch is missing too, so problems are reported even while the publisher is off.
void TestMqttCore::settingsProblems_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::newRow("empty host") << QVariantMap{{QStringLiteral("host"), QString()}};
    QTest::newRow("port") << QVariantMap{{QStringLiteral("port"), 70000}};
    QTest::newRow("qos 2") << QVariantMap{{QStringLiteral("qos"), 2}};
    QTest::newRow("wildcard prefix") << QVariantMap{{QStringLiteral("prefix"), QStringLiteral("a/+")}};
    // An empty level is legal in MQTT, but the escaping never produces one, and the prefix has to
    // keep to that as well.
    QTest::newRow("empty level") << QVariantMap{{QStringLiteral("prefix"), QStringLiteral("a//b")}};
    QTest::newRow("trailing slash") << QVariantMap{{QStringLiteral("prefix"), QStringLiteral("a/")}};
    // Topics that begin with a dollar sign belong to the broker, and a filter that starts with a
    // wildcard does not match them.
    QTest::newRow("broker topic") << QVariantMap{{QStringLiteral("prefix"), QStringLiteral("$SYS")}};
    QTest::newRow("tls without ca") << QVariantMap{{QStringLiteral("tls"), true}};
    // The CA file is given so that the missing key is the only problem left.
    QTest::newRow("cert without key") << QVariantMap{{QStringLiteral("tls"), true}, {QStringLiteral("ca_file"), QStringLiteral("ca")},
                                                     {QStringLiteral("cert_file"), QStringLiteral("c")}};
}

void TestMqttCore::settingsProblems()
{
    QFETCH(QVariantMap, map);
    // Exactly one: a mistake must be found and must not be reported twice.
    QCOMPARE(MqttSettings::fromMap(map).problems().size(), 1);
}

// Takes the password from a file, then from an environment variable, then without a user. The same
// output variables are used throughout, so a later step also shows that an earlier result was
// replaced.
void TestMqttCore::passwordFromFileOrVariable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pw"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The newline that editors and echo leave at the end must not become part of the password; the
    // comparison below expects it gone.
    file.write("s3cret\n");
    file.close();

    MqttSettings s;
    s.userName = QStringLiteral("user");
    s.passwordFile = path;
    QByteArray password;
    QString error;

    // One group-read bit is enough for a refusal, although the owner can read the file. The error
    // has to name the file without showing its content.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(!s.password(&password, &error));
    QVERIFY(error.contains(path));
    QVERIFY(!error.contains(QLatin1String("s3cret")));
    QVERIFY(password.isEmpty());

    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(s.password(&password, &error));
    QCOMPARE(password, QByteArray("s3cret"));

    s.passwordFile = dir.filePath(QStringLiteral("missing"));
    QVERIFY(!s.password(&password, &error));

    // Without a file, the variable.
    s.passwordFile.clear();
    s.passwordVariable = QStringLiteral("POLVANE_TEST_MQTT_PW");
    qputenv("POLVANE_TEST_MQTT_PW", "from-env");
    QVERIFY(s.password(&password, &error));
    QCOMPARE(password, QByteArray("from-env"));
    // No user, no password.
    s.userName.clear();
    // Success with an empty result, although the variable is still set and password still holds
    // the value from the step before.
    QVERIFY(s.password(&password, &error));
    QVERIFY(password.isEmpty());
}

void TestMqttCore::storeKeepsTheLatestSamplePerTag()
{
    // Valid tag numbers are 0 to 2. The store keeps one waiting sample for a tag, so the 100
    // offers for tag 1 shrink to the last one, 99.
    MqttStore store(3);
    for (int i = 0; i < 100; ++i)
        store.offer(1, QVariant(i), Tag::QualityGood, i);
    store.offer(0, QVariant(5), Tag::QualityGood, 0);
    // A state that changes nothing adds nothing; one that changes the quality does.
    store.offerQuality(0, QVariant(5), Tag::QualityGood, 1);
    store.offerQuality(2, QVariant(), Tag::QualityCommFailure, 2);
    store.postResult("t/set/result", "ok");
    store.offer(7, QVariant(1), Tag::QualityGood, 0); // not a tag: ignored

    MqttStore::Batch batch;
    // The limit counts samples only: the result comes along with the two samples. Tags leave in
    // the order in which they began to wait, 1 before 0, and tag 2 stays for the next call.
    store.take(&batch, 2);
    QCOMPARE(batch.samples.size(), size_t(2));
    QCOMPARE(batch.samples.at(0).first, 1);
    QCOMPARE(batch.samples.at(0).second.value.toInt(), 99);
    QCOMPARE(batch.samples.at(1).first, 0);
    QCOMPARE(batch.results.size(), size_t(1));
    QVERIFY(store.hasWork());
    batch.clear();
    store.take(&batch, 10);
    QCOMPARE(batch.samples.size(), size_t(1));
    QCOMPARE(batch.samples.at(0).second.quality, int(Tag::QualityCommFailure));
    QVERIFY(!store.hasWork());

    // After a reconnect every tag that had a sample goes again, marked forced.
    store.republishAll();
    batch.clear();
    store.take(&batch, 10);
    QCOMPARE(batch.samples.size(), size_t(3));
    for (const auto &s : batch.samples)
        QVERIFY(s.second.forced);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestMqttCore)
#include "tst_mqttcore.moc"
