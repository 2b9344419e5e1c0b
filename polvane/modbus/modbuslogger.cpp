/*
 * Turns the frames reported by a connection's hooks into text lines and emits them as signals.
 * rxHook() and txHook() fetch the shared logger and pass the frame to received() or sent(), which
 * check for a listener before they read the label and times from the context and have
 * trafficLine() build the text. rxLine() and txLine() give the same format for values the caller
 * supplies.
 */
#include "modbuslogger.h"
#include "trafficline.h"

#include "modbusext/modbusext.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTime>

#include <atomic>
#include <mutex>

namespace {

std::atomic<ModbusLogger *> s_instance{nullptr};
std::mutex s_creation;

} // namespace

ModbusLogger *ModbusLogger::instance()
{
    // The acquire pairs with the release store below: a thread that sees the pointer here also
    // sees a fully built logger, without taking the lock.
    ModbusLogger *logger = s_instance.load(std::memory_order_acquire);
    if (logger)
        return logger;
    std::lock_guard<std::mutex> lock(s_creation);
    // Another thread may have made the logger while this one waited for the lock. Relaxed order is
    // enough here, since the mutex already orders the two threads.
    logger = s_instance.load(std::memory_order_relaxed);
    if (!logger) {
        logger = new ModbusLogger;
        // The first frame may come from a port's worker thread, which ends before the
        // logger does: the logger belongs to the application's thread wherever it is made.
        if (QCoreApplication *app = QCoreApplication::instance())
            logger->moveToThread(app->thread());
        s_instance.store(logger, std::memory_order_release);
    }
    return logger;
}

void ModbusLogger::destroyInstance()
{
    std::lock_guard<std::mutex> lock(s_creation);
    // The exchange leaves a null pointer behind, so a later instance() call makes a new logger.
    delete s_instance.exchange(nullptr);
}

void ModbusLogger::rxHook(modbus_t *ctx, const uint8_t *frame, int length)
{
    instance()->received(ctx, frame, length);
}

void ModbusLogger::txHook(modbus_t *ctx, const uint8_t *frame, int length)
{
    instance()->sent(ctx, frame, length);
}

QString ModbusLogger::rxLine(const QTime &now, const QString &label, uint32_t usec1, uint32_t usec2,
                             const uint8_t *frame, int length)
{
    return trafficLine(now.msecsSinceStartOfDay(), &label, TrafficDirection::Rx, TrafficTimes{true, usec1, usec2},
                       frame, length);
}

QString ModbusLogger::txLine(const QTime &now, const QString &label, const uint8_t *frame, int length)
{
    return trafficLine(now.msecsSinceStartOfDay(), &label, TrafficDirection::Tx, TrafficTimes(), frame, length);
}

void ModbusLogger::received(modbus_t *ctx, const uint8_t *frame, int length)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&ModbusLogger::rxData);
    if (!isSignalConnected(signal))
        return;
    uint32_t sec = 0, usec1 = 0, usec2 = 0;
    modbus_get_response_time1(ctx, &sec, &usec1);
    modbus_get_response_time2(ctx, &sec, &usec2);
    const QString label = QString::fromLocal8Bit(modbus_get_dbg_context(ctx));
    emit rxData(trafficLine(currentMsecsOfDay(), &label, TrafficDirection::Rx, TrafficTimes{true, usec1, usec2},
                            frame, length));
}

void ModbusLogger::sent(modbus_t *ctx, const uint8_t *frame, int length)
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&ModbusLogger::txData);
    if (!isSignalConnected(signal))
        return;
    const QString label = QString::fromLocal8Bit(modbus_get_dbg_context(ctx));
    emit txData(trafficLine(currentMsecsOfDay(), &label, TrafficDirection::Tx, TrafficTimes(), frame, length));
}
