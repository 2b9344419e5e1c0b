#pragma once
// What the simulated slave is: its four tables and its identification. Described by lines
// of text, from the command line or a file, so that a file can describe a kind of device:
//
//   hr 10 = 0x1234 22136     holding registers from address 10
//   ir 0 = 1, 2, 3           input registers
//   coil 5 = 1 0 1           coils
//   di 0 = 1 1               discrete inputs
//   id-hex 0a0b              slave id bytes of Report Slave ID (function 17)
//   id-text Power meter      text after the run indicator in the same reply
//   run off                  run indicator (on by default)
//   # a comment

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class SimDevice
{
public:
    SimDevice();

    bool applyLine(const QString &line, QString *error);
    bool loadFile(const QString &path, QString *error);
    // A device profile (JSON, see resources/devices/README.md): a built-in name such
    // as "vpm-310" or the path of a profile file. Applied like lines, so later
    // --set lines can change it.
    bool loadProfile(const QString &nameOrPath, QString *error);
    // The names of the built-in profiles.
    static QStringList builtInProfiles();

    // Executes a request PDU (function code first) and returns the reply PDU: the normal
    // reply or an exception reply.
    QByteArray execute(const QByteArray &pdu);

private:
    QByteArray readBits(const std::vector<uint8_t> &table, const QByteArray &pdu);
    QByteArray readRegisters(const std::vector<uint16_t> &table, const QByteArray &pdu);
    QByteArray writeSingle(const QByteArray &pdu);
    QByteArray writeMultiple(const QByteArray &pdu);
    QByteArray reportSlaveId() const;

    std::vector<uint8_t> m_coils;
    std::vector<uint8_t> m_discreteInputs;
    std::vector<uint16_t> m_holding;
    std::vector<uint16_t> m_input;
    QByteArray m_slaveId;
    QByteArray m_idText;
    bool m_running = true;
};
