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
//   dyn ir 0 float32 sine center=230 amplitude=2.5 period=17
//                            a value that moves (see Dynamic below)
//   # a comment

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// A value of the device that moves with time, so that a demo shows live numbers:
//
//   dyn <table> <address> <type>[/swapped] <pattern> key=value...
//
// table hr, ir, coil or di; type uint16, int16, uint32, int32, float32, float64 or bool
// (the wider types take two or four registers, high word first, "/swapped" for low word
// first);
// the pattern and its keys (period in seconds, default 10):
//   sine    center, amplitude, period          center + amplitude * sin(2 pi t / period)
//   ramp    min, max, period                   min to max in one period, then again
//   walk    start, step, min, max, period      a random step of at most `step` every period
//   counter start, step, period                start + step for every period passed
//   step    values (a|b|c), period             each value for one period, in turn
// Given the same seed, the values at a given time are always the same.
struct Dynamic
{
    enum Table { Holding, Input, Coil, DiscreteInput };
    enum Type { UInt16, Int16, UInt32, Int32, Float32, Float64, Bool };
    enum Pattern { Sine, Ramp, Walk, Counter, Step };

    Table table = Holding;
    int address = 0;
    Type type = UInt16;
    bool swapped = false;
    Pattern pattern = Sine;
    double center = 0, amplitude = 1, min = 0, max = 100, start = 0, step = 1, period = 10;
    std::vector<double> values;

    // The random walk's state: the value after `walkSteps` periods.
    double walkValue = 0;
    int64_t walkSteps = -1;
    uint64_t rng = 0;

    double valueAt(double seconds);
};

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

    // Whether a profile's moving values ("dynamics") are taken; off unless set, so that a
    // profile serves its documented values. Set before loading profiles.
    void setLive(bool on) { m_live = on; }
    // Seed of the random patterns (1 unless set); restarts them.
    void setSeed(uint64_t seed);
    // Brings every moving value to its value at this many seconds after the start; time
    // only moves forward.
    void advance(double seconds);
    const std::vector<Dynamic> &dynamics() const { return m_dynamics; }
    uint16_t holdingRegister(int address) const { return m_holding[static_cast<size_t>(address)]; }
    uint16_t inputRegister(int address) const { return m_input[static_cast<size_t>(address)]; }
    bool coil(int address) const { return m_coils[static_cast<size_t>(address)] != 0; }

    // Executes a request PDU (function code first) and returns the reply PDU: the normal
    // reply or an exception reply.
    QByteArray execute(const QByteArray &pdu);

private:
    QByteArray readBits(const std::vector<uint8_t> &table, const QByteArray &pdu);
    QByteArray readRegisters(const std::vector<uint16_t> &table, const QByteArray &pdu);
    QByteArray writeSingle(const QByteArray &pdu);
    QByteArray writeMultiple(const QByteArray &pdu);
    QByteArray reportSlaveId() const;
    bool applyDynamicLine(const QString &rest, QString *error);
    void store(const Dynamic &dynamic, double value);

    std::vector<uint8_t> m_coils;
    std::vector<uint8_t> m_discreteInputs;
    std::vector<uint16_t> m_holding;
    std::vector<uint16_t> m_input;
    QByteArray m_slaveId;
    QByteArray m_idText;
    bool m_running = true;
    std::vector<Dynamic> m_dynamics;
    uint64_t m_seed = 1;
    bool m_live = false;
};
