#include "qjsonsettings.h"
#include "debuglog.h"
#include "jsontext.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

QSettings::Format QJsonSettings::format()
{
    static const QSettings::Format handle =
        QSettings::registerFormat(QStringLiteral("json"), jsonReadFunc, jsonWriteFunc,
                                  Qt::CaseSensitive);
    return handle;
}

int QJsonSettings::lineOfOffset(const QByteArray &text, int offset)
{
    const qsizetype end = qBound(qsizetype(0), qsizetype(offset), text.size());
    return 1 + static_cast<int>(std::count(text.cbegin(), text.cbegin() + end, '\n'));
}

bool QJsonSettings::jsonReadFunc(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray text = device.readAll();
    // The direct reader takes the files we write; whatever it leaves (errors
    // among them, with their messages) is the toolkit's.
    QVariantMap direct;
    if (jsontext::read(text, &direct)) {
        for (auto it = direct.cbegin(); it != direct.cend(); ++it)
            map.insert(it.key(), it.value());
        return true;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        PV_ERR(QStringLiteral("parse error at line: ") + QString::number(lineOfOffset(text, error.offset))
               + QStringLiteral(" [") + error.errorString() + QStringLiteral("]"));
        return false;
    }
    const QVariantMap top = document.object().toVariantMap();
    for (auto it = top.cbegin(); it != top.cend(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

bool QJsonSettings::jsonWriteFunc(QIODevice &device, const QSettings::SettingsMap &map)
{
    // Keys in ascending order at every depth: the map has them so, and
    // QJsonObject keeps its members sorted by key. The direct writer gives the
    // toolkit's text for the values it knows.
    QByteArray text;
    if (!jsontext::writeIndented(map, &text))
        text = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
    return device.write(text) == text.size();
}
