/*
 * Writes the tags below an item as CSV text and turns such text back into changes to tags. Both
 * directions take their column names from what a default tag saves, and the types in that sample
 * also decide how an imported field is read. On the way in, parse splits the bytes into records,
 * planImport checks the header and then the rows, collecting changes and problems, and applyPlan
 * carries the changes out through applyValues. A plan holds plain pointers into the tree, so the
 * devices and tags it names must outlive it.
 */
#include "tagcsv.h"

#include "device.h"
#include "port.h"
#include "tag.h"

#include <QHash>
#include <QMetaType>

#include <utility>

namespace tagcsv {

namespace {

const QString kName = QStringLiteral("name");

// The type of each tag member, as a tag writes it.
const QVariantMap &memberSample()
{
    // Built once, on first use, from a temporary tag. The keys are the known columns and the value
    // types steer typedValue, so a member added to what a tag saves becomes a column with no
    // change here; if it is neither a flag nor an int, it is imported as text.
    static const QVariantMap sample = [] {
        const Tag probe(nullptr);
        return probe.save();
    }();
    return sample;
}

QString fieldText(const QVariant &value)
{
    // Written as the words typedValue accepts for a flag, so an exported flag can be read back.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QByteArray recordLine(const QStringList &fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    // Quoting comes before joining, so the commas that join adds are the bare ones that separate
    // fields.
    for (const QString &field : fields)
        quoted.append(quoteField(field));
    return quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

void collectDevices(const ServerItem *item, QList<const Device *> *devices)
{
    // A device ends the descent, since exportTags walks its children itself. The starting item may
    // be the device, and then the list holds just that one; otherwise devices come depth first, in
    // child order.
    if (item->type() == ServerItem::DeviceKind) {
        devices->append(static_cast<const Device *>(item));
        return;
    }
    // Nothing is collected below a tag, so exporting from a tag gives a header row and no more.
    if (item->type() == ServerItem::TagKind)
        return;
    for (const ServerItem *child : item->children())
        collectDevices(child, devices);
}

bool isNameOfEnumeration(const QString &column, const QString &text)
{
    // The check is a round trip: text becomes a value, the value becomes its name again, and the
    // two texts must be equal. A text that falls back to some other type's value comes back under
    // a different name and is refused. The comparison is exact, so case counts.
    if (column == QLatin1String("device_type"))
        return Tag::deviceTypeName(Tag::deviceTypeFromName(text)) == text;
    if (column == QLatin1String("server_type"))
        return Tag::serverTypeName(Tag::serverTypeFromName(text)) == text;
    if (column == QLatin1String("access"))
        return Tag::accessName(Tag::accessFromName(text)) == text;
    return true;
}

// The typed value of a field for its column; an empty number or flag is not given
// (the tag keeps what it has). False for a value the column does not take.
bool typedValue(const QString &column, const QString &field, QVariant *value)
{
    const QVariant sample = memberSample().value(column);
    const QString text = field.trimmed();
    switch (sample.typeId()) {
    case QMetaType::Bool: {
        // The value stays invalid here while the result is true; planImport tells "not given" from
        // "given" by that and leaves the member out of the change.
        if (text.isEmpty())
            return true;
        const QString lower = text.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("1"))
            *value = true;
        else if (lower == QLatin1String("false") || lower == QLatin1String("0"))
            *value = false;
        else
            return false;
        return true;
    }
    case QMetaType::Int: {
        if (text.isEmpty())
            return true;
        bool ok = false;
        // Whole decimal numbers that fit an int: "10.5" and "3000000000" both fail. Whether the
        // number makes sense for its member is not checked here.
        const int number = text.toInt(&ok);
        if (!ok)
            return false;
        *value = number;
        return true;
    }
    default:
        // Text members and names use the field as it came, not the trimmed copy, so a comment
        // keeps its blanks. An empty text is a valid value too and replaces the old one, unlike an
        // empty number or flag.
        if (!isNameOfEnumeration(column, field))
            return false;
        *value = field;
        return true;
    }
}

ServerItem *findDevice(ServerItem *scope, const QString &portName, const QString &deviceName)
{
    // Names are sanitised before the lookup because the tree is searched by stored names. With a
    // port as scope, rows that name another port find no device, so a whole-tree file cannot put
    // their tags under this port.
    ServerItem *port = nullptr;
    if (scope->type() == ServerItem::ServerKind)
        port = scope->childByName(ServerItem::sanitizeName(portName));
    else if (scope->type() == ServerItem::PortKind && scope->name() == ServerItem::sanitizeName(portName))
        port = scope;
    ServerItem *device = port ? port->childByName(ServerItem::sanitizeName(deviceName)) : nullptr;
    return device && device->type() == ServerItem::DeviceKind ? device : nullptr;
}

} // namespace

QStringList tagColumns()
{
    static const QStringList columns = [] {
        // The preferred order comes first; any saved member missing from it is appended in key
        // order, as the map sorts its keys. Names the sample lacks are then dropped, so exported
        // columns match the saved members exactly.
        QStringList result{kName,
                           QStringLiteral("address"),
                           QStringLiteral("device_type"),
                           QStringLiteral("server_type"),
                           QStringLiteral("access"),
                           QStringLiteral("read_func"),
                           QStringLiteral("write_func"),
                           QStringLiteral("enabled"),
                           QStringLiteral("priority"),
                           QStringLiteral("polling_period"),
                           QStringLiteral("request_delay"),
                           QStringLiteral("byteorder"),
                           QStringLiteral("byteorder_enabled"),
                           QStringLiteral("use_bit_extraction"),
                           QStringLiteral("extract_bit_from"),
                           QStringLiteral("extract_bit_to"),
                           QStringLiteral("comment")};
        // Whatever else a tag writes follows, so that no member is left out.
        for (auto it = memberSample().cbegin(); it != memberSample().cend(); ++it) {
            if (!result.contains(it.key()))
                result.append(it.key());
        }
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [](const QString &c) { return !memberSample().contains(c); }),
                     result.end());
        return result;
    }();
    return columns;
}

