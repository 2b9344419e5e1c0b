/*
 * Runs a Python script as a child process and exchanges lines of JSON with it over its standard
 * input and output. A request goes out as one line and the next line read is taken as its answer,
 * so calls must follow one another. The waits process events, each with a 20 s limit.
 */
#include "scriptclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonDocument>

ScriptClient::~ScriptClient()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ScriptClient::ddeClient()
{
    return QStringLiteral(POLVANE_SOURCE_DIR "/tests/dde/dde_client.py");
}

QString ScriptClient::opcSession()
{
    return QStringLiteral(POLVANE_SOURCE_DIR "/tests/clients/opc_session.py");
}

bool ScriptClient::start(const QProcessEnvironment &env, const QString &script, const QString &busName)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), {script, busName});
    return m_process.waitForStarted(10000);
}

QJsonObject ScriptClient::call(const QJsonArray &request)
{
    // Compact JSON contains no line breaks, so the added newline marks the end of the request.
    m_process.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    return readLine();
}

QJsonObject ScriptClient::readLine()
{
    const QDeadlineTimer deadline(20000);
    // A child that exits ends the wait early. The check after the loop still takes a line that
    // arrived before the exit.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!m_process.canReadLine())
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("timeout")}};
    return QJsonDocument::fromJson(m_process.readLine()).object();
}

bool ScriptClient::finish()
{
    m_process.closeWriteChannel();
    const QDeadlineTimer deadline(20000);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Success needs both the end of the process in time and exit code 0.
    return m_process.state() == QProcess::NotRunning && m_process.exitCode() == 0;
}
