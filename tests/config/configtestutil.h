#pragma once

// Helpers shared by the configuration tests: reading and writing configuration
// texts the way the program's JSON settings format does.

#include "frame/qjsonsettings.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace configtest {

inline QByteArray readFixture(const QString &name)
{
    QFile file(QStringLiteral(POLVANE_TEST_DATA_DIR "/config/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The top-level object of a configuration text; empty when it is not JSON.
inline QVariantMap parseConfig(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return QVariantMap();
    return document.object().toVariantMap();
}

inline QByteArray writeConfig(const QVariantMap &object)
{
    return QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Indented);
}

// The text the program writes for a configuration: the JSON settings format's
// write function, as the settings store calls it when it saves a file.
inline QByteArray writeConfigAsProgram(const QVariantMap &object)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!QJsonSettings::jsonWriteFunc(buffer, object))
        return QByteArray();
    return buffer.data();
}

// The top-level object as the program reads a configuration text; empty when
// the format refuses it.
inline QVariantMap readConfigAsProgram(const QByteArray &text)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    if (!QJsonSettings::jsonReadFunc(buffer, map))
        return QVariantMap();
    return map;
}

// The keys of every object of a JSON text in the order they appear, one list per
// object, in the order the objects close. Enough of a scanner for our own
// output: strings, escapes, objects and arrays.
inline QList<QStringList> keysInTextOrder(const QByteArray &text)
{
    QList<QStringList> done;
    QList<QStringList> objects;
    QList<char> containers;
    QByteArray pending;
    bool havePending = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"') {
            QByteArray s;
            for (++i; i < text.size() && text.at(i) != '"'; ++i) {
                if (text.at(i) == '\\')
                    ++i;
                s += text.at(i);
            }
            pending = s;
            havePending = true;
        } else if (c == ':') {
            if (havePending && !objects.isEmpty())
                objects.last().append(QString::fromUtf8(pending));
            havePending = false;
        } else if (c == '{') {
            objects.append(QStringList());
            containers.append('{');
        } else if (c == '[') {
            containers.append('[');
        } else if (c == '}') {
            done.append(objects.takeLast());
            containers.removeLast();
        } else if (c == ']') {
            containers.removeLast();
        } else if (c == ',') {
            havePending = false;
        }
    }
    return done;
}

} // namespace configtest
