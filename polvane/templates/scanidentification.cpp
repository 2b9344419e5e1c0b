/*
 * Turns the identification bytes of a Report Slave ID reply into a template identifier and a
 * manufacturing date. identifyReply() cuts the reply apart and identify() splits the text into
 * words, finds the date by position and, if it is valid, lets the table's rules and aliases change
 * the identifier. The table is passed in by the caller; the built-in one is parsed once, on first
 * use.
 */
#include "scanidentification.h"

#include "frame/debuglog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace ScanIdentification {

namespace {

const char *const builtInTablePath = ":/templates/scantable.json";

bool isSerialNumber(const QString &word)
{
    // Five digits, a hyphen and two digits, with nothing around them: "10442-18" matches,
    // "10442-181" does not.
    static const QRegularExpression pattern(QStringLiteral("\\A\\d\\d\\d\\d\\d-\\d\\d\\z"));
    return pattern.match(word).hasMatch();
}

// Position of the date word, or -1 when there is none.
int datePosition(const QStringList &words)
{
    const qsizetype count = words.size();
    if (count <= 2)
        return -1;
    // The date follows the serial number where there is one. "VPM-310 2 10442-18 14:03:2021" has
    // the serial at 2, so the date is at 3. With no serial at 2, three or four words put the date
    // at 2; five or more put it at 4, or at 5 when word 4 is a serial.
    int position = 2;
    if (isSerialNumber(words.at(2)))
        position = 3;
    else if (count >= 5)
        position = isSerialNumber(words.at(4)) ? 5 : 4;
    // A serial number as the last word leaves the position past the end, which counts as no date.
    return position < count ? position : -1;
}

bool ruleMatches(const RevisionRule &rule, const QString &identifier, const QDate &date,
                 int slaveIdByte)
{
    if (rule.identifier != identifier)
        return false;
    if (rule.from.isValid() && date < rule.from)
        return false;
    // The cut-off day itself is outside: "before" 2019-06-01 takes 2019-05-31 but not 2019-06-01,
    // whereas "from" includes its own day.
    if (rule.before.isValid() && !(date < rule.before))
        return false;
    return rule.slaveId < 0 || rule.slaveId == slaveIdByte;
}

bool readRule(const QJsonObject &object, RevisionRule *rule)
{
    rule->identifier = object.value(QLatin1String("identifier")).toString();
    rule->revision = object.value(QLatin1String("revision")).toString();
    // An absent or unreadable date becomes an invalid QDate, which ruleMatches() takes as no
    // bound.
    rule->from = QDate::fromString(object.value(QLatin1String("from")).toString(), Qt::ISODate);
    rule->before = QDate::fromString(object.value(QLatin1String("before")).toString(), Qt::ISODate);
    rule->slaveId = object.value(QLatin1String("slave_id")).toInt(-1);
    return !rule->identifier.isEmpty() && !rule->revision.isEmpty();
}

} // namespace

Table Table::fromJson(const QByteArray &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // Also true for text that failed to parse, as its document is null. Valid JSON such as an
    // array has no parse error, hence the separate reason.
    if (!document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not an object");
        return Table();
    }
    const QJsonObject top = document.object();
    Table table;
    for (const QJsonValue &value : top.value(QLatin1String("bare_identifiers")).toArray()) {
        if (!value.toString().isEmpty())
            table.bareIdentifiers.append(value.toString());
    }
    for (const QJsonValue &value : top.value(QLatin1String("revisions")).toArray()) {
        RevisionRule rule;
        // One bad rule discards the whole table, including the bare identifiers already read. An
        // entry that is no object reads as an empty one and fails here too.
        if (!readRule(value.toObject(), &rule)) {
            if (error)
                *error = QStringLiteral("revision rule without identifier or revision");
            return Table();
        }
        table.revisions.append(rule);
    }
    const QJsonObject aliases = top.value(QLatin1String("aliases")).toObject();
    for (auto it = aliases.begin(); it != aliases.end(); ++it)
        table.aliases.insert(it.key(), it.value().toString());
    return table;
}

const Table &Table::builtIn()
{
    // Runs once, so a failure is logged once and leaves an empty table for the rest of the
    // process.
    static const Table table = [] {
        QFile file{QLatin1String(builtInTablePath)};
        if (!file.open(QIODevice::ReadOnly)) {
            PV_ERR(QStringLiteral("no scan table '%1'").arg(QLatin1String(builtInTablePath)));
            return Table();
        }
        QString error;
        Table result = fromJson(file.readAll(), &error);
        if (!error.isEmpty())
            PV_ERR(QStringLiteral("invalid scan table: ") + error);
        return result;
    }();
    return table;
}

QString identificationText(const QByteArray &identification)
{
    const qsizetype zero = identification.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? identification : identification.left(zero));
}

QStringList identificationWords(const QByteArray &identification)
{
    // A double blank yields an empty word, which shifts the positions datePosition() counts.
    return identificationText(identification).split(QLatin1Char(' '));
}

QDate deviceDate(const QStringList &words)
{
    const int position = datePosition(words);
    if (position < 0)
        return QDate();
    QString word = words.at(position);
    word.replace(QLatin1Char(':'), QLatin1Char('.'));
    return QDate::fromString(word, QStringLiteral("dd.MM.yyyy"));
}

QString refineIdentifier(const QString &identifier, const QDate &date, int slaveIdByte,
                         const Table &table)
{
    QString result = identifier;
    for (const RevisionRule &rule : table.revisions) {
        // Compared with the identifier passed in, and the first match ends the search, so the
        // order of rules in the table matters.
        if (ruleMatches(rule, identifier, date, slaveIdByte)) {
            result = rule.revision;
            break;
        }
    }
    // Looked up once: an alias that leads to another alias is not followed further.
    return table.aliases.value(result, result);
}

Result identify(const QByteArray &identification, int slaveIdByte, const Table &table)
{
    Result result;
    if (identification.size() < 3)
        return result;
    const QString text = identificationText(identification);
    if (!text.contains(QLatin1Char(' '))) {
        // Text without a blank passes if it contains a listed identifier anywhere. The whole text,
        // not the listed part, then becomes the identifier.
        const bool listed = std::any_of(table.bareIdentifiers.cbegin(), table.bareIdentifiers.cend(),
                                        [&text](const QString &id) { return text.contains(id); });
        if (!listed)
            return result;
    }
    const QStringList words = text.split(QLatin1Char(' '));
    result.identifier = words.first();
    result.deviceDate = deviceDate(words);
    // Without a valid date neither rules nor aliases apply, and the first word stands as it is.
    if (result.deviceDate.isValid()) {
        result.identifier = refineIdentifier(result.identifier, result.deviceDate, slaveIdByte, table);
        PV_INFO(QStringLiteral("deviceTemplate: ") + result.identifier + QStringLiteral(" deviceDate: ")
                + result.deviceDate.toString(Qt::ISODate));
    }
    return result;
}

Result identifyReply(const QByteArray &reply, const Table &table)
{
    if (reply.size() < 2)
        return Result();
    // The cast keeps the byte in 0 to 255: where char is signed, 200 would otherwise arrive as -56
    // and match no rule for 200. Byte 1, the run indicator, is skipped.
    return identify(reply.mid(2), static_cast<quint8>(reply.at(0)), table);
}

} // namespace ScanIdentification
