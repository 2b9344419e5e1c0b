#include "jsontext.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace jsontext {

namespace {

// ---- writing ---------------------------------------------------------------

// The text grows in a buffer of our own: a large configuration is millions of
// pieces of a few bytes, and QByteArray's general append costs more per piece
// than the copy itself.
class Output
{
public:
    explicit Output(QByteArray &text)
        : m_text(text)
    {
        m_text.resize(qMax<qsizetype>(m_text.capacity(), 4096));
        m_begin = m_text.data();
    }

    // Room for n more bytes, to be written at once.
    char *room(qsizetype n)
    {
        if (m_text.size() - m_used < n)
            grow(n);
        char *p = m_begin + m_used;
        m_used += n;
        return p;
    }
    void put(char c) { *room(1) = c; }
    void put(const char *s, qsizetype n) { std::memcpy(room(n), s, size_t(n)); }
    template <qsizetype N>
    void put(const char (&s)[N]) { put(s, N - 1); }
    // The text written so far as the result.
    void finish()
    {
        m_text.resize(m_used);
        // Growth by doubling may leave up to as much room again unused.
        if (m_text.capacity() - m_used > m_used / 4)
            m_text.squeeze();
    }

private:
    void grow(qsizetype n)
    {
        m_text.resize(qMax(2 * m_text.size(), m_used + n));
        m_begin = m_text.data();
    }

    QByteArray &m_text;
    char *m_begin = nullptr;
    qsizetype m_used = 0;
};

class Writer
{
public:
    explicit Writer(Output &out)
        : m_out(out)
    {
    }

    bool object(const QVariantMap &map, int indent)
    {
        m_out.put("{\n");
        if (!map.isEmpty()) {
            bool first = true;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!first)
                    m_out.put(",\n");
                first = false;
                spaces(indent + 1);
                string(it.key());
                m_out.put(": ");
                if (!value(it.value(), indent + 1))
                    return false;
            }
            m_out.put('\n');
        }
        spaces(indent);
        m_out.put('}');
        return true;
    }

