// The device page's raw request, typed as hexadecimal bytes: what is taken is exactly
// what was typed, and a refusal points into the text.

#include "fuzzcheck.h"

#include "devicetests.h"
#include "modbus/hexbytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const devicetests::HexRequest request = devicetests::parseHexRequest(text);
    if (!request.isValid()) {
        FUZZ_CHECK(request.bytes.isEmpty());
        FUZZ_CHECK(!request.error.isEmpty());
        FUZZ_CHECK(request.errorPosition <= text.size());
        FUZZ_CHECK(request.errorLength >= 0 && request.errorPosition + request.errorLength <= text.size());
        return 0;
    }
    FUZZ_CHECK(request.bytes.size() >= 2 && request.bytes.size() <= devicetests::kMaxRawRequest);
    // The digits of the text, blanks dropped, are those of the bytes.
    QString digits;
    for (const QChar c : text) {
        if (!c.isSpace())
            digits.append(c.toLower());
    }
    FUZZ_CHECK(digits == QString::fromLatin1(request.bytes.toHex()));
    // As the traffic log shows it, the request reads back the same.
    const devicetests::HexRequest again = devicetests::parseHexRequest(hexBytes(request.bytes));
    FUZZ_CHECK(again.isValid() && again.bytes == request.bytes);
    return 0;
}
