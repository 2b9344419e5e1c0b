/*
 * Keeps the four tables of one Modbus slave in memory and answers request PDUs from them.
 * Configuration ends up as text lines: loadFile() and loadProfile() feed applyLine(), which fills
 * the tables itself or passes dyn lines to applyDynamicLine(). Moving values are kept in
 * m_dynamics; setSeed() and advance() compute them and store() writes the results into the tables,
 * so execute() reads plain registers and knows nothing of patterns. A client's write to a moving
 * register therefore lasts only until the next advance(). The live flag is read while a profile
 * loads and has to be set before.
 */
#include "simdevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// One entry for each 16-bit address, 0 to 65535. A range lies inside a table when address + count
// is at most this number.
constexpr int kTableSize = 0x10000;
// The shortest period of a moving value, in seconds.
constexpr double kMinPeriod = 0.001;

// The high bit of the function byte marks the reply as an exception: function 3 with code 2 gives
// the bytes 83 02. Callers use code 1 for an unknown function, 2 for a range past the table's end
// and 3 for a wrong length, count or value.
QByteArray exception(int function, int code)
{
    QByteArray reply;
    reply.append(static_cast<char>(function | 0x80));
    reply.append(static_cast<char>(code));
    return reply;
}

// High byte first: 01 2C gives 300. The casts keep a byte of 80 or more from being sign-extended
// where char is signed. The caller must have checked that at + 1 is inside the PDU.
int word(const QByteArray &pdu, int at)
{
    return (static_cast<uint8_t>(pdu[at]) << 8) | static_cast<uint8_t>(pdu[at + 1]);
}

void appendWord(QByteArray &out, int value)
{
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

} // namespace

// The tables cover the whole address range from the start, so an address that was never set reads
// as 0 instead of raising an exception.
SimDevice::SimDevice()
    : m_coils(kTableSize, 0)
    , m_discreteInputs(kTableSize, 0)
    , m_holding(kTableSize, 0)
    , m_input(kTableSize, 0)
    , m_idText("polvane-sim")
{
}

// Applies one configuration line; a blank line or a pure comment succeeds without effect. Values
// are stored as they are read, so a line that fails at its third value has already stored the
// first two. The '#' cut comes before everything else, so an id-text ends at its first '#'.
bool SimDevice::applyLine(const QString &text, QString *error)
{
    const QString line = text.section(QLatin1Char('#'), 0, 0).trimmed();
    if (line.isEmpty())
        return true;
    const QString keyword = line.section(QLatin1Char(' '), 0, 0).toLower();
    const QString rest = line.section(QLatin1Char(' '), 1).trimmed();

    if (keyword == QLatin1String("id-hex")) {
        m_slaveId = QByteArray::fromHex(rest.toLatin1());
        return true;
    }
    if (keyword == QLatin1String("id-text")) {
        m_idText = rest.toUtf8();
        return true;
    }
    if (keyword == QLatin1String("dyn"))
        return applyDynamicLine(rest, error);
    // Anything but "off" and "0" means running, an empty argument included.
    if (keyword == QLatin1String("run")) {
        m_running = rest != QLatin1String("off") && rest != QLatin1String("0");
        return true;
    }

    // "<table> <address> = <values>"; the address may also be glued to "=".
    static const QRegularExpression tableLine(QStringLiteral("^(\\S+)\\s+(\\S+?)\\s*=\\s*(.*)$"));
    const auto match = tableLine.match(line);
    bool ok = false;
    // Base 0 accepts 0x10 for 16. A line that does not match leaves ok false and so ends in the
    // same error as an unreadable address.
    const int address = match.hasMatch() ? match.captured(2).toInt(&ok, 0) : -1;
    if (!ok || address < 0 || address >= kTableSize) {
        *error = QStringLiteral("cannot read '%1'").arg(text);
        return false;
    }
    // An empty list stores nothing and succeeds, which lets a profile have a block without values.
    const QStringList values =
        match.captured(3).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    const QString table = match.captured(1).toLower();
    for (int i = 0; i < values.size(); ++i) {
        // toUInt() refuses negative numbers, so -5 is an error and not 65531. The 16-bit limit
        // holds for coils and discrete inputs too, where a nonzero value becomes 1.
        const uint value = values[i].toUInt(&ok, 0);
        const int at = address + i;
        if (!ok || value > 0xFFFF || at >= kTableSize) {
            *error = QStringLiteral("bad value '%1' in '%2'").arg(values[i], text);
            return false;
        }
        if (table == QLatin1String("hr"))
            m_holding[at] = static_cast<uint16_t>(value);
        else if (table == QLatin1String("ir"))
            m_input[at] = static_cast<uint16_t>(value);
        else if (table == QLatin1String("coil"))
            m_coils[at] = value ? 1 : 0;
        else if (table == QLatin1String("di"))
            m_discreteInputs[at] = value ? 1 : 0;
        else {
            *error = QStringLiteral("unknown table '%1'").arg(table);
            return false;
        }
    }
    return true;
}

