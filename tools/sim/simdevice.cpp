#include "simdevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

constexpr int kTableSize = 0x10000;

QByteArray exception(int function, int code)
{
    QByteArray reply;
    reply.append(static_cast<char>(function | 0x80));
    reply.append(static_cast<char>(code));
    return reply;
}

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

SimDevice::SimDevice()
    : m_coils(kTableSize, 0)
    , m_discreteInputs(kTableSize, 0)
    , m_holding(kTableSize, 0)
    , m_input(kTableSize, 0)
    , m_idText("polvane-sim")
{
}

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
    if (keyword == QLatin1String("run")) {
        m_running = rest != QLatin1String("off") && rest != QLatin1String("0");
        return true;
    }

    // "<table> <address> = <values>"; the address may also be glued to "=".
    static const QRegularExpression tableLine(QStringLiteral("^(\\S+)\\s+(\\S+?)\\s*=\\s*(.*)$"));
    const auto match = tableLine.match(line);
    bool ok = false;
    const int address = match.hasMatch() ? match.captured(2).toInt(&ok, 0) : -1;
    if (!ok || address < 0 || address >= kTableSize) {
        *error = QStringLiteral("cannot read '%1'").arg(text);
        return false;
    }
    const QStringList values =
        match.captured(3).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    const QString table = match.captured(1).toLower();
    for (int i = 0; i < values.size(); ++i) {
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
    if (pdu.size() != 5)
        return exception(function, 3);
    const int address = word(pdu, 1);
    const int count = word(pdu, 3);
    if (count < 1 || count > 2000)
        return exception(function, 3);
    if (address + count > kTableSize)
        return exception(function, 2);
    QByteArray reply(2 + (count + 7) / 8, '\0');
    reply[0] = static_cast<char>(function);
    reply[1] = static_cast<char>((count + 7) / 8);
    for (int i = 0; i < count; ++i) {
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
    return pdu.left(5);
}

QByteArray SimDevice::reportSlaveId() const
{
    QByteArray data = m_slaveId;
    data.append(m_running ? '\xFF' : '\x00');
    data.append(m_idText);
    data.truncate(250);
    QByteArray reply;
    reply.append('\x11');
    reply.append(static_cast<char>(data.size()));
    reply.append(data);
    return reply;
}

QStringList SimDevice::builtInProfiles()
{
    QStringList names;
    const QStringList files = QDir(QStringLiteral(":/devices")).entryList({QStringLiteral("*.json")}, QDir::Files,
                                                                         QDir::Name);
    for (const QString &file : files)
        names.append(QFileInfo(file).completeBaseName());
    return names;
}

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
    const QJsonObject profile = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }

    QStringList lines;
    lines.append(QStringLiteral("id-hex %1").arg(profile.value(QStringLiteral("slave_id")).toInt() & 0xFF, 2, 16,
                                                 QLatin1Char('0')));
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
    for (const QString &line : lines) {
        if (!applyLine(line, error))
            return false;
    }
    return true;
}