private:
    template <typename List>
    bool array(const List &list, int indent)
    {
        m_out.put("[\n");
        if (!list.isEmpty()) {
            bool first = true;
            for (const auto &element : list) {
                if (!first)
                    m_out.put(",\n");
                first = false;
                spaces(indent + 1);
                if constexpr (std::is_same_v<List, QStringList>) {
                    string(element);
                } else if (!value(element, indent + 1)) {
                    return false;
                }
            }
            m_out.put('\n');
        }
        spaces(indent);
        m_out.put(']');
        return true;
    }

    bool value(const QVariant &v, int indent)
    {
        switch (v.typeId()) {
        case QMetaType::QVariantMap:
            return object(*static_cast<const QVariantMap *>(v.constData()), indent);
        case QMetaType::QVariantList:
            return array(*static_cast<const QVariantList *>(v.constData()), indent);
        case QMetaType::QStringList:
            return array(*static_cast<const QStringList *>(v.constData()), indent);
        case QMetaType::QString:
            string(*static_cast<const QString *>(v.constData()));
            return true;
        case QMetaType::Bool:
            if (*static_cast<const bool *>(v.constData()))
                m_out.put("true");
            else
                m_out.put("false");
            return true;
        case QMetaType::Int:
            integer(*static_cast<const int *>(v.constData()));
            return true;
        case QMetaType::UInt:
            integer(*static_cast<const uint *>(v.constData()));
            return true;
        case QMetaType::LongLong:
            integer(*static_cast<const qlonglong *>(v.constData()));
            return true;
        case QMetaType::Double: {
            const double d = *static_cast<const double *>(v.constData());
            if (std::isfinite(d)) {
                const QByteArray number = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
                m_out.put(number.constData(), number.size());
            } else {
                m_out.put("null");
            }
            return true;
        }
        default:
            return false;
        }
    }

    void integer(qlonglong n)
    {
        char buffer[24];
        char *end = buffer + sizeof buffer;
        char *p = end;
        // Negated in unsigned arithmetic, so that the smallest value has a magnitude.
        qulonglong magnitude = n < 0 ? 0 - static_cast<qulonglong>(n) : static_cast<qulonglong>(n);
        do {
            *--p = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (n < 0)
            *--p = '-';
        m_out.put(p, end - p);
    }

    void spaces(int indent)
    {
        const qsizetype count = 4 * qsizetype(indent);
        std::memset(m_out.room(count), ' ', size_t(count));
    }

    static char hexDigit(uint u) { return char(u < 10 ? '0' + u : 'a' + u - 10); }

    void unicodeEscape(char16_t u)
    {
        const char escape[] = {'\\', 'u', hexDigit(u >> 12 & 0xF), hexDigit(u >> 8 & 0xF),
                               hexDigit(u >> 4 & 0xF), hexDigit(u & 0xF)};
        m_out.put(escape, sizeof escape);
    }

    static bool isPlain(char16_t u) { return u < 0x80 && u >= 0x20 && u != u'"' && u != u'\\'; }

    // As the toolkit's writer: quotation mark, backslash and control characters
    // escaped (the usual short forms, else \u00xx), everything else in UTF-8, a
    // surrogate without its partner as \uxxxx.
    void string(const QString &s)
    {
        m_out.put('"');
        const char16_t *src = reinterpret_cast<const char16_t *>(s.constData());
        const char16_t *const end = src + s.size();
        while (src != end) {
            // A run of plain ASCII goes in one piece.
            const char16_t *run = src;
            while (src != end && isPlain(*src))
                ++src;
            if (src != run) {
                char *dst = m_out.room(src - run);
                for (const char16_t *c = run; c != src; ++c)
                    *dst++ = char(*c);
            }
            if (src == end)
                break;
            const char16_t u = *src++;
            if (u < 0x80) {
                switch (u) {
                case u'"': m_out.put("\\\""); break;
                case u'\\': m_out.put("\\\\"); break;
                case 0x8: m_out.put("\\b"); break;
                case 0xC: m_out.put("\\f"); break;
                case 0xA: m_out.put("\\n"); break;
                case 0xD: m_out.put("\\r"); break;
                case 0x9: m_out.put("\\t"); break;
                default: unicodeEscape(u); break;
                }
            } else if (u < 0x800) {
                char *dst = m_out.room(2);
                dst[0] = char(0xC0 | (u >> 6));
                dst[1] = char(0x80 | (u & 0x3F));
            } else if (QChar::isHighSurrogate(u)) {
                if (src != end && QChar::isLowSurrogate(*src)) {
                    const char32_t c = QChar::surrogateToUcs4(u, *src++);
                    char *dst = m_out.room(4);
                    dst[0] = char(0xF0 | (c >> 18));
                    dst[1] = char(0x80 | ((c >> 12) & 0x3F));
                    dst[2] = char(0x80 | ((c >> 6) & 0x3F));
                    dst[3] = char(0x80 | (c & 0x3F));
                } else {
                    unicodeEscape(u);
                }
            } else if (QChar::isLowSurrogate(u)) {
                unicodeEscape(u);
            } else {
                char *dst = m_out.room(3);
                dst[0] = char(0xE0 | (u >> 12));
                dst[1] = char(0x80 | ((u >> 6) & 0x3F));
                dst[2] = char(0x80 | (u & 0x3F));
            }
        }
        m_out.put('"');
    }

    Output &m_out;
};

// ---- reading ---------------------------------------------------------------

constexpr int MaxDepth = 512;

class Reader
{
public:
    Reader(const char *begin, const char *end)
        : m_p(begin), m_end(end)
    {
    }

