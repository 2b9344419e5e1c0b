// Loading mutated configuration files: a bounded run with a fixed seed over a
// real configuration, mutating its text and its member values. Every load must
// end without crash or hang and leave a well-formed tree that writes a file
// reading back the same. Runs under AddressSanitizer and UBSan in CI.

#include "configtestutil.h"

#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tag.h"
#include "frame/debugqt.h"

#include <QSet>
#include <QTest>

#include <iterator>
#include <random>

using namespace configtest;

namespace {

// Derives mutants from plant.cfg in two ways, by editing bytes of its text and by changing values
// in its parsed port list, and loads each into a Server. The random choices come from one
// generator per test, passed by reference through the helpers, so adding or removing a draw
// changes the mutants that follow. Both tests hand their result to loadAndCheck, which runs
// treeFault on a loaded tree and compares two successive saves. A refused load must instead leave
// the earlier tree in place.
constexpr unsigned Seed = 0x5eed2025u;
constexpr int TextRounds = 1500;
constexpr int ValueRounds = 1500;

using Random = std::mt19937;

// Gives 0 to count - 1, as the distribution includes both ends. count must be at least 1, so
// callers test for empty containers and texts first.
int pick(Random &random, int count)
{
    return std::uniform_int_distribution<int>(0, count - 1)(random);
}

// Names unique and indexed, no separators, bit limits in order and in range.
QString treeFault(const ServerItem *item)
{
    QSet<QString> names;
    for (const ServerItem *child : item->children()) {
        const QString name = child->name();
        if (name.isEmpty())
            return QStringLiteral("empty name under ") + item->path();
        if (names.contains(name))
            return QStringLiteral("duplicate name ") + child->path();
        names.insert(name);
        // Catches a lookup by name that no longer agrees with the list of children, for instance
        // after a rename.
        if (item->childByName(name) != child)
            return QStringLiteral("name index out of step at ") + child->path();
        for (const QChar c : name) {
            if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('\\'))
                return QStringLiteral("unsanitised name ") + child->path();
        }
        if (child->type() == ServerItem::TagKind) {
            auto *tag = static_cast<const Tag *>(child);
            // For a 2-byte type bits is 16: the last bit may be up to 16, the first up to 15.
            // Negative limits are not faults.
            const int bits = 8 * Tag::deviceTypeBytes(tag->deviceType());
            if (tag->firstBit() > tag->lastBit() || tag->lastBit() > bits
                || tag->firstBit() > bits - 1)
                return QStringLiteral("bit limits out of order at ") + child->path();
        }
        const QString fault = treeFault(child);
        if (!fault.isEmpty())
            return fault;
    }
    return QString();
}

// Cases 0 to 12 and the default share 14 equal chances. Nested calls stop at depth 2, where empty
// containers are returned, so the recursion ends; the 60-level list is built by a loop instead.
QVariant randomValue(Random &random, int depth = 0)
{
    switch (pick(random, 14)) {
    case 0: return QVariant();
    case 1: return true;
    case 2: return -pick(random, 1000000);
    case 3: return 1e300;
    case 4: return -1e300;
    case 5: return qint64(9223372036854775807LL);
    case 6: return 2.5;
    case 7: return QStringLiteral("a b/c\\d");
    case 8: return QStringLiteral("..");
    case 9: return QString(5000, QLatin1Char('x'));
    case 10: return QStringLiteral("MODBUS_TCP");
    case 11: {
        QVariant v = 1;
        for (int i = 0; i < 60; ++i)
            v = QVariantList{v};
        return v;
    }
    case 12:
        return depth < 2 ? QVariantList{randomValue(random, depth + 1), randomValue(random, depth + 1)}
                         : QVariantList();
    default:
        return depth < 2 ? QVariantMap{{"name", randomValue(random, depth + 1)}} : QVariantMap();
    }
}

// Changes one member somewhere in the tree of maps and lists.
QVariant mutateValue(const QVariant &value, Random &random)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        // An empty map has no entry to pick, so it gets a new member; otherwise this happens once
        // in eight.
        if (map.isEmpty() || pick(random, 8) == 0) {
            static const char *keys[] = {"name", "enabled", "priority", "polling_period",
                                         "devices", "tags", "address", "device_type",
                                         "extract_bit_from", "extract_bit_to", "parity"};
            // The 11 must match the number of keys above.
            map.insert(QLatin1String(keys[pick(random, 11)]), randomValue(random));
            return map;
        }
        auto it = std::next(map.begin(), pick(random, static_cast<int>(map.size())));
        const int action = pick(random, 6);
        if (action == 0)
            map.erase(it);
        else if (action == 1)
            it.value() = randomValue(random);
        else
            it.value() = mutateValue(it.value(), random);
        return map;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        if (list.isEmpty())
            return QVariantList{randomValue(random)};
        const int index = pick(random, static_cast<int>(list.size()));
        const int action = pick(random, 6);
        if (action == 0)
            list.removeAt(index);
        else if (action == 1)
            list.insert(index, list.at(index));
        else
            list[index] = mutateValue(list.at(index), random);
        return list;
    }
    return randomValue(random);
}

