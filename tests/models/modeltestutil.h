#pragma once

// Small configurations for the model tests, as "srv" objects of a configuration file.

#include <QBrush>
#include <QColor>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace modeltest {

inline QVariantMap tag(const QString &name, bool enabled = true)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("enabled"), enabled},
            {QStringLiteral("address"), QStringLiteral("0x10")}, {QStringLiteral("access"), QStringLiteral("ReadOnly")},
            {QStringLiteral("device_type"), QStringLiteral("int16")}, {QStringLiteral("server_type"), QStringLiteral("int16")},
            {QStringLiteral("polling_period"), 1000}, {QStringLiteral("priority"), 3},
            {QStringLiteral("comment"), QString(QStringLiteral("c ") + name)}};
}

inline QVariantMap device(const QString &name, const QVariantList &tags, bool enabled = true)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("enabled"), enabled}, {QStringLiteral("address"), 1},
            {QStringLiteral("template"), QStringLiteral("custom")}, {QStringLiteral("tags"), tags}};
}

inline QVariantMap port(const QString &name, const QVariantList &devices, bool enabled = true)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("enabled"), enabled},
            {QStringLiteral("port_type"), QStringLiteral("MODBUS_TCP")},
            {QStringLiteral("ip_address"), QStringLiteral("127.0.0.1:1502")}, {QStringLiteral("devices"), devices}};
}

inline QVariantMap srv(const QVariantList &ports)
{
    return {{QStringLiteral("ports"), ports}};
}

// P1: D1 (A, B, C disabled), D2 disabled (E); P2: D3 (F); P3 (no devices).
inline QVariantMap plant()
{
    return srv({port(QStringLiteral("P1"),
                     {device(QStringLiteral("D1"), {tag(QStringLiteral("A")), tag(QStringLiteral("B")),
                                                    tag(QStringLiteral("C"), false)}),
                      device(QStringLiteral("D2"), {tag(QStringLiteral("E"))}, false)}),
                port(QStringLiteral("P2"), {device(QStringLiteral("D3"), {tag(QStringLiteral("F"))})}, false),
                port(QStringLiteral("P3"), {})});
}

} // namespace modeltest

// "red", "green" or "" (no background) for an item's background: the shade is the
// view's business, the meaning is what the tests hold.
inline QString backgroundName(const QVariant &background)
{
    if (!background.isValid())
        return QString();
    const QColor colour = background.value<QBrush>().color();
    if (colour.red() > 2 * colour.green() && colour.red() > 2 * colour.blue())
        return QStringLiteral("red");
    if (colour.green() > 2 * colour.red() && colour.green() > 2 * colour.blue())
        return QStringLiteral("green");
    return colour.name();
}
