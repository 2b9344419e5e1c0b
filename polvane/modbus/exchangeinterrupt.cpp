/*
 * An eventfd carries the stop from one thread to another: watch() registers it with modbusext for
 * the calling thread, trigger() makes it readable, and cutShort() asks modbusext whether an
 * exchange was ended by it.
 */
#include "exchangeinterrupt.h"

#include "modbusext/modbusext.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

ExchangeInterrupt::ExchangeInterrupt()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ExchangeInterrupt::~ExchangeInterrupt()
{
    // The descriptor is negative when eventfd() failed; trigger() then does nothing.
    if (m_fd >= 0)
        ::close(m_fd);
}

void ExchangeInterrupt::watch() const
{
    modbusext::setInterruptFd(m_fd);
}

void ExchangeInterrupt::unwatch()
{
    modbusext::setInterruptFd(-1);
}

void ExchangeInterrupt::trigger()
{
    // The counter only grows, and nothing reads it: the descriptor stays readable.
    const uint64_t one = 1;
    if (m_fd >= 0)
        (void)!::write(m_fd, &one, sizeof one);
}

bool ExchangeInterrupt::cutShort()
{
    return modbusext::interrupted();
}
