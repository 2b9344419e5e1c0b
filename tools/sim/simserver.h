#pragma once

#include <QElapsedTimer>
// The simulator's transport: a loopback TCP listener (any number of clients) or a serial
// device, on libmodbus's server side, until SIGTERM/SIGINT or the maximum run time.

#include "simfaults.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

typedef struct _modbus modbus_t;
class SimDevice;

struct SimOptions
{
    bool tcp = true;
    int port = 502;
    QString device;
    int baud = 19200;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    int slave = 1;
    double maxSeconds = 0; // 0: no limit
    bool verbose = false;
    std::vector<FaultRule> faults;
    quint64 seed = 1;
    // A serial line's timing: replies are sent character by character at the line's speed
    // after a turnaround; the silence before each request is checked. lineBits: the bits of
    // a character to count (a pseudo terminal carries 8N1 whatever the format simulated).
    bool lineTiming = false;
    bool strictSilence = false;
    int lineBits = 10;
    int turnaroundMs = 3;
};

class SimServer
{
public:
    SimServer(SimDevice &device, const SimOptions &options);
    ~SimServer();
    Q_DISABLE_COPY_MOVE(SimServer)

    // Further slaves on the same serial line, each with a device of its own.
    void addUnit(int address, SimDevice *device) { m_units[address] = device; }

    // Serves until asked to stop; returns the process exit code.
    int run();

private:
    bool open();
    bool pollOnce(int64_t deadlineMs);
    void acceptClient();
    // Receives one request on fd and answers it; false when the connection is to be closed.
    bool serve(int fd);
    // Reads one request frame from a serial line with several slaves: its length, 0 for
    // nothing to answer (a damaged frame), -1 when the line failed.
    int receiveRtu(int fd, uint8_t *frame);
    QByteArray frameReply(const uint8_t *request, const QByteArray &pdu, const FaultRule *fault) const;
    bool waitOrStop(int ms);
    // Waits ms, noting when a request starts to arrive on the serial line meanwhile.
    bool waitWatchingLine(int ms, int fd);
    // Checks the silence gapNs before a request; false when a strict device ignores it.
    bool keptSilence(int64_t gapNs);
    // Writes the reply one character after the other at the line's speed, the first
    // leaving at startNs.
    bool writePaced(int fd, const QByteArray &frame, int64_t startNs);
    void closeClient(int fd);

    SimDevice &m_device;
    std::map<int, SimDevice *> m_units;
    QElapsedTimer m_clock;
    SimOptions m_options;
    modbus_t *m_ctx = nullptr;
    int m_listenFd = -1;
    std::vector<int> m_clients;
    int m_requests = 0;
    bool m_stop = false;
    std::mt19937 m_random;
    int64_t m_charNs = 0;
    int64_t m_silenceNs = 0;
    int64_t m_lineEndNs = 0;    // the end of the last frame on the line
    int64_t m_requestEndNs = 0; // the end of the request being answered
    int64_t m_pendingGapNs = -1; // a request that came during a delay: its silence before it
    int m_violations = 0;
};
