#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class QTime;
typedef struct _modbus modbus_t;

// The process-wide sink of Modbus traffic: every frame sent or received on any
// port becomes one line with the time, the label of the operation in progress, the
// response times and the bytes. Lines are only built while somebody listens.
class ModbusLogger : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModbusLogger)

public:
    // Created on first use.
    static ModbusLogger *instance();
    static void destroyInstance();

    // The hooks a port installs on its connection; called in the thread that
    // performs the exchange.
    static void rxHook(modbus_t *ctx, const uint8_t *frame, int length);
    static void txHook(modbus_t *ctx, const uint8_t *frame, int length);

    // "hh:mm:ss.zzz label RX(t1/t2): bytes" with the microsecond fields of the two
    // response times in milliseconds (the seconds fields are not shown).
    static QString rxLine(const QTime &now, const QString &label, uint32_t usec1, uint32_t usec2,
                          const uint8_t *frame, int length);
    static QString txLine(const QTime &now, const QString &label, const uint8_t *frame, int length);

signals:
    void rxData(const QString &line);
    void txData(const QString &line);

private:
    ModbusLogger() = default;
    void received(modbus_t *ctx, const uint8_t *frame, int length);
    void sent(modbus_t *ctx, const uint8_t *frame, int length);
};