QString quoteField(const QString &field)
{
    // Blanks at the ends are quoted so that other CSV readers do not strip them; parse itself
    // keeps them either way.
    const bool needsQuotes = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"'))
        || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))
        || (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!needsQuotes)
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair goes on; the other order would double the
    // outer pair as well. For example, 5" pipe becomes "5"" pipe".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray exportTags(const ServerItem *scope)
{
    QByteArray text;
    if (!scope)
        return text;
    // A single device needs no place columns, as planImport with a device as scope puts every
    // accepted row into it. Header and rows test the same flag, which keeps their field counts
    // equal.
    const bool withPlace = scope->type() != ServerItem::DeviceKind;
    const QStringList columns = tagColumns();
    QStringList header = columns;
    if (withPlace)
        header = QStringList{PortColumn, DeviceColumn} + columns;
    text += recordLine(header);

    QList<const Device *> devices;
    collectDevices(scope, &devices);
    for (const Device *device : std::as_const(devices)) {
        const ServerItem *port = device->parentItem();
        for (const ServerItem *tag : device->children()) {
            const QVariantMap object = tag->save();
            QStringList fields;
            fields.reserve(header.size());
            if (withPlace)
                fields << (port ? port->name() : QString()) << device->name();
            // Values are looked up by column name, not by position in the map, so they follow the
            // header's order. A member this tag did not save becomes an empty field.
            for (const QString &column : columns)
                fields.append(fieldText(object.value(column)));
            text += recordLine(fields);
        }
    }
    return text;
}

