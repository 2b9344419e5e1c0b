#pragma once

// Tags as CSV text, for register maps kept in spreadsheets: a header row with the
// tag members of the configuration file ("name", "address", "device_type", ...),
// then one tag per row, fields quoted as RFC 4180 says. The tags of the whole tree
// carry two more columns first, "port" and "device", naming where each tag lives.
//
// An import is planned before anything changes: the plan lists what each row
// adds or updates, by tag name, and every row it cannot take with its line and
// reason. The caller shows it, and applies it or drops it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class Device;
class ServerItem;
class Tag;

namespace tagcsv {

inline const QString PortColumn = QStringLiteral("port");
inline const QString DeviceColumn = QStringLiteral("device");

// The tag columns in the order they are written: name and address first.
QStringList tagColumns();

// The tags of a device, or with place columns of every device below any other
// item (the root, a port). CRLF line ends, UTF-8.
QByteArray exportTags(const ServerItem *scope);

enum class Reason {
    Unreadable,    // no header row, or a quoted field that never ends
    NoNameColumn,  // the header has no "name" column: nothing can be taken
    NoPlaceColumns,// a whole-tree import without "port" and "device" columns
    UnknownColumn, // a header name no tag has (the column is ignored)
    RepeatedColumn,// a header name given twice (the later column is ignored)
    FieldCount,    // a row with another number of fields than the header
    EmptyName,     // a row without a tag name
    BadValue,      // a value the column's type or names do not take (detail: column)
    NoDevice,      // the row's port and device name no device (detail: port/device)
    RepeatedName,  // a tag named twice for one device (detail: the earlier line)
};

struct Problem
{
    int line = 0; // 1-based line of the file where the row starts
    Reason reason = Reason::Unreadable;
    QString detail;
};

struct Change
{
    Device *device = nullptr;
    Tag *tag = nullptr;  // the tag to update; nullptr for a new one
    QString name;        // the tag's name (as it will be stored)
    QVariantMap values;  // the row's members, typed as the configuration file has them
    int line = 0;
};

struct Plan
{
    QList<Change> changes;
    QList<Problem> problems;
    // A header problem that stops the whole import.
    bool fatal = false;
    int added() const;
    int updated() const;
};

// Plans an import into scope: a device takes every row (place columns, when
// present, are ignored); any other item takes rows for the devices below it named
// by their "port" and "device" columns. Nothing changes.
Plan planImport(const QByteArray &text, ServerItem *scope);

// The tag's own object with the row's values over it, loaded into the tag:
// members the file has no column for keep their values.
void applyValues(Tag *tag, const QVariantMap &values);

// Applies a plan to a tree no model shows (the command line): new tags are appended
// to their devices. The plan must have been made on that tree, unchanged since.
void applyPlan(const Plan &plan);

// RFC 4180 pieces, also for tests.
struct Record
{
    int line = 0;
    QStringList fields;
};
// Records of a text; CRLF or LF line ends, a leading UTF-8 byte order mark
// skipped, empty lines ignored. A quoted field that never ends is a problem.
QList<Record> parse(const QByteArray &text, QList<Problem> *problems);
// One field as written: quoted when it holds a comma, a quote, a line end or
// blanks at either end.
QString quoteField(const QString &field);

} // namespace tagcsv
