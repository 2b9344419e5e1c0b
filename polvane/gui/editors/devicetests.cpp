/*
 * Carries out single exchanges with a device or a port and condenses each into an Outcome, which
 * resultText turns into the line shown to the user. The device tests call DeviceExchange first and
 * read the state from the device afterwards, because the exchange updates it. The remaining
 * functions work on text alone: they interpret an identification reply and turn typed digits into
 * request bytes.
 */
#include "devicetests.h"

#include "config/device.h"
#include "config/port.h"
#include "config/tag.h"
#include "modbus/deviceexchange.h"
#include "modbus/portlink.h"

namespace devicetests {

namespace {

// ok is the caller's verdict on this exchange, while failed follows the item's highlight, so the
// two are set independently.
Outcome outcomeOf(const ServerItem *item, bool ok)
{
    const ServerItem::StateInfo info = item->stateInfo();
    Outcome outcome;
    outcome.ok = ok;
    outcome.failed = info.highlight == ServerItem::HighlightFailed;
    outcome.stateText = info.stateText;
    return outcome;
}

Outcome deviceOutcome(const Device *device, bool ok)
{
    Outcome outcome = outcomeOf(device, ok);
    outcome.responseTime = device->responseTime();
    return outcome;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

Outcome reportId(Device *device)
{
    int error = 0;
    const QByteArray reply = DeviceExchange::reportId(device, error);
    Outcome outcome = deviceOutcome(device, error == 0);
    outcome.data = reply;
    return outcome;
}

Outcome readRegister(Device *device, int address)
{
    QByteArray raw;
    int error = 0;
    const int state =
        DeviceExchange::read(device, device->path().toLocal8Bit(), address, 3, Tag::DeviceInt16, raw, error);
    Outcome outcome = deviceOutcome(device, state == ServerItem::StateOk);
    outcome.data = raw;
    return outcome;
}

Outcome readAllTags(Device *device)
{
    DeviceExchange::readAllTags(device);
    // There is no single reply to judge here, so success is taken from the highlight after the
    // run.
    return deviceOutcome(device, device->highlight() != ServerItem::HighlightFailed);
}

Outcome sendRawRequest(Device *device, const QByteArray &request)
{
    const QByteArray reply = DeviceExchange::sendRawRequest(device, request);
    // Success means only that some bytes came back; their content is not judged.
    Outcome outcome = deviceOutcome(device, !reply.isEmpty());
    outcome.data = reply;
    return outcome;
}

Outcome checkPort(Port *port, bool closeFirst)
{
    PortLink &link = PortLink::of(port);
    if (closeFirst)
        link.close();
    const bool ok = link.open();
    // The link is closed again after a successful check, even if it was open before.
    if (ok)
        link.close();
    Outcome outcome;
    outcome.ok = ok;
    outcome.failed = !ok;
    outcome.stateText = port->stateText();
    return outcome;
}

// The suffix is inserted as it is, so the caller has to escape foreign text in it. The state text
// is escaped here, and passing both to one arg() call keeps a "%2" inside it from being taken for
// a placeholder.
QString resultText(const Outcome &outcome, const QString &suffix)
{
    if (outcome.failed)
        return QCoreApplication::translate("DeviceTests", "<p style=\"color: red;\">Failure (%1)%2</p>")
            .arg(outcome.stateText.toHtmlEscaped(), suffix);
    return QCoreApplication::translate("DeviceTests", "<p style=\"color: green;\">Success (processing time: %1ms)%2</p>")
        .arg(outcome.responseTime)
        .arg(suffix);
}

// The text ends before the first zero byte; without one the whole reply is used.
QString reportIdText(const QByteArray &reply)
{
    const qsizetype end = reply.indexOf('\0');
    return QString::fromLatin1(end < 0 ? reply : reply.left(end));
}

// Skips two characters and takes the rest up to the first blank. A text of two characters or fewer
// returns false and leaves word untouched.
bool identificationWord(const QString &text, QString *word)
{
    const QString rest = text.mid(2);
    if (rest.isEmpty())
        return false;
    *word = rest.section(QLatin1Char(' '), 0, 0);
    return true;
}

// A template name containing "custom" fits any word, as does an empty word any template.
bool templateFits(const QString &templateText, const QString &word)
{
    return templateText.contains(word) || templateText.contains(QLatin1String("custom"));
}

// Accepts "0 103" as the bytes 01 03, since blanks do not separate bytes.
HexRequest parseHexRequest(const QString &text)
{
    HexRequest request;
    auto refuse = [&request](int position, int length, const QString &error) {
        // A refused request must not carry bytes along with its error.
        request.bytes.clear();
        request.errorPosition = position;
        request.errorLength = length;
        request.error = error;
        return request;
    };

    // Blanks only make the text readable: the digits are taken in pairs across them.
    QString digits;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace())
            continue;
        if (!isHexDigit(c)) {
            // In "01 0G" the index is 4, used for the selection, while the message counts from one
            // and says 5.
            return refuse(i, 1,
                          QCoreApplication::translate("DeviceTests", "'%1' at position %2 is not a hexadecimal digit").arg(c).arg(i + 1));
        }
        digits.append(c);
    }
    // A digit left without its pair would have to be guessed into a byte.
    if (digits.size() % 2 != 0)
        return refuse(0, int(text.size()),
                      QCoreApplication::translate("DeviceTests", "The request has %1 hexadecimal digits: every byte needs two")
                          .arg(digits.size()));

    request.bytes = QByteArray::fromHex(digits.toLatin1());
    if (request.bytes.size() < 2)
        return refuse(0, int(text.size()),
                      QCoreApplication::translate("DeviceTests", "A request needs at least the slave address and the function code"));
    if (request.bytes.size() > kMaxRawRequest)
        return refuse(0, int(text.size()),
                      QCoreApplication::translate("DeviceTests", "A request holds at most %1 bytes, this one has %2")
                          .arg(kMaxRawRequest)
                          .arg(request.bytes.size()));
    return request;
}

} // namespace devicetests