QList<Record> parse(const QByteArray &bytes, QList<Problem> *problems)
{
    QList<Record> records;
    QString text = QString::fromUtf8(bytes);
    // A mark left in front would become part of the first header name, and that column would then
    // count as unknown.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        Record record;
        // The line is taken before the record is read, because a quoted field may span several
        // lines and problems point to where the row starts.
        record.line = line;
        QString field;
        bool quotedField = false;
        bool endOfRecord = false;
        while (!endOfRecord) {
            // The text may end without a line end. The last field is added even when empty, so
            // "a," gives two fields, as it would with a line end after it.
            if (i >= n) {
                record.fields.append(field);
                break;
            }
            const QChar c = text.at(i);
            // A quote opens a quoted field just at the start of a field; later on it is ordinary
            // text, so 5" stays as it is.
            if (c == QLatin1Char('"') && field.isEmpty() && !quotedField) {
                // A quoted field: up to the quote that is not doubled.
                quotedField = true;
                ++i;
                bool closed = false;
                while (i < n) {
                    const QChar q = text.at(i);
                    if (q == QLatin1Char('"')) {
                        // Two quotes in a row stand for one in the field, and both are stepped
                        // over. This test must come before the closing one, or the first of the
                        // pair would end the field.
                        if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                            field += QLatin1Char('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    // Line ends inside quotes belong to the field but still count, so that later
                    // records report their true line.
                    if (q == QLatin1Char('\n'))
                        ++line;
                    field += q;
                    ++i;
                }
                if (!closed) {
                    if (problems)
                        problems->append({record.line, Reason::Unreadable, QString()});
                    // The unfinished record is dropped and the complete ones before it are kept.
                    // If the header itself is unfinished, the list is empty and planImport stops
                    // there.
                    return records;
                }
                // Back to the outer loop with the field still open: a comma or line end finishes
                // it, and any stray text after the closing quote is added to it.
                continue;
            }
            if (c == QLatin1Char(',')) {
                record.fields.append(field);
                field.clear();
                quotedField = false;
                ++i;
                continue;
            }
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                record.fields.append(field);
                // CR LF is stepped over as one line end; taken as two, it would put the line count
                // out and add an empty record.
                if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                ++i;
                ++line;
                endOfRecord = true;
                continue;
            }
            field += c;
            ++i;
        }
        // A line holding just "" is dropped as well. A line of commas is not blank, and planImport
        // judges it like any other row.
        const bool blank = record.fields.size() == 1 && record.fields.first().isEmpty();
        if (!blank)
            records.append(record);
    }
    return records;
}

int Plan::added() const
{
    int count = 0;
    // A change without a tag is a new one; updated() counts the rest.
    for (const Change &change : changes)
        count += change.tag ? 0 : 1;
    return count;
}

int Plan::updated() const
{
    return int(changes.size()) - added();
}

