#pragma once
// A virtual multi-drop serial line (serialbus.py) with slaves on it: pymodbus and
// polvane-sim, each on a line of its own that hears the master only at the speed and
// stop bits it listens at. Everything ends with the object.

#include "peerprocess.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class ScanBus
{
public:
    // The bus with one line per slave, "name=address".
    bool start(const QStringList &slaves)
    {
        if (!m_dir.isValid())
            return false;
        QStringList args{QStringLiteral(POLVANE_SOURCE_DIR "/tests/scan/serialbus.py"), QStringLiteral("--dir"),
                         m_dir.path(), QStringLiteral("--max-seconds"), QStringLiteral("300")};
        for (const QString &slave : slaves)
            args << QStringLiteral("--slave") << slave;
        return m_bus.start(PeerProcess::python(), args, QStringLiteral("ready"));
    }

    // polvane-sim at address on the named line (19200 baud, 8N1 unless args say otherwise).
    bool startSim(const QString &line, int address, const QStringList &args = {})
    {
        QStringList all{QStringLiteral("--rtu"), path(line), QStringLiteral("--slave"), QString::number(address),
                        QStringLiteral("--max-seconds"), QStringLiteral("300")};
        return startPeer(PeerProcess::simulator(), all + args);
    }

    // pymodbus at unit on the named line (19200 baud, 8N1).
    bool startPymodbus(const QString &line, int unit, const QStringList &args = {})
    {
        QStringList all{PeerProcess::pymodbusSlave(), QStringLiteral("--rtu"), path(line), QStringLiteral("--unit"),
                        QString::number(unit), QStringLiteral("--max-seconds"), QStringLiteral("300")};
        return startPeer(PeerProcess::python(), all + args);
    }

    // The line the program searches.
    QString master() const { return path(QStringLiteral("master")); }
    QString path(const QString &line) const { return m_dir.filePath(line); }

private:
    bool startPeer(const QString &program, const QStringList &args)
    {
        m_slaves.push_back(std::make_unique<PeerProcess>());
        return m_slaves.back()->start(program, args, QStringLiteral("ready"));
    }

    QTemporaryDir m_dir;
    PeerProcess m_bus;
    std::vector<std::unique_ptr<PeerProcess>> m_slaves;
};
