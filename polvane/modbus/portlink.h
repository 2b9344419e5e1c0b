#pragma once

#include "config/port.h"

#include <atomic>

struct _modbus;
typedef struct _modbus modbus_t;

// A port's Modbus link: the libmodbus context of the port, opened from the port's current
// attributes, closed, flushed, and given the port's time-outs. The port owns its link
// (made on first use by of()); devices and tags reach the wire through it
// (deviceexchange.h, tagexchange.h).
//
// Threads: the context is used by one thread at a time (the port's worker while polling,
// else the thread that runs a live test); isOpen(), connection() and the time-out
// hand-over are safe from any thread.
class PortLink final : public Port::Link
{
public:
    // The port's link, made and installed on first use. Any thread.
    static PortLink &of(Port *port);

    explicit PortLink(Port *port);
    ~PortLink() override;
    Q_DISABLE_COPY_MOVE(PortLink)

    Port *port() const { return m_port; }

    // The open Modbus connection, or nullptr while the link is closed.
    modbus_t *connection() const { return m_connection.load(std::memory_order_acquire); }

    // Opens the link from the port's current attributes; false with the reason in the
    // port's state text. Opening an open link fails and keeps the connection.
    bool open();
    void close();
    void flush();
    // Opens the link unless it is open and usable; a connection that failed at the
    // link level is closed first, so that a slave that restarted is reached again.
    bool ensureOpen();
    // Called after every exchange with its error number: a link-level failure marks
    // the connection for reopening.
    void noteExchangeError(int errnum);

    bool isOpen() const override { return connection() != nullptr; }
    void timeoutsChanged() override;
    void serialNameChanged() override;

private:
    modbus_t *newContext();
    // The state text of a failed connect with the library's error number.
    QString connectErrorText(int code) const;
    // Called by the Modbus layer in the thread doing the exchange.
    static void lateReplyHook(modbus_t *ctx, void *link, int slave, int latenessMs);

    Port *const m_port;
    std::atomic<modbus_t *> m_connection{nullptr};
    // Set by the thread using the connection, read by whoever opens the link next.
    std::atomic<bool> m_linkLost{false};
};