Plan planImport(const QByteArray &text, ServerItem *scope)
{
    Plan plan;
    const QList<Record> records = parse(text, &plan.problems);
    if (!scope || records.isEmpty()) {
        // parse may already have reported the unfinished quote, so this problem is added just when
        // there is none yet, as with an empty text or no scope.
        if (plan.problems.isEmpty())
            plan.problems.append({1, Reason::Unreadable, QString()});
        plan.fatal = true;
        return plan;
    }

    // Header: each known column once; the rest reported and ignored.
    const Record &header = records.first();
    const QVariantMap &sample = memberSample();
    // Maps a column name to its position. Ignored columns keep their place in the count, so the
    // positions stay right for the rows.
    QHash<QString, int> columnAt;
    for (int column = 0; column < header.fields.size(); ++column) {
        const QString name = header.fields.at(column).trimmed();
        const bool known = sample.contains(name) || name == PortColumn || name == DeviceColumn;
        if (!known) {
            plan.problems.append({header.line, Reason::UnknownColumn, name});
            continue;
        }
        if (columnAt.contains(name)) {
            plan.problems.append({header.line, Reason::RepeatedColumn, name});
            continue;
        }
        columnAt.insert(name, column);
    }
    const bool intoDevice = scope->type() == ServerItem::DeviceKind;
    if (!columnAt.contains(kName)) {
        plan.problems.append({header.line, Reason::NoNameColumn, QString()});
        plan.fatal = true;
    } else if (!intoDevice && (!columnAt.contains(PortColumn) || !columnAt.contains(DeviceColumn))) {
        plan.problems.append({header.line, Reason::NoPlaceColumns, QString()});
        plan.fatal = true;
    }
    if (plan.fatal)
        return plan;

    QHash<QPair<ServerItem *, QString>, int> firstLine;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const Record &record = records.at(r);
        // Past this check, every position in columnAt is valid for the row.
        if (record.fields.size() != header.fields.size()) {
            plan.problems.append({record.line, Reason::FieldCount,
                                  QString::number(record.fields.size())});
            continue;
        }
        // A column absent from the header would read position 0 here. The header checks above rule
        // that out for "name", and for the place columns whenever they are read.
        const auto field = [&](const QString &column) { return record.fields.at(columnAt.value(column)); };
        // Compared and stored in sanitised form, so two spellings that sanitise to the same name
        // count as one tag.
        const QString name = ServerItem::sanitizeName(field(kName).trimmed());
        if (name.isEmpty()) {
            plan.problems.append({record.line, Reason::EmptyName, QString()});
            continue;
        }
        ServerItem *device = scope;
        if (!intoDevice) {
            device = findDevice(scope, field(PortColumn).trimmed(), field(DeviceColumn).trimmed());
            if (!device) {
                plan.problems.append({record.line, Reason::NoDevice,
                                      field(PortColumn).trimmed() + QLatin1Char('/')
                                          + field(DeviceColumn).trimmed()});
                continue;
            }
        }
        // The device is part of the key: the same tag name may occur under several devices.
        const auto key = qMakePair(device, name);
        if (firstLine.contains(key)) {
            plan.problems.append({record.line, Reason::RepeatedName, QString::number(firstLine.value(key))});
            continue;
        }

        Change change;
        change.device = static_cast<Device *>(device);
        change.name = name;
        change.line = record.line;
        bool good = true;
        // Stops at the first bad value, so a row reports at most one. The hash has no fixed order,
        // so which of several bad columns is named can vary.
        for (auto it = columnAt.cbegin(); it != columnAt.cend() && good; ++it) {
            if (!sample.contains(it.key()) || it.key() == kName)
                continue;
            QVariant value;
            if (!typedValue(it.key(), record.fields.at(it.value()), &value)) {
                plan.problems.append({record.line, Reason::BadValue, it.key()});
                good = false;
            } else if (value.isValid()) {
                change.values.insert(it.key(), value);
            }
        }
        if (!good)
            continue;
        change.values.insert(kName, name);
        ServerItem *existing = device->childByName(name);
        change.tag = existing && existing->type() == ServerItem::TagKind ? static_cast<Tag *>(existing) : nullptr;
        firstLine.insert(key, record.line);
        plan.changes.append(change);
    }
    return plan;
}

void applyValues(Tag *tag, const QVariantMap &values)
{
    if (!tag)
        return;
    // Starting from the tag's full object means load gets every saved member, with the row's
    // values replacing those of the same key.
    QVariantMap object = tag->save();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    tag->load(object);
}

void applyPlan(const Plan &plan)
{
    for (const Change &change : plan.changes) {
        Tag *tag = change.tag;
        if (!tag) {
            Device *device = change.device;
            // The new child goes in at the end, which is why it is fetched as the last child
            // below. New tags therefore follow the order of the rows. If the device refuses the
            // insertion, this change is skipped and the others go on.
            if (!device->insertChildren(device->childCount(), 1))
                continue;
            tag = static_cast<Tag *>(device->child(device->childCount() - 1));
        }
        applyValues(tag, change.values);
    }
}

} // namespace tagcsv
