#include "jsontext.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>
#include <type_traits>

namespace jsontext {

namespace {

// ---- writing ---------------------------------------------------------------

class Writer
{
public:
    explicit Writer(QByteArray &out)
        : m_out(out)
    {
    }

    bool object(const QVariantMap &map, int indent)
    {
        m_out += '{';
        m_out += '\n';
        if (!map.isEmpty()) {
            bool first = true;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!first) {
                    m_out += ',';
                    m_out += '\n';
                }
                first = false;
                spaces(indent + 1);
                string(it.key());
                m_out += ':';
                m_out += ' ';
                if (!value(it.value(), indent + 1))
                    return false;
            }
            m_out += '\n';
        }
        spaces(indent);
        m_out += '}';
        return true;
    }

private:
    template <typename List>
    bool array(const List &list, int indent)
    {
        m_out += '[';
        m_out += '\n';
        if (!list.isEmpty()) {
            bool first = true;
            for (const auto &element : list) {
                if (!first) {
                    m_out += ',';
                    m_out += '\n';
                }
                first = false;
                spaces(indent + 1);
                if constexpr (std::is_same_v<List, QStringList>) {
                    string(element);
                } else if (!value(element, indent + 1)) {
                    return false;
                }
            }
            m_out += '\n';
        }
        spaces(indent);
        m_out += ']';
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
            m_out += *static_cast<const bool *>(v.constData()) ? "true" : "false";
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
            if (std::isfinite(d))
                m_out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            else
                m_out += "null";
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
        m_out.append(p, end - p);
    }

    void spaces(int indent)
    {
        static const QByteArray blanks(4 * 64, ' ');
        qsizetype count = 4 * qsizetype(indent);
        while (count > 0) {
            const qsizetype n = qMin(count, blanks.size());
            m_out.append(blanks.constData(), n);
            count -= n;
        }
    }

    static char hexDigit(uint u) { return char(u < 10 ? '0' + u : 'a' + u - 10); }

    void unicodeEscape(char16_t u)
    {
        const char escape[] = {'\\', 'u', hexDigit(u >> 12 & 0xF), hexDigit(u >> 8 & 0xF),
                               hexDigit(u >> 4 & 0xF), hexDigit(u & 0xF)};
        m_out.append(escape, sizeof escape);
    }

    // As the toolkit's writer: quotation mark, backslash and control characters
    // escaped (the usual short forms, else \u00xx), everything else in UTF-8, a
    // surrogate without its partner as \uxxxx.
    void string(const QString &s)
    {
        m_out += '"';
        const char16_t *src = reinterpret_cast<const char16_t *>(s.constData());
        const char16_t *const end = src + s.size();
        while (src != end) {
            // A run of plain ASCII goes in one piece.
            const char16_t *run = src;
            while (src != end && *src < 0x80 && *src >= 0x20 && *src != u'"' && *src != u'\\')
                ++src;
            if (src != run) {
                const qsizetype n = src - run;
                const qsizetype at = m_out.size();
                m_out.resize(at + n);
                char *dst = m_out.data() + at;
                for (qsizetype i = 0; i < n; ++i)
                    dst[i] = char(run[i]);
            }
            if (src == end)
                break;
            const char16_t u = *src++;
            if (u < 0x80) {
                m_out += '\\';
                switch (u) {
                case u'"': m_out += '"'; break;
                case u'\\': m_out += '\\'; break;
                case 0x8: m_out += 'b'; break;
                case 0xC: m_out += 'f'; break;
                case 0xA: m_out += 'n'; break;
                case 0xD: m_out += 'r'; break;
                case 0x9: m_out += 't'; break;
                default:
                    m_out.chop(1);
                    unicodeEscape(u);
                    break;
                }
            } else if (u < 0x800) {
                m_out += char(0xC0 | (u >> 6));
                m_out += char(0x80 | (u & 0x3F));
            } else if (QChar::isHighSurrogate(u)) {
                if (src != end && QChar::isLowSurrogate(*src)) {
                    const char32_t c = QChar::surrogateToUcs4(u, *src++);
                    m_out += char(0xF0 | (c >> 18));
                    m_out += char(0x80 | ((c >> 12) & 0x3F));
                    m_out += char(0x80 | ((c >> 6) & 0x3F));
                    m_out += char(0x80 | (c & 0x3F));
                } else {
                    unicodeEscape(u);
                }
            } else if (QChar::isLowSurrogate(u)) {
                unicodeEscape(u);
            } else {
                m_out += char(0xE0 | (u >> 12));
                m_out += char(0x80 | ((u >> 6) & 0x3F));
                m_out += char(0x80 | (u & 0x3F));
            }
        }
        m_out += '"';
    }

    QByteArray &m_out;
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
            QVariant member;
            if (!value(&member, depth))
                return false;
            // Our files have their keys in order: appending is the common case.
            const qsizetype before = map->size();
            map->insert(map->cend(), key, member);
            if (map->size() == before)
                return false; // a duplicate key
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
    out.reserve(4096);
    Writer writer(out);
    if (!writer.object(object, 0)) {
        text->clear();
        return false;
    }
    out += '\n';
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
