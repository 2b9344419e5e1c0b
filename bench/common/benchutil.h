#pragma once
// What the benchmarks share: processor time, and a loopback TCP port object of a
// configuration with its devices.

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <time.h>

// Seconds of the given clock (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID, ...).
inline double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A device object: name, slave address 1, enabled, the given tags.
inline QVariantMap benchDevice(const QString &name, const QVariantList &tags)
{
    return QVariantMap{{QStringLiteral("name"), name},
                       {QStringLiteral("address"), 1},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("tags"), tags}};
}

// A Modbus TCP port object on 127.0.0.1:tcpPort with the given devices.
inline QVariantMap benchTcpPort(const QString &name, int tcpPort, const QVariantList &devices)
{
    return QVariantMap{{QStringLiteral("name"), name},
                       {QStringLiteral("port_type"), QStringLiteral("MODBUS_TCP")},
                       {QStringLiteral("ip_address"), QStringLiteral("127.0.0.1:%1").arg(tcpPort)},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("response_timeout"), 1000},
                       {QStringLiteral("byte_timeout"), 500},
                       {QStringLiteral("devices"), devices}};
}
