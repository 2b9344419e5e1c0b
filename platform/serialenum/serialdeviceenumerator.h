#pragma once
// The serial ports of the machine, by name: those Qt's serial port information lists
// (ttyS0, ttyUSB0, ...), sorted, then the device paths named in the environment variable
// POLVANE_SERIAL_PORTS (colon separated, e.g. pty links made by socat) in their order,
// each while it exists.
// The list is checked once a second; hasChanged is emitted when it differs.

#include <QObject>
#include <QStringList>

class QTimer;

class SerialDeviceEnumerator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SerialDeviceEnumerator)

public:
    // The one instance, created on first use in the thread that first asks for it (the
    // user-interface thread); its checks run in that thread's event loop.
    static SerialDeviceEnumerator *instance();

    QStringList devicesAvailable() const { return m_devices; }

    // Compares the machine's list with the last one now; emits hasChanged when it differs.
    void refresh();

    // The list as the machine has it now.
    static QStringList scan();
    // The device a port name opens: a name without a slash is a device in /dev, a path
    // is used as it is.
    static QString devicePath(const QString &name);

signals:
    void hasChanged(const QStringList &devices);

private:
    SerialDeviceEnumerator();

    QStringList m_devices;
    QTimer *m_timer = nullptr;
};