    bool document(QVariantMap *object)
    {
        skipBlanks();
        if (m_p == m_end || *m_p != '{')
            return false;
        ++m_p;
        if (!members(object, 1))
            return false;
        skipBlanks();
        return m_p == m_end;
    }

private:
    void skipBlanks()
    {
        // Indentation comes in runs of spaces: eight at a time first.
        static const char eight[] = "        ";
        while (m_end - m_p >= 8 && std::memcmp(m_p, eight, 8) == 0)
            m_p += 8;
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool take(char c)
    {
        skipBlanks();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // The members of an object whose "{" was taken, up to and with its "}".
    bool members(QVariantMap *map, int depth)
    {
        skipBlanks();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (m_p == m_end || *m_p != '"')
                return false;
            ++m_p;
            QString key;
            if (!string(&key) || !take(':'))
                return false;
            // Our files have their keys in order: appending is the common case.
            // The value is read into its place in the map, never copied there.
            const qsizetype before = map->size();
            const auto slot = map->insert(map->cend(), key, QVariant());
            if (map->size() == before)
                return false; // a duplicate key
            if (!value(&slot.value(), depth))
                return false;
            skipBlanks();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == '}') {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    bool elements(QVariantList *list, int depth)
    {
        skipBlanks();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        for (;;) {
            list->append(QVariant());
            if (!value(&list->last(), depth))
                return false;
            skipBlanks();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    bool value(QVariant *result, int depth)
    {
        skipBlanks();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{': {
            if (depth >= MaxDepth)
                return false;
            ++m_p;
            QVariantMap map;
            if (!members(&map, depth + 1))
                return false;
            *result = QVariant(std::move(map));
            return true;
        }
        case '[': {
            if (depth >= MaxDepth)
                return false;
            ++m_p;
            QVariantList list;
            if (!elements(&list, depth + 1))
                return false;
            *result = QVariant(std::move(list));
            return true;
        }
        case '"': {
            ++m_p;
            QString text;
            if (!string(&text))
                return false;
            *result = QVariant(std::move(text));
            return true;
        }
        case 't':
            return literal("true", QVariant(true), result);
        case 'f':
            return literal("false", QVariant(false), result);
        case 'n':
            return literal("null", QVariant::fromValue(nullptr), result);
        default:
            return number(result);
        }
    }

    bool literal(const char *word, const QVariant &meaning, QVariant *result)
    {
        const qsizetype n = qsizetype(qstrlen(word));
        if (m_end - m_p < n || qstrncmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        *result = meaning;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Strict JSON numbers; as the toolkit, a number whose value is a whole
    // number within 64 bits is an integer, everything else a double.
    bool number(QVariant *result)
    {
        const char *start = m_p;
        bool negative = false;
        if (m_p != m_end && *m_p == '-') {
            negative = true;
            ++m_p;
        }
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        const char *digits = m_p;
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        const char *digitsEnd = m_p;
        bool integral = true;
        if (m_p != m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        if (integral && digitsEnd - digits <= 19) {
            qulonglong magnitude = 0;
            for (const char *d = digits; d != digitsEnd; ++d)
                magnitude = magnitude * 10 + qulonglong(*d - '0');
            const qulonglong limit = qulonglong(std::numeric_limits<qlonglong>::max()) + (negative ? 1 : 0);
            if (magnitude <= limit) {
                const qlonglong n = negative ? qlonglong(0 - magnitude) : qlonglong(magnitude);
                *result = QVariant(n);
                return true;
            }
        }
        bool ok = false;
        const double d = QByteArray::fromRawData(start, m_p - start).toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return false;
        // The toolkit keeps a double that is a whole number within 64 bits as an
        // integer (1.0, -0.0, 1e3 read as integers).
        const double bound = 9223372036854775808.0; // 2^63, exact
        if (d >= -bound && d < bound && std::trunc(d) == d) {
            *result = QVariant(qlonglong(d));
            return true;
        }
        *result = QVariant(d);
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The rest of a string whose opening quotation mark was taken. Plain strings
    // (no escapes) of up to 32 bytes are shared: the same names, types and keys
    // come back thousands of times in a large configuration.
    bool string(QString *result)
    {
        const char *start = m_p;
        bool plain = true;
        bool ascii = true;
        while (m_p != m_end && *m_p != '"') {
            const uchar c = uchar(*m_p);
            if (c < 0x20)
                return false;
            if (c == '\\') {
                plain = false;
                ++m_p;
                if (m_p == m_end)
                    return false;
            } else if (c >= 0x80) {
                ascii = false;
            }
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        const char *stop = m_p;
        ++m_p;
        if (plain) {
            const qsizetype n = stop - start;
            if (!ascii && !validUtf8(start, stop))
                return false;
            if (n <= 32) {
                const QByteArrayView bytes(start, n);
                auto it = m_shared.constFind(bytes);
                if (it != m_shared.cend()) {
                    *result = it.value();
                    return true;
                }
                *result = ascii ? QString::fromLatin1(start, n) : QString::fromUtf8(start, n);
                if (m_shared.size() < 65536)
                    m_shared.insert(bytes, *result);
                return true;
            }
            *result = ascii ? QString::fromLatin1(start, n) : QString::fromUtf8(start, n);
            return true;
        }
        return escapedString(start, stop, result);
    }

    bool escapedString(const char *p, const char *stop, QString *result)
    {
        QString text;
        text.reserve(stop - p);
        while (p != stop) {
            const char *run = p;
            while (p != stop && *p != '\\')
                ++p;
            if (p != run) {
                if (!validUtf8(run, p))
                    return false;
                text += QString::fromUtf8(run, p - run);
            }
            if (p == stop)
                break;
            ++p; // the backslash; the scan made sure something follows
            switch (*p++) {
            case '"': text += QLatin1Char('"'); break;
            case '\\': text += QLatin1Char('\\'); break;
            case '/': text += QLatin1Char('/'); break;
            case 'b': text += QChar(0x8); break;
            case 'f': text += QChar(0xC); break;
            case 'n': text += QChar(0xA); break;
            case 'r': text += QChar(0xD); break;
            case 't': text += QChar(0x9); break;
            case 'u': {
                if (stop - p < 4)
                    return false;
                char16_t u = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(*p++);
                    if (digit < 0)
                        return false;
                    u = char16_t(u << 4 | digit);
                }
                text += QChar(u);
                break;
            }
            default:
                return false;
            }
        }
        *result = std::move(text);
        return true;
    }

    // Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
    // and, to stay clear of any reader's choice about them, no noncharacters.
    static bool validUtf8(const char *p, const char *end)
    {
        while (p != end) {
            const uchar c = uchar(*p++);
            if (c < 0x80)
                continue;
            int more = 0;
            char32_t code = 0;
            char32_t least = 0;
            if ((c & 0xE0) == 0xC0) {
                more = 1;
                code = c & 0x1F;
                least = 0x80;
            } else if ((c & 0xF0) == 0xE0) {
                more = 2;
                code = c & 0x0F;
                least = 0x800;
            } else if ((c & 0xF8) == 0xF0) {
                more = 3;
                code = c & 0x07;
                least = 0x10000;
            } else {
                return false;
            }
            if (end - p < more)
                return false;
            for (int i = 0; i < more; ++i) {
                const uchar next = uchar(*p++);
                if ((next & 0xC0) != 0x80)
                    return false;
                code = code << 6 | (next & 0x3F);
            }
            if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
                return false;
        }
        return true;
    }

    const char *m_p;
    const char *m_end;
    QHash<QByteArrayView, QString> m_shared;
};

} // namespace

bool writeIndented(const QVariantMap &object, QByteArray *text)
{
    QByteArray out;
    Output output(out);
    Writer writer(output);
    if (!writer.object(object, 0)) {
        text->clear();
        return false;
    }
    output.put('\n');
    output.finish();
    *text = std::move(out);
    return true;
}

bool read(const QByteArray &text, QVariantMap *object)
{
    QVariantMap result;
    Reader reader(text.constData(), text.constData() + text.size());
    if (!reader.document(&result)) {
        object->clear();
        return false;
    }
    *object = std::move(result);
    return true;
}

} // namespace jsontext