namespace {

// splitmix64: a small, well-mixed generator whose sequence depends on the seed only.
uint64_t nextRandom(uint64_t &state)
{
    // Only this line changes the caller's state; the rest scrambles a copy of it.
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

// Takes the time since the start, not since the last call. All patterns but Walk follow from that
// time alone; Walk keeps its progress in walkSteps, walkValue and rng, which is why the method
// changes the object. The period must be above 0, which applyDynamicLine() sees to.
double Dynamic::valueAt(double seconds)
{
    const double t = std::max(0.0, seconds);
    const double cycles = t / period;
    switch (pattern) {
    case Sine:
        return center + amplitude * std::sin(2 * M_PI * cycles);
    case Ramp:
        // A sawtooth that falls back to min at each full period: from 0 to 100 with a period of 10
        // s, 25 s is 2.5 cycles and gives 50.
        return min + (max - min) * (cycles - std::floor(cycles));
    case Counter:
        // There is no wrap-around here; store() holds an integer register at its type's limit once
        // the count passes it.
        return start + step * std::floor(cycles);
    case Step:
        // The remainder is taken on doubles, so the index is in range before it is cast: with
        // 10|20|30 and a period of 1 s, 4 s gives index 1, which is 20.
        return values.empty() ? 0 : values[static_cast<size_t>(std::fmod(std::floor(cycles), double(values.size())))];
    case Walk: {
        const auto steps = static_cast<int64_t>(std::floor(cycles));
        // A negative walkSteps means the walk has not begun, or that setSeed() wants it to begin
        // again.
        if (walkSteps < 0) {
            walkSteps = 0;
            walkValue = start;
        }
        // Catches up on the steps missed since the last call, so the value depends on how many
        // steps have passed and not on how often it was asked for. For an earlier time the loop
        // does not run and the last value stays.
        for (; walkSteps < steps; ++walkSteps) {
            // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is
            // 2^53. With step 2, a unit of 0.75 moves the walk by 2 * (2 * 0.75 - 1) = 1.
            const double unit = static_cast<double>(nextRandom(rng) >> 11) / 9007199254740992.0; // [0, 1)
            // std::clamp is undefined when min is above max; applyDynamicLine() refuses such a
            // walk.
            walkValue = std::clamp(walkValue + step * (2 * unit - 1), min, max);
        }
        return walkValue;
    }
    }
    return 0;
}

// Reads a line such as "hr 10 float32 sine center=50 amplitude=5 period=60". Everything is
// collected in a local Dynamic and stored only after the last check, so a refused line leaves the
// device unchanged.
bool SimDevice::applyDynamicLine(const QString &rest, QString *error)
{
    const QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("dyn %1: %2").arg(rest, why);
        return false;
    };
    if (words.size() < 4)
        return fail(QStringLiteral("expected <table> <address> <type> <pattern> key=value..."));
    Dynamic d;
    static const QMap<QString, Dynamic::Table> tables{{QStringLiteral("hr"), Dynamic::Holding},
                                                     {QStringLiteral("ir"), Dynamic::Input},
                                                     {QStringLiteral("coil"), Dynamic::Coil},
                                                     {QStringLiteral("di"), Dynamic::DiscreteInput}};
    static const QMap<QString, Dynamic::Type> types{{QStringLiteral("uint16"), Dynamic::UInt16},
                                                   {QStringLiteral("int16"), Dynamic::Int16},
                                                   {QStringLiteral("uint32"), Dynamic::UInt32},
                                                   {QStringLiteral("int32"), Dynamic::Int32},
                                                   {QStringLiteral("float32"), Dynamic::Float32},
                                                   {QStringLiteral("float64"), Dynamic::Float64},
                                                   {QStringLiteral("bool"), Dynamic::Bool}};
    static const QMap<QString, Dynamic::Pattern> patterns{{QStringLiteral("sine"), Dynamic::Sine},
                                                         {QStringLiteral("ramp"), Dynamic::Ramp},
                                                         {QStringLiteral("walk"), Dynamic::Walk},
                                                         {QStringLiteral("counter"), Dynamic::Counter},
                                                         {QStringLiteral("step"), Dynamic::Step}};
    if (!tables.contains(words[0].toLower()))
        return fail(QStringLiteral("unknown table '%1'").arg(words[0]));
    d.table = tables.value(words[0].toLower());
    bool ok = false;
    // The ok from here is tested only after the type has given the width; no conversion in between
    // may overwrite it.
    d.address = words[1].toInt(&ok, 0);
    QString typeName = words[2].toLower();
    // The 8 is the length of "/swapped". On a type that fills a single register the suffix is
    // accepted and has no effect.
    if (typeName.endsWith(QLatin1String("/swapped"))) {
        d.swapped = true;
        typeName.chop(8);
    }
    if (!types.contains(typeName))
        return fail(QStringLiteral("unknown type '%1'").arg(words[2]));
    d.type = types.value(typeName);
    const bool bits = d.table == Dynamic::Coil || d.table == Dynamic::DiscreteInput;
    // Refuses both mismatches at once: a bit table with a number type, and a register table with
    // bool.
    if (bits != (d.type == Dynamic::Bool))
        return fail(QStringLiteral("coils and discrete inputs take bool, registers the other types"));
    // Registers taken by the value. The last of them must still be in the table, so a float32 can
    // start at 65534 at most.
    const int width = d.type == Dynamic::Float64 ? 4
        : (d.type == Dynamic::UInt32 || d.type == Dynamic::Int32 || d.type == Dynamic::Float32) ? 2
                                                                                                  : 1;
    if (!ok || d.address < 0 || d.address + width > kTableSize)
        return fail(QStringLiteral("bad address '%1'").arg(words[1]));
    if (!patterns.contains(words[3].toLower()))
        return fail(QStringLiteral("unknown pattern '%1'").arg(words[3]));
    d.pattern = patterns.value(words[3].toLower());
    for (int i = 4; i < words.size(); ++i) {
        const QString key = words[i].section(QLatin1Char('='), 0, 0).toLower();
        const QString text = words[i].section(QLatin1Char('='), 1);
        // Handled before the general conversion, since "1|2" is not a number. The separator is '|'
        // because the line has already been split at spaces.
        if (key == QLatin1String("values")) {
            for (const QString &item : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
                d.values.push_back(item.toDouble(&ok));
                if (!ok || !std::isfinite(d.values.back()))
                    return fail(QStringLiteral("bad value '%1'").arg(item));
            }
            continue;
        }
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return fail(QStringLiteral("bad number in '%1'").arg(words[i]));
        if (key == QLatin1String("center")) d.center = value;
        else if (key == QLatin1String("amplitude")) d.amplitude = value;
        else if (key == QLatin1String("min")) d.min = value;
        else if (key == QLatin1String("max")) d.max = value;
        else if (key == QLatin1String("start")) d.start = value;
        else if (key == QLatin1String("step")) d.step = value;
        else if (key == QLatin1String("period")) d.period = value;
        else return fail(QStringLiteral("unknown key '%1'").arg(key));
    }
    // A shorter period would have a walk take millions of steps for every second run.
    if (!(d.period >= kMinPeriod))
        return fail(QStringLiteral("the period must be at least %1 s").arg(kMinPeriod));
    if (d.pattern == Dynamic::Step && d.values.empty())
        return fail(QStringLiteral("a step pattern needs values=a|b|..."));
    // Only a walk needs this order; a ramp with min above max simply falls.
    if (d.pattern == Dynamic::Walk && d.min > d.max)
        return fail(QStringLiteral("min is above max"));
    // One generator per value, so adding a value leaves the others' walks alone.
    d.rng = m_seed ^ (uint64_t(d.table) << 32) ^ uint64_t(d.address);
    // A later line for the same place replaces the earlier one.
    m_dynamics.erase(std::remove_if(m_dynamics.begin(), m_dynamics.end(),
                                    [&](const Dynamic &o) { return o.table == d.table && o.address == d.address; }),
                     m_dynamics.end());
    // Only the same table and start address count as the same place. A float32 at 10 and a uint16
    // at 11 both stay, and the later entry is written last.
    m_dynamics.push_back(d);
    // The value is computed on the stored copy, because a walk records its beginning there and not
    // in d.
    store(d, m_dynamics.back().valueAt(0));
    return true;
}

void SimDevice::store(const Dynamic &d, double value)
{
    const auto at = static_cast<size_t>(d.address);
    // The unrounded value decides, so 0.3 sets the bit.
    if (d.type == Dynamic::Bool) {
        (d.table == Dynamic::Coil ? m_coils : m_discreteInputs)[at] = value != 0 ? 1 : 0;
        return;
    }
    std::vector<uint16_t> &table = d.table == Dynamic::Holding ? m_holding : m_input;
    // Parameters that are each finite can still make no number (a ramp from -1e308 to
    // 1e308); an integer register then holds 0.
    const double rounded = std::isnan(value) ? 0.0 : std::round(value);
    // Filled only by the 32-bit types, which leave the switch by break and are split into two
    // registers below; the other types return from their own case.
    uint32_t bits = 0;
    switch (d.type) {
    case Dynamic::UInt16:
        // Limits before the cast, since converting a double outside the target's range is
        // undefined: 70000 becomes 65535 and -5 becomes 0.
        table[at] = static_cast<uint16_t>(std::clamp(rounded, 0.0, 65535.0));
        return;
    case Dynamic::Int16:
        // The step through int16_t gives two's complement: -2 is stored as FFFE.
        table[at] = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0)));
        return;
    case Dynamic::UInt32:
        bits = static_cast<uint32_t>(std::clamp(rounded, 0.0, 4294967295.0));
        break;
    case Dynamic::Int32:
        bits = static_cast<uint32_t>(static_cast<int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0)));
        break;
    case Dynamic::Float32: {
        // Floats take the unrounded value, so 50.25 keeps its fraction.
        const float f = static_cast<float>(value);
        std::memcpy(&bits, &f, sizeof bits);
        break;
    }
    case Dynamic::Float64: {
        uint64_t wide = 0;
        std::memcpy(&wide, &value, sizeof wide);
        // Goes from the highest word to the lowest: 1.0 is 3FF0 0000 0000 0000, and 3FF0 lands in
        // the first register, or in the last one when swapped. The bytes inside a word keep their
        // order.
        for (size_t i = 0; i < 4; ++i) {
            const auto word = static_cast<uint16_t>(wide >> (16 * (3 - i)));
            table[at + (d.swapped ? 3 - i : i)] = word;
        }
        return;
    }
    case Dynamic::Bool:
        return;
    }
    // 100000 is 000186A0, so the registers hold 0001 and 86A0, or 86A0 and 0001 when swapped.
    const auto high = static_cast<uint16_t>(bits >> 16);
    const auto low = static_cast<uint16_t>(bits & 0xFFFF);
    table[at] = d.swapped ? low : high;
    table[at + 1] = d.swapped ? high : low;
}

