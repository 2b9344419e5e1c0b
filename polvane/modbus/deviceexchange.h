#pragma once

#include <QByteArray>

class Device;

// A device's Modbus exchanges through its port's link (portlink.h): register and bit reads
// and writes, Report Slave ID, raw requests and reading all tags. Each opens the port on
// demand and leaves its outcome in the device: state and state text, raw data, response
// time, the port's error count. Run in the port's worker thread while polling, or in the
// thread of a live test; one thread at a time per port. A read or write cut short by the
// thread's interrupt (exchangeinterrupt.h) returns a Modbus error with ECANCELED and leaves
// the device and the port as they were.
namespace DeviceExchange {

// One value: `label` (8-bit) names the exchange in the traffic log; `error` receives the
// library's error number (0 on success). Returns the state code.
int read(Device *device, const QByteArray &label, int address, int readFunction, int deviceType, QByteArray &raw,
         int &error);
int write(Device *device, const QByteArray &label, int address, int writeFunction, int deviceType,
          const QByteArray &raw, int &error);
// One read of `count` registers (functions 3 and 4) or bits (1 and 2) from `address`: the
// registers as big-endian byte pairs, the bits one byte each. Sets the device's state,
// raw data and response time as read() does.
int readBlock(Device *device, const QByteArray &label, int function, int address, int count, QByteArray &raw,
              int &error);
// True for the outcomes of a merged read that the same tags read alone may not meet: an
// illegal data address or value, or no answer in time.
bool isBlockRefusal(int state, int error);
// Report Slave ID: the 256-byte reply buffer.
QByteArray reportId(Device *device, int &error);
// Sends slave address, function and data as they are; returns the reply.
QByteArray sendRawRequest(Device *device, const QByteArray &request);
// Reads every tag in child order; the device's response time becomes their sum.
void readAllTags(Device *device);

} // namespace DeviceExchange
