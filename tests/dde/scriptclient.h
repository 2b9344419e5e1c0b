#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

// A client program in a child process (tests/dde/dde_client.py,
// tests/clients/opc_session.py), asked one call at a time by a JSON line. Answers are
// awaited with the caller's event loop running, so a server living in the caller's
// thread is served meanwhile.
class ScriptClient
{
public:
    ScriptClient() = default;
    ~ScriptClient();
    Q_DISABLE_COPY_MOVE(ScriptClient)

    static QString ddeClient();
    static QString opcSession();

    bool start(const QProcessEnvironment &env, const QString &script, const QString &busName);
    // The answer line: {"ok": ..., "result"|"error": ...}; {"ok": false, "error":
    // "timeout"} when none comes within 20 s.
    QJsonObject call(const QJsonArray &request);
    // The next line the program writes on its own.
    QJsonObject readLine();
    // Closes the client's input: the program ends and leaves the bus.
    bool finish();

private:
    QProcess m_process;
};