// Restarts every moving value and writes its time-0 value at once, so the tables match the new
// seed before the first advance().
void SimDevice::setSeed(uint64_t seed)
{
    m_seed = seed;
    for (Dynamic &d : m_dynamics) {
        // Must stay the same formula as in applyDynamicLine(), or a walk would depend on whether
        // the seed or its line came first.
        d.rng = seed ^ (uint64_t(d.table) << 32) ^ uint64_t(d.address);
        d.walkSteps = -1;
        store(d, d.valueAt(0));
    }
}

// The argument is the total time, not the time since the last call.
void SimDevice::advance(double seconds)
{
    for (Dynamic &d : m_dynamics)
        store(d, d.valueAt(seconds));
}

// Stops at the first bad line; the lines before it stay applied. The line ends that readLine()
// keeps are trimmed off in applyLine().
bool SimDevice::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    while (!file.atEnd()) {
        if (!applyLine(QString::fromUtf8(file.readLine()), error))
            return false;
    }
    return true;
}

// Takes a PDU that starts with the function code, without slave address or checksum, and returns
// the reply in the same form. An empty request gets an empty reply, as there is no function code
// to answer with.
QByteArray SimDevice::execute(const QByteArray &pdu)
{
    if (pdu.isEmpty())
        return {};
    const int function = static_cast<uint8_t>(pdu[0]);
    switch (function) {
    case 1: return readBits(m_coils, pdu);
    case 2: return readBits(m_discreteInputs, pdu);
    case 3: return readRegisters(m_holding, pdu);
    case 4: return readRegisters(m_input, pdu);
    case 5: case 6: return writeSingle(pdu);
    case 15: case 16: return writeMultiple(pdu);
    case 17: return reportSlaveId();
    default: return exception(function, 1);
    }
}

