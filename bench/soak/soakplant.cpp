/*
 * Keeps the account of the soak run's writes, with one mutex shared by the ledger's functions
 * here. A writer calls begin(), writes, and reports through finish(), which records what the
 * register should now hold. Around a slave restart, pause() drains the port, restarted() resets
 * the expectations and resume() lets writers in again. Readers compare against expected() and
 * report through verified().
 */
#include "soakplant.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>

namespace soak {

void Tally::noteWrong(const char *via, const PortInfo &port, int tag, const QString &seen, int expected)
{
    ++wrongGood;
    std::fprintf(stderr, "%s wrong good value via %s: %s f%d is %s, the slave holds %d\n",
                 qPrintable(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)), via, qPrintable(port.name),
                 tag, qPrintable(seen), expected);
}

Ledger::Ledger(int ports)
    : m_slots(ports)
{
}

bool Ledger::begin(int port)
{
    // The paused test and the count share one lock, so pause() cannot see zero in flight while a
    // writer is slipping in.
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot &slot = m_slots[port];
    if (slot.paused)
        return false;
    ++slot.inFlight;
    return true;
}

// reg is the index 0..2 into known, not the holding register's number 10..12.
void Ledger::finish(int port, int reg, int value, Outcome outcome)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot &slot = m_slots[port];
        switch (outcome) {
        case Confirmed:
            ++m_confirmed;
            slot.known[reg] = value;
            break;
        case Refused:
            ++m_refused;
            slot.known[reg] = -1;
            break;
        case Unanswered:
            ++m_unanswered;
            slot.known[reg] = -1;
            break;
        }
        --slot.inFlight;
    }
    // All are woken because pauses of different ports wait on the same condition.
    m_idle.notify_all();
}

bool Ledger::pause(int port, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Set before waiting: the wait gives up the mutex, and from then on the port's inFlight can
    // only fall. A timeout returns false and leaves the port paused until resume().
    m_slots[port].paused = true;
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_slots[port].inFlight == 0; });
}

void Ledger::resume(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[port].paused = false;
}

void Ledger::restarted(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int &known : m_slots[port].known)
        known = 0;
}

int Ledger::expected(int port, int reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[port].known[reg];
}

void Ledger::verified(bool asExpected)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_verified;
    if (!asExpected)
        ++m_lost;
}

} // namespace soak
