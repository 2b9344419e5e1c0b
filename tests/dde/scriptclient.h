#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

// A DDE client program (dde_client.py) in a child process, asked one call at a time.
// The answer is awaited with the caller's event loop running, so a server living in
// the caller's thread is served meanwhile.
class DdeClient
{
public:
    DdeClient() = default;
    ~DdeClient();
    Q_DISABLE_COPY_MOVE(DdeClient)

    bool start(const QProcessEnvironment &env, const QString &busName);
    // The answer line: {"ok": ..., "result"|"error": ...}; {"ok": false, "error":
    // "timeout"} when none comes within 20 s.
    QJsonObject call(const QJsonArray &request);
    // Closes the client's input: the program ends and leaves the bus.
    bool finish();

private:
    QProcess m_process;
};