// Works on its own copy, so the caller's fixture stays intact. A removal may empty the text, which
// ends the loop before pick would be called with 0.
QByteArray mutateText(QByteArray text, Random &random)
{
    static const QByteArray tokens[] = {"\"", "{", "}", "[", "]", ",", ":", "1e999", "-",
                                        "null", "\xff\xfe", "\\u0000", "\"name\":", "0"};
    const int operations = 1 + pick(random, 4);
    for (int i = 0; i < operations && !text.isEmpty(); ++i) {
        const int at = pick(random, static_cast<int>(text.size()));
        const int length = 1 + pick(random, 64);
        switch (pick(random, 4)) {
        case 0:
            text[at] = static_cast<char>(pick(random, 256));
            break;
        case 1:
            text.remove(at, length);
            break;
        case 2:
            text.insert(at, text.mid(at, length));
            break;
        default:
            // The 14 must match the number of tokens above.
            text.insert(at, tokens[pick(random, 14)]);
            break;
        }
    }
    return text;
}

} // namespace

class TestConfigMutation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void mutatedTextLoadsSafely();
    void mutatedValuesLoadSafely();

private:
    // Loads srv, checks the tree, and checks that what it writes reads back the same.
    // Returns whether the tree was loaded.
    bool loadAndCheck(const QVariantMap &srv, int round);

    void checkLoad(const QVariantMap &srv, int round);

    QByteArray m_fixture;
    // Carries the result out of checkLoad, which has to return void because the QVERIFY macros
    // leave a function with a plain return.
    bool m_loaded = false;
    QScopedPointer<DebugQt> m_sink;
};

void TestConfigMutation::initTestCase()
{
    // Empty configurations are expected among the mutants: keep their info line
    // out of the output.
    m_sink.reset(new DebugQt(DebugQt::InitialFlags & ~quint32(DebugQt::LevelInfo)));
}

// Runs before each test function; a failure here keeps that function from running without a
// fixture.
void TestConfigMutation::init()
{
    m_fixture = readFixture(QStringLiteral("plant.cfg"));
    QVERIFY(!m_fixture.isEmpty());
}

bool TestConfigMutation::loadAndCheck(const QVariantMap &srv, int round)
{
    checkLoad(srv, round);
    return m_loaded;
}

void TestConfigMutation::checkLoad(const QVariantMap &srv, int round)
{
    m_loaded = false;
    Server root;
    // Shows whether a refused load left the tree alone.
    root.addChild(QStringLiteral("Before"), -1);
    m_loaded = loadServer(&root, srv);
    if (!m_loaded) {
        QVERIFY2(root.childByName(QStringLiteral("Before")), qPrintable(QString::number(round)));
        return;
    }
    const QString fault = treeFault(&root);
    QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(fault)));

    const QVariantMap written = saveServer(&root);
    // A tree without ports would be refused as empty by the second load, so there is nothing to
    // compare.
    if (written.value(QStringLiteral("ports")).toList().isEmpty())
        return;
    Server again;
    QVERIFY(loadServer(&again, parseConfig(writeConfig(QVariantMap{{"srv", written}}))
                                   .value(QStringLiteral("srv")).toMap()));
    QVERIFY2(saveServer(&again) == written, qPrintable(QString::number(round)));
    // The rounds do not return to the event loop, so items awaiting deferred deletion would pile
    // up without this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestConfigMutation::mutatedTextLoadsSafely()
{
    Random random(Seed);
    int parsed = 0;
    for (int round = 0; round < TextRounds; ++round) {
        // Starts from the real fixture each round, so text changes do not accumulate.
        const QByteArray text = mutateText(m_fixture, random);
        const QVariantMap file = parseConfig(text);
        if (!file.isEmpty())
            ++parsed;
        loadAndCheck(file.value(QStringLiteral("srv")).toMap(), round);
        // A failed QVERIFY leaves only checkLoad, so the loop has to stop itself.
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("text mutants that were still JSON: %d of %d", parsed, TextRounds);
}

void TestConfigMutation::mutatedValuesLoadSafely()
{
    Random random(Seed + 1);
    const QVariantMap srv = parseConfig(m_fixture).value(QStringLiteral("srv")).toMap();
    QVERIFY(!srv.isEmpty());
    const QVariant ports = srv.value(QStringLiteral("ports"));
    QVariant mutant = ports;
    int loaded = 0;
    for (int round = 0; round < ValueRounds; ++round) {
        // Mutations of the port list pile up for a while, then start again from
        // the real file.
        if (round % 25 == 0)
            mutant = ports;
        mutant = mutateValue(mutant, random);
        if (loadAndCheck(QVariantMap{{QStringLiteral("ports"), mutant}}, round))
            ++loaded;
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("value mutants that loaded: %d of %d", loaded, ValueRounds);
    // Most mutants still hold ports: the run exercised the loaders, not only
    // the empty-configuration path.
    QVERIFY(loaded > ValueRounds / 2);
}

QTEST_GUILESS_MAIN(TestConfigMutation)
#include "tst_configmutation.moc"
