#pragma once
// The live tests of the port and device pages, without widgets: each runs one
// exchange (or one port check) and returns what the page shows. They block for up
// to a time-out per request, so the pages run them through a BackgroundTask, in a
// thread of their own, while the engine is stopped (the pages are disabled while it
// runs, so the port's connection is used by that thread alone).

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaType>
#include <QString>

class Device;
class Port;

namespace devicetests {

// What a test left on its item, taken in the thread that ran it.
struct Outcome
{
    bool ok = false;       // the exchange succeeded (report id: error number 0)
    bool failed = false;   // the item's highlight says failed
    QString stateText;     // the item's state text
    int responseTime = 0;  // ms, the device's last processing time
    QByteArray data;       // report id: the reply buffer; raw request: the reply
};

// Report Slave ID (function 17).
Outcome reportId(Device *device);
// One holding register (function 3) read as int16, labelled with the device's path.
Outcome readRegister(Device *device, int address);
// Every tag of the device read once.
Outcome readAllTags(Device *device);
// Slave address, function and data as given; the library adds the check bytes.
Outcome sendRawRequest(Device *device, const QByteArray &request);
// A serial port: closed, opened, closed again. A TCP port: opened and closed again
// (the caller checks that it was not open).
Outcome checkPort(Port *port, bool closeFirst);

// The result line of a device test: red with the state text after a failure, green
// with the processing time otherwise; suffix follows the first part.
QString resultText(const Outcome &outcome, const QString &suffix);

// A Report Slave ID reply as text: 8-bit Latin-1 up to the first zero byte, so that
// the slave id and run indicator bytes are its first two characters.
QString reportIdText(const QByteArray &reply);
// The device's identification word in that text: after the slave id and run
// indicator, up to the first blank. False when nothing follows those two.
bool identificationWord(const QString &text, QString *word);
// Whether the selected template fits the identification word: its name contains the
// word, or it is the custom template.
bool templateFits(const QString &templateText, const QString &word);

// A raw request typed as hexadecimal bytes separated by blanks.
struct HexRequest
{
    QByteArray bytes;
    // -1 when the text is good; else the index of the first wrong character (0 when the
    // text as a whole is wrong), and the reason.
    int errorPosition = -1;
    int errorLength = 0;
    QString error;
    bool isValid() const { return errorPosition < 0; }
};

// Every byte is two hexadecimal digits, read in pairs from the start; blanks may stand
// anywhere and are dropped ("0 1 0 3" and "0103" are the same two bytes). A character
// that is not a digit or a blank, or an odd number of digits in all, is refused rather
// than skipped or padded, so that what is sent is what was typed. A request needs at
// least the slave address and the function code, and fits one Modbus frame.
HexRequest parseHexRequest(const QString &text);

// The longest request: slave address and the largest PDU.
constexpr int kMaxRawRequest = 254;

} // namespace devicetests

Q_DECLARE_METATYPE(devicetests::Outcome)
