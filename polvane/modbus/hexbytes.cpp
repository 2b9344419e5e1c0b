#include "hexbytes.h"

QString hexBytes(const uint8_t *data, int length)
{
    static const char digits[] = "0123456789abcdef";
    if (!data || length <= 0)
        return QString();
    QString text(3 * length - 1, QLatin1Char(' '));
    QChar *out = text.data();
    for (int i = 0; i < length; ++i) {
        out[3 * i] = QLatin1Char(digits[data[i] >> 4]);
        out[3 * i + 1] = QLatin1Char(digits[data[i] & 0x0F]);
    }
    return text;
}

QString hexBytes(const QByteArray &bytes)
{
    return hexBytes(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<int>(bytes.size()));
}
