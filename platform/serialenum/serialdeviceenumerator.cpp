/*
 * Keeps a current list of serial port names by scanning on a timer and signalling differences. The
 * constructor takes the first scan itself, so hasChanged tells only of later changes. refresh()
 * stores the new list before it emits, so a slot that calls devicesAvailable() already gets the
 * new one.
 */
#include "serialenum/serialdeviceenumerator.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>

namespace {

constexpr int kCheckIntervalMs = 1000;

} // namespace

SerialDeviceEnumerator *SerialDeviceEnumerator::instance()
{
    static SerialDeviceEnumerator *enumerator = new SerialDeviceEnumerator;
    return enumerator;
}

SerialDeviceEnumerator::SerialDeviceEnumerator()
    : m_devices(scan())
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kCheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SerialDeviceEnumerator::refresh);
    m_timer->start();
}

void SerialDeviceEnumerator::refresh()
{
    QStringList devices = scan();
    if (devices == m_devices)
        return;
    m_devices = std::move(devices);
    emit hasChanged(m_devices);
}

QStringList SerialDeviceEnumerator::scan()
{
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports)
        names.append(port.portName());
    // Sorted so that the same ports reported in another order compare equal in refresh() and raise
    // no signal. The extra paths come after this and keep their given order.
    names.sort();
    names.removeDuplicates();

    const QString extra = qEnvironmentVariable("POLVANE_SERIAL_PORTS");
    for (const QString &path : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A virtual line is a port while its device exists.
        if (!names.contains(path) && QFileInfo::exists(path))
            names.append(path);
    }
    return names;
}

QString SerialDeviceEnumerator::devicePath(const QString &name)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    return QStringLiteral("/dev/") + name;
}
