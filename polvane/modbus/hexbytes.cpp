/*
 * Writes bytes as blank-separated pairs of hex digits. Both hexBytes() overloads end in
 * writeHexBytes(), which also serves callers that size and own the target text themselves.
 */
#include "hexbytes.h"

QChar *writeHexBytes(QChar *out, const uint8_t *data, int length)
{
    static const char digits[] = "0123456789abcdef";
    if (!data)
        return out;
    for (int i = 0; i < length; ++i) {
        if (i > 0)
            *out++ = QLatin1Char(' ');
        *out++ = QLatin1Char(digits[data[i] >> 4]);
        *out++ = QLatin1Char(digits[data[i] & 0x0F]);
    }
    return out;
}

QString hexBytes(const uint8_t *data, int length)
{
    if (!data || length <= 0)
        return QString();
    // Two digits per byte and one blank between bytes: 3 bytes take 8 characters.
    QString text(3 * length - 1, Qt::Uninitialized);
    writeHexBytes(text.data(), data, length);
    return text;
}

QString hexBytes(const QByteArray &bytes)
{
    return hexBytes(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<int>(bytes.size()));
}