QByteArray SimDevice::readBits(const std::vector<uint8_t> &table, const QByteArray &pdu)
{
    const int function = static_cast<uint8_t>(pdu[0]);
    // The length comes first because word() reads up to the fifth byte unchecked.
    if (pdu.size() != 5)
        return exception(function, 3);
    const int address = word(pdu, 1);
    const int count = word(pdu, 3);
    // 2000 bits make 250 bytes, which still fits the one-byte count in the reply.
    if (count < 1 || count > 2000)
        return exception(function, 3);
    // The sum is an int and cannot wrap: address 65535 with count 1 passes, with count 2 it gets
    // exception 2.
    if (address + count > kTableSize)
        return exception(function, 2);
    // Rounds up to whole bytes: 10 bits take 2, and the 6 bits left over stay 0.
    QByteArray reply(2 + (count + 7) / 8, '\0');
    reply[0] = static_cast<char>(function);
    reply[1] = static_cast<char>((count + 7) / 8);
    for (int i = 0; i < count; ++i) {
        // The lowest address goes into the lowest bit: the tenth bit, i = 9, is bit 1 of the
        // second data byte.
        if (table[static_cast<size_t>(address + i)])
            reply[2 + i / 8] = static_cast<char>(reply[2 + i / 8] | (1 << (i % 8)));
    }
    return reply;
}

