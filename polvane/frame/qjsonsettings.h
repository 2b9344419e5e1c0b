#pragma once

#include <QSettings>

class QIODevice;

// The "json" format of the settings store: a JSON file whose top-level members are
// the top-level settings keys. Objects are written with their keys in ascending
// order at every depth, so a file's layout does not depend on insertion order.
//
// Writes go through the settings store, which replaces the file atomically (a
// temporary file renamed over the old one); a failed write leaves the old file as
// it was and shows in QSettings::status().
class QJsonSettings
{
public:
    // The format handle; registered on first use.
    static QSettings::Format format();

    static bool jsonReadFunc(QIODevice &device, QSettings::SettingsMap &map);
    static bool jsonWriteFunc(QIODevice &device, const QSettings::SettingsMap &map);

    // The 1-based line of a byte offset in a text, for parse error reports.
    static int lineOfOffset(const QByteArray &text, int offset);
};
