#pragma once

// Ends a thread's Modbus exchanges from another thread: a port's worker that is told to
// stop leaves the exchange it is in at once, rather than after the reply, the time-out or
// the guard against late replies (which can take seconds on a serial line). The cut
// exchange changes nothing of its tag, device or port: it ends as if it had never run,
// and the line is left as after a time-out, so the reply it still owes is never taken for
// the reply to the next request.
class ExchangeInterrupt
{
public:
    ExchangeInterrupt();
    ~ExchangeInterrupt();
    ExchangeInterrupt(const ExchangeInterrupt &) = delete;
    ExchangeInterrupt &operator=(const ExchangeInterrupt &) = delete;

    // Makes the calling thread's exchanges end when this interrupt is triggered; until
    // unwatch() or another watch in this thread. The interrupt must outlive the watch.
    void watch() const;
    static void unwatch();
    // Any thread; for good: once triggered, every exchange of a watching thread ends.
    void trigger();
    // Whether an exchange of the calling thread was cut short by its interrupt.
    static bool cutShort();

private:
    int m_fd = -1;
};
