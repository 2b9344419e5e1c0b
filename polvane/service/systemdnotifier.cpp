/*
 * Builds state strings and hands them to sd_notify() through send(), which returns early unless
 * NOTIFY_SOCKET was set at construction. The watchdog timer exists only when systemd asks for
 * pings; ready() starts it and stopping() ends it.
 */
#include "systemdnotifier.h"

#include "frame/debuglog.h"

#include <QtCore/QTimer>

#include <systemd/sd-daemon.h>

#include <climits>
#include <cstring>

namespace {

QByteArray statusLine(const QString &text)
{
    // One line: a line break would start another assignment.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + line.toUtf8();
}

} // namespace

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent)
{
    m_active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    uint64_t usec = 0;
    // Also checks WATCHDOG_PID, when set, against our process.
    if (m_active && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Microseconds to half as many milliseconds: 30000000 gives 15000. The lower bound keeps
        // anything under 2000 from becoming a zero interval, the upper one keeps the cast in
        // range.
        const uint64_t halfMs = usec / 2000;
        m_watchdogIntervalMs = static_cast<int>(qBound<uint64_t>(1, halfMs, INT_MAX));
        m_watchdog = new QTimer(this);
        m_watchdog->setInterval(m_watchdogIntervalMs);
        m_watchdog->setTimerType(Qt::PreciseTimer);
        connect(m_watchdog, &QTimer::timeout, this, &SystemdNotifier::ping);
    }
}

SystemdNotifier::~SystemdNotifier() = default;

void SystemdNotifier::ready(const QString &statusText)
{
    QByteArray state = "READY=1";
    if (!statusText.isEmpty())
        state += '\n' + statusLine(statusText);
    send(state);
    // A ready() that ends a reload finds the timer running and leaves its rhythm alone. Otherwise
    // the first ping goes out now, not one interval later.
    if (m_watchdog && !m_watchdog->isActive()) {
        ping();
        m_watchdog->start();
    }
}

void SystemdNotifier::reloading()
{
    send("RELOADING=1");
}

void SystemdNotifier::stopping()
{
    if (m_watchdog)
        m_watchdog->stop();
    send("STOPPING=1");
}

void SystemdNotifier::status(const QString &text)
{
    send(statusLine(text));
}

void SystemdNotifier::send(const QByteArray &state)
{
    if (!m_active)
        return;
    const int rc = sd_notify(0, state.constData());
    // The result is a negated errno. The log names only the text before the first "=", such as
    // READY.
    if (rc < 0)
        PV_WARN(QStringLiteral("sd_notify(%1): %2")
                    .arg(QString::fromUtf8(state.left(state.indexOf('='))),
                         QString::fromLocal8Bit(std::strerror(-rc))));
}

void SystemdNotifier::ping()
{
    send("WATCHDOG=1");
}