QByteArray SimDevice::readRegisters(const std::vector<uint16_t> &table, const QByteArray &pdu)
{
    const int function = static_cast<uint8_t>(pdu[0]);
    if (pdu.size() != 5)
        return exception(function, 3);
    const int address = word(pdu, 1);
    const int count = word(pdu, 3);
    if (count < 1 || count > 125)
        return exception(function, 3);
    if (address + count > kTableSize)
        return exception(function, 2);
    QByteArray reply;
    reply.append(static_cast<char>(function));
    reply.append(static_cast<char>(count * 2));
    for (int i = 0; i < count; ++i)
        appendWord(reply, table[static_cast<size_t>(address + i)]);
    return reply;
}

// Needs no range check, since any 16-bit address is inside the tables. The reply is the request
// itself.
QByteArray SimDevice::writeSingle(const QByteArray &pdu)
{
    const int function = static_cast<uint8_t>(pdu[0]);
    if (pdu.size() != 5)
        return exception(function, 3);
    const int address = word(pdu, 1);
    const int value = word(pdu, 3);
    if (function == 5) {
        if (value != 0xFF00 && value != 0)
            return exception(function, 3);
        m_coils[static_cast<size_t>(address)] = value ? 1 : 0;
    } else {
        m_holding[static_cast<size_t>(address)] = static_cast<uint16_t>(value);
    }
    return pdu;
}

QByteArray SimDevice::writeMultiple(const QByteArray &pdu)
{
    const int function = static_cast<uint8_t>(pdu[0]);
    if (pdu.size() < 6)
        return exception(function, 3);
    const int address = word(pdu, 1);
    const int count = word(pdu, 3);
    const int byteCount = static_cast<uint8_t>(pdu[5]);
    const bool coils = function == 15;
    const int expectedBytes = coils ? (count + 7) / 8 : count * 2;
    // The byte count must agree both with the item count and with the real length, which keeps the
    // reads below inside the PDU: 10 coils need 2 data bytes and a PDU of 8. All checks precede
    // the first write, so a refused request changes nothing.
    if (count < 1 || count > (coils ? 1968 : 123) || byteCount != expectedBytes
        || pdu.size() != 6 + byteCount)
        return exception(function, 3);
    if (address + count > kTableSize)
        return exception(function, 2);
    for (int i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(address + i);
        if (coils)
            m_coils[at] = (static_cast<uint8_t>(pdu[6 + i / 8]) >> (i % 8)) & 1;
        else
            m_holding[at] = static_cast<uint16_t>(word(pdu, 6 + 2 * i));
    }
    // The reply repeats function, address and count, the first five bytes of the request.
    return pdu.left(5);
}

