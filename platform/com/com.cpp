/*
 * Compares GUIDs, converts them to and from text, and derives bus names from ProgIDs. What
 * guidToString() writes, guidFromString() reads back to an equal GUID. Parsing reports failure by
 * its result and leaves the output untouched, while a ProgID without a bus name gives an empty
 * string.
 */
#include "com/com.h"

#include <QtCore/QRegularExpression>

#include <cstring>

bool operator==(const GUID &a, const GUID &b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3
        && std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

bool IsEqualGUID(const GUID &a, const GUID &b)
{
    return a == b;
}

QString guidToString(const GUID &guid)
{
    QString text = QStringLiteral("{%1-%2-%3-")
                       .arg(guid.Data1, 8, 16, QLatin1Char('0'))
                       .arg(guid.Data2, 4, 16, QLatin1Char('0'))
                       .arg(guid.Data3, 4, 16, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        // Splits the eight bytes into the last two groups, of 4 and 12 digits.
        if (i == 2)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(guid.Data4[i], 2, 16, QLatin1Char('0'));
    }
    text += QLatin1Char('}');
    return text.toUpper();
}

bool guidFromString(const QString &text, GUID *guid)
{
    if (!guid)
        return false;
    static const QRegularExpression form(QStringLiteral(
        "^\\{?([0-9a-fA-F]{8})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{12})\\}?$"));
    const QRegularExpressionMatch m = form.match(text);
    // The pattern lets either brace be missing on its own; the second test refuses a lone one.
    if (!m.hasMatch() || text.startsWith(QLatin1Char('{')) != text.endsWith(QLatin1Char('}')))
        return false;
    GUID g;
    // The pattern has fixed the digits and their number, so these conversions can neither fail nor
    // overflow.
    g.Data1 = m.captured(1).toUInt(nullptr, 16);
    g.Data2 = std::uint16_t(m.captured(2).toUInt(nullptr, 16));
    g.Data3 = std::uint16_t(m.captured(3).toUInt(nullptr, 16));
    // Sixteen digits, two per byte: "C000" and "000000000046" give C0, 00 and so on to 46.
    const QString tail = m.captured(4) + m.captured(5);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = std::uint8_t(QStringView(tail).mid(i * 2, 2).toUInt(nullptr, 16));
    *guid = g;
    return true;
}

QString comBusNameForProgId(const QString &progId)
{
    // Empty elements are kept, so "A..B" has three and becomes "A._.B".
    const QStringList elements = progId.split(QLatin1Char('.'));
    if (elements.size() < 2)
        return {};
    QStringList out;
    for (const QString &element : elements) {
        QString e;
        for (const QChar c : element) {
            const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
            e += plain ? c : QLatin1Char('_');
        }
        // Looks at the element after replacement: "9-x" is "9_x" by now and becomes "_9_x".
        if (e.isEmpty() || e.front().isDigit())
            e.prepend(QLatin1Char('_'));
        out += e;
    }
    QString name = out.join(QLatin1Char('.'));
    // The limit applies to the finished name, added underscores included.
    return name.size() > 255 ? QString() : name;
}
