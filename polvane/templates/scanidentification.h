#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Which device template a slave found by the device search should be made from,
// judged by its Report Slave ID reply: the slave-id byte, the run indicator byte,
// then the identification bytes (a text such as "VPM-310 2 10442-18 14:03:2021":
// identifier, hardware revision, serial number, date of manufacture).
//
// The scan table is product data kept beside the built-in templates
// (":/templates/scantable.json"):
//
//   {
//     "bare_identifiers": ["VDIO-16"],
//     "revisions": [
//       {"identifier": "VPM-310", "before": "2019-06-01", "revision": "VPM-310_r1"},
//       {"identifier": "VTC-48", "from": "2020-01-01", "slave_id": 50, "revision": "VTC-48D"}
//     ],
//     "aliases": {"VFX-22E": "VFX-22"}
//   }
//
// "bare_identifiers": identifiers that devices report without a blank.
// "revisions": tried in order, the first rule whose identifier matches and whose
// conditions all hold gives the identifier: "before" (device date earlier than the
// cut-off), "from" (device date on or after it), "slave_id" (the reply's first
// byte). Dates are written yyyy-MM-dd.
// "aliases": applied after the revisions, identifier to identifier.
namespace ScanIdentification {

struct RevisionRule
{
    QString identifier;
    QDate from;      // null: no lower bound
    QDate before;    // null: no upper bound
    int slaveId = -1; // -1: any slave-id byte
    QString revision;
};

struct Table
{
    QStringList bareIdentifiers;
    QList<RevisionRule> revisions;
    QMap<QString, QString> aliases;

    // The table of a JSON text; an empty table, with the reason in *error, when
    // the text is not a JSON object or a rule lacks its identifier or revision.
    static Table fromJson(const QByteArray &text, QString *error = nullptr);
    // The table compiled in beside the built-in templates.
    static const Table &builtIn();
};

struct Result
{
    QString identifier; // empty: no template
    QDate deviceDate;   // invalid: none
};

// The identification read as text up to its first zero byte.
QString identificationText(const QByteArray &identification);
// That text split at every blank; empty words between blanks count.
QStringList identificationWords(const QByteArray &identification);
// The date of manufacture from the identification words; invalid when the words
// are too few or the date word does not read as dd.MM.yyyy (":" read as ".").
QDate deviceDate(const QStringList &words);
// Revision rules, then aliases.
QString refineIdentifier(const QString &identifier, const QDate &date, int slaveIdByte,
                         const Table &table);
// Identifier and date of a device from its identification bytes and slave-id byte.
// The table refines the identifier only when the date is valid.
Result identify(const QByteArray &identification, int slaveIdByte, const Table &table);
// The same from a whole Report Slave ID reply (slave-id byte, run indicator,
// identification); a shorter reply gives no identifier.
Result identifyReply(const QByteArray &reply, const Table &table);

} // namespace ScanIdentification
