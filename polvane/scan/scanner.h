#pragma once

#include "foundeddevice.h"
#include "scanparameters.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

typedef struct _modbus modbus_t;

// Where a search stands, sent before each address is asked.
struct ScanProgress
{
    int step = 0;       // addresses done over all lines
    int totalSteps = 0;
    SerialPortSettings settings;
    int address = 0;
    int founds = 0;
    int timeoutMs = 0;       // the response time-out on this line
    qint64 remainingMs = 0;  // the longest the rest of the search can take
};

Q_DECLARE_METATYPE(ScanProgress)

// Searches serial lines for Modbus RTU slaves: for every port, speed and character
// format of its parameters it opens the line on a connection of its own and asks each
// slave address in turn with Report Slave ID and/or a read of one holding register.
//
// start() runs the whole search in the calling thread (a thread of its own, so that
// the window stays alive) and returns when it is finished or cancelled. cancel() and
// answerOpenError() may be called from any thread; cancel() is looked at before each
// address and between the two functions, so a search ends within one response
// time-out. The signals are emitted in the searching thread.
//
// The caller frees the lines first: configured ports of the same serial line must be
// closed before the search starts.
class Scanner : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Scanner)

public:
    explicit Scanner(QObject *parent = nullptr);
    ~Scanner() override;

    void setParameters(const ScanParameters &parameters);
    const ScanParameters &parameters() const { return m_parameters; }
    // The finds of the last search; read it after start() returned.
    FoundedDevices foundDevices() const { return m_found; }
    bool isCancelled() const { return m_cancelled.load(); }

    // The device a port name opens: the rule for COM ports above 9 ("\\.\COM10"), else
    // the serial enumerator's (a name without a slash is a device in /dev).
    static QString deviceName(const QString &port);

public slots:
    void start();
    void cancel();
    // The answer to openFailed: true goes on with the next format of the speed, false
    // skips the remaining formats of that speed.
    void answerOpenError(bool goOn);

signals:
    void deviceFounded(const SerialPortSettings &settings, const FoundedDevice &device);
    void progress(const ScanProgress &progress);
    // A line could not be opened: the port as listed and the system's reason. The
    // search waits for answerOpenError() (or cancel()); without a receiver it goes on.
    void openFailed(const QString &port, const QString &reason);

private:
    // Returns false when the remaining formats of this speed are to be skipped.
    bool scanLine(const SerialPortSettings &settings, int lineIndex);
    bool openLine(const SerialPortSettings &settings);
    void closeLine();
    bool askOpenError(const QString &port, const QString &reason);
    // True when the address answered the function.
    bool tryFunction17(const SerialPortSettings &settings, int address);
    bool tryFunction3(const SerialPortSettings &settings, int address);
    void found(const FoundedDevice &device);
    void reportProgress(const SerialPortSettings &settings, int address, int lineIndex);
    qint64 remainingMs(int lineIndex, int addressesLeft) const;

    ScanParameters m_parameters;
    FoundedDevices m_found;
    modbus_t *m_connection = nullptr;
    QList<int> m_lineCostMs; // per line in search order: the longest its addresses take
    int m_step = 0;
    int m_founds = 0;
    int m_lineTimeoutMs = 0;
    std::atomic<bool> m_cancelled{false};

    std::mutex m_answerLock;
    std::condition_variable m_answered;
    int m_answer = -1; // -1: none yet; 0: skip the speed; 1: go on
};