QByteArray SimDevice::reportSlaveId() const
{
    QByteArray data = m_slaveId;
    data.append(m_running ? '\xFF' : '\x00');
    data.append(m_idText);
    // Cuts from the end, so an overlong text is shortened first, and the length fits its one byte.
    data.truncate(250);
    QByteArray reply;
    reply.append('\x11');
    reply.append(static_cast<char>(data.size()));
    reply.append(data);
    return reply;
}

// Lists the JSON files in the Qt resources by name. Their file names must be lower case, because
// loadProfile() lowers a name before it looks there.
QStringList SimDevice::builtInProfiles()
{
    QStringList names;
    const QStringList files = QDir(QStringLiteral(":/devices")).entryList({QStringLiteral("*.json")}, QDir::Files,
                                                                         QDir::Name);
    for (const QString &file : files)
        names.append(QFileInfo(file).completeBaseName());
    return names;
}

// Turns the profile into configuration lines and runs them through applyLine(), so it meets the
// same checks as a file of lines. A name with a slash or ending in .json is a path; any other is
// looked up among the built-in ones.
bool SimDevice::loadProfile(const QString &nameOrPath, QString *error)
{
    const QString path = nameOrPath.contains(QLatin1Char('/')) || nameOrPath.endsWith(QLatin1String(".json"))
        ? nameOrPath
        : QStringLiteral(":/devices/%1.json").arg(nameOrPath.toLower());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no device profile '%1' (built in: %2)")
                     .arg(nameOrPath, builtInProfiles().join(QStringLiteral(", ")));
        return false;
    }
    QJsonParseError parseError;
    // After a failed parse object() is merely empty, so the error can be tested afterwards;
    // nothing has been applied by then.
    const QJsonObject profile = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }

    QStringList lines;
    lines.append(QStringLiteral("id-hex %1").arg(profile.value(QStringLiteral("slave_id")).toInt() & 0xFF, 2, 16,
                                                 QLatin1Char('0')));
    // A profile without this key counts as running. The id, run and text lines are added even when
    // their keys are absent, so a profile replaces all three.
    lines.append(profile.value(QStringLiteral("run_indicator")).toInt(255) ? QStringLiteral("run on")
                                                                            : QStringLiteral("run off"));
    lines.append(QStringLiteral("id-text ") + profile.value(QStringLiteral("identification")).toString());
    const std::pair<const char *, const char *> tables[] = {
        {"coils", "coil"}, {"discrete_inputs", "di"}, {"holding_registers", "hr"}, {"input_registers", "ir"}};
    for (const auto &table : tables) {
        const QJsonArray blocks = profile.value(QLatin1String(table.first)).toArray();
        for (const QJsonValue &block : blocks) {
            QStringList values;
            const QJsonArray items = block.toObject().value(QStringLiteral("values")).toArray();
            for (const QJsonValue &value : items)
                values.append(QString::number(value.toInt()));
            lines.append(QStringLiteral("%1 %2 = %3")
                             .arg(QLatin1String(table.second))
                             .arg(block.toObject().value(QStringLiteral("address")).toInt())
                             .arg(values.join(QLatin1Char(' '))));
        }
    }
    // Moving values: "dyn" lines without the keyword.
    const QJsonArray dynamics = m_live ? profile.value(QStringLiteral("dynamics")).toArray() : QJsonArray();
    // These follow the table lines, so a moving value's time-0 value replaces the fixed one at its
    // address. Without the live flag the array is empty and the fixed values stay.
    for (const QJsonValue &dynamic : dynamics)
        lines.append(QStringLiteral("dyn ") + dynamic.toString());
    for (const QString &line : lines) {
        if (!applyLine(line, error))
            return false;
    }
    return true;
}
