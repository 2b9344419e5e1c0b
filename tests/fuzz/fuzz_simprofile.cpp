// The simulator's device descriptions: a profile (JSON) or a file of description lines,
// chosen by the first byte, with the moving values taken. Whatever loads, the device then
// serves requests over its whole tables and moves its values without breaking.

#include "fuzzcheck.h"

#include "simdevice.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// A read of count items from address with function, as a PDU.
QByteArray readRequest(int function, int address, int count)
{
    QByteArray pdu(5, '\0');
    pdu[0] = char(function);
    pdu[1] = char(address >> 8);
    pdu[2] = char(address);
    pdu[3] = char(count >> 8);
    pdu[4] = char(count);
    return pdu;
}

void serve(SimDevice &device)
{
    for (const Dynamic &d : device.dynamics()) {
        const int function = d.table == Dynamic::Coil ? 1 : d.table == Dynamic::DiscreteInput ? 2
                           : d.table == Dynamic::Holding ? 3 : 4;
        const QByteArray reply = device.execute(readRequest(function, d.address, 4));
        FUZZ_CHECK(!reply.isEmpty());
        FUZZ_CHECK(uint8_t(reply[0]) == function || uint8_t(reply[0]) == (function | 0x80));
    }
    const QByteArray id = device.execute(QByteArray(1, '\x11'));
    FUZZ_CHECK(id.size() >= 2 && id[0] == '\x11' && uint8_t(id[1]) == id.size() - 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    fuzzcheck::ensureApplication();
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const bool profile = data[0] & 1;
    const QString path = folder.filePath(profile ? QStringLiteral("device.json") : QStringLiteral("device.txt"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1)) == qint64(size - 1));
    }

    SimDevice device;
    device.setLive(true);
    QString error;
    const bool loaded = profile ? device.loadProfile(path, &error) : device.loadFile(path, &error);
    if (!loaded) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    for (const double seconds : {0.0, 0.4, 7.5, 61.0}) {
        device.advance(seconds);
        serve(device);
    }
    return 0;
}
