#include "jsontext.h"

#include <QHash>
#include <QLocale>
#include <QIODevice>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace jsontext {

namespace {

// ---- writing ---------------------------------------------------------------

// The text grows in a buffer of our own: a large configuration is millions of
// pieces of a few bytes, and QByteArray's general append costs more per piece
// than the copy itself. With a device the buffer is a window that goes out to
// the device whenever it is full, so a large text never exists whole.
class Output
{
public:
    explicit Output(QByteArray &text, QIODevice *device = nullptr, qsizetype chunk = 4096)
        : m_text(text), m_device(device)
    {
        m_text.resize(qMax<qsizetype>(m_text.capacity(), chunk));
        m_begin = m_text.data();
    }

    // Room for n more bytes, to be written at once.
    char *room(qsizetype n)
    {
        if (m_text.size() - m_used < n)
            makeRoom(n);
        char *p = m_begin + m_used;
        m_used += n;
        return p;
    }
    void put(char c) { *room(1) = c; }
    void put(const char *s, qsizetype n) { std::memcpy(room(n), s, size_t(n)); }
    template <qsizetype N>
    void put(const char (&s)[N]) { put(s, N - 1); }
    // The text written so far as the result; with a device, the rest written out.
    bool finish()
    {
        if (m_device)
            return drain();
        m_text.resize(m_used);
        // Growth by doubling may leave up to as much room again unused.
        if (m_text.capacity() - m_used > m_used / 4)
            m_text.squeeze();
        return true;
    }

private:
    void makeRoom(qsizetype n)
    {
        if (m_device)
            drain();
        if (m_text.size() - m_used < n) {
            m_text.resize(qMax(2 * m_text.size(), m_used + n));
            m_begin = m_text.data();
        }
    }

    // Hands the buffer to the device; a failed write is remembered and the text
    // after it dropped.
    bool drain()
    {
        if (m_used > 0 && !m_failed)
            m_failed = m_device->write(m_begin, m_used) != m_used;
        m_used = 0;
        return !m_failed;
    }

    QByteArray &m_text;
    QIODevice *m_device = nullptr;
    char *m_begin = nullptr;
    qsizetype m_used = 0;
    bool m_failed = false;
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
        case QMetaType::Nullptr:
            m_out.put("null");
            return true;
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

private:
    static char hexDigit(uint u) { return char(u < 10 ? '0' + u : 'a' + u - 10); }

    void unicodeEscape(char16_t u)
    {
        const char escape[] = {'\\', 'u', hexDigit(u >> 12 & 0xF), hexDigit(u >> 8 & 0xF),
                               hexDigit(u >> 4 & 0xF), hexDigit(u & 0xF)};
        m_out.put(escape, sizeof escape);
    }

    static bool isPlain(char16_t u) { return u < 0x80 && u >= 0x20 && u != u'"' && u != u'\\'; }

    Output &m_out;
};

// ---- reading ---------------------------------------------------------------

constexpr int MaxDepth = 512;
// Plain strings up to this length are shared (see Cursor::m_shared).
constexpr qsizetype SharedLength = 32;
constexpr qsizetype SharedCount = 65536;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isNumberByte(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// and, to stay clear of any reader's choice about them, no noncharacters.
bool validUtf8(const char *p, const char *end)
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

// Strict JSON number text, whole; as the toolkit, a number whose value is a
// whole number within 64 bits is an integer, everything else a double.
bool parseNumber(const char *p, const char *end, QVariant *result)
{
    const char *const start = p;
    bool negative = false;
    if (p != end && *p == '-') {
        negative = true;
        ++p;
    }
    if (p == end || !isDigit(*p))
        return false;
    const char *digits = p;
    if (*p == '0') {
        ++p;
    } else {
        while (p != end && isDigit(*p))
            ++p;
    }
    const char *digitsEnd = p;
    bool integral = true;
    if (p != end && *p == '.') {
        integral = false;
        ++p;
        if (p == end || !isDigit(*p))
            return false;
        while (p != end && isDigit(*p))
            ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || !isDigit(*p))
            return false;
        while (p != end && isDigit(*p))
            ++p;
    }
    if (p != end)
        return false;
    if (integral && digitsEnd - digits <= 19) {
        qulonglong magnitude = 0;
        for (const char *d = digits; d != digitsEnd; ++d)
            magnitude = magnitude * 10 + qulonglong(*d - '0');
        const qulonglong limit = qulonglong(std::numeric_limits<qlonglong>::max()) + (negative ? 1 : 0);
        if (magnitude <= limit) {
            *result = QVariant(negative ? qlonglong(0 - magnitude) : qlonglong(magnitude));
            return true;
        }
    }
    bool ok = false;
    const double d = QByteArray::fromRawData(start, end - start).toDouble(&ok);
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

bool writableTree(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap &map = *static_cast<const QVariantMap *>(value.constData());
        return std::all_of(map.cbegin(), map.cend(), writableTree);
    }
    case QMetaType::QVariantList: {
        const QVariantList &list = *static_cast<const QVariantList *>(value.constData());
        return std::all_of(list.cbegin(), list.cend(), writableTree);
    }
    case QMetaType::QStringList:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Nullptr:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- Cursor ------------------------------------------------------------------

Cursor::Cursor(const QByteArray &text)
    : m_text(text), m_p(m_text.constData()), m_end(m_text.constData() + m_text.size()), m_inputEnded(true)
{
}

Cursor::Cursor(QIODevice *device, qsizetype chunk)
    : m_device(device), m_chunk(qMax<qsizetype>(chunk, 1))
{
    m_inputEnded = !device;
    m_p = m_end = m_text.constData();
}

Cursor::~Cursor() = default;

bool Cursor::refuse()
{
    m_failed = true;
    return false;
}

// More text from the device: what lies from `keep` on moves to the front of the
// buffer (the token being read), the rest of the buffer is filled, and `keep`
// and the read position follow. False at the end of the input.
bool Cursor::more(const char *&keep)
{
    if (m_inputEnded)
        return false;
    const qsizetype kept = m_end - keep;
    const qsizetype position = m_p - keep;
    if (m_text.size() < kept + m_chunk) {
        QByteArray grown(kept + m_chunk, Qt::Uninitialized);
        std::memcpy(grown.data(), keep, size_t(kept));
        m_text = std::move(grown);
    } else if (kept > 0) {
        std::memmove(m_text.data(), keep, size_t(kept));
    }
    char *base = m_text.data();
    const qint64 got = m_device->read(base + kept, m_text.size() - kept);
    keep = base;
    m_p = base + position;
    m_end = base + kept + qMax<qint64>(got, 0);
    if (got <= 0) {
        m_inputEnded = true;
        if (got < 0)
            m_failed = true;
        return false;
    }
    return true;
}

bool Cursor::skipBlanks()
{
    // Indentation comes in runs of spaces after a line break: eight at a time
    // wherever eight spaces follow.
    static const char eight[] = "        ";
    for (;;) {
        while (m_end - m_p >= 8 && std::memcmp(m_p, eight, 8) == 0)
            m_p += 8;
        if (m_p == m_end) {
            if (!more(m_p))
                return false;
            continue;
        }
        if (!isBlank(*m_p))
            return true;
        ++m_p;
    }
}

bool Cursor::peek(char *c)
{
    if (m_failed || !skipBlanks())
        return refuse();
    *c = *m_p;
    return true;
}

bool Cursor::open(char bracket)
{
    char c = 0;
    if (!peek(&c) || c != bracket || m_depth >= MaxDepth)
        return refuse();
    ++m_p;
    ++m_depth;
    m_opened = true;
    return true;
}

bool Cursor::beginObject()
{
    return open('{');
}

bool Cursor::beginArray()
{
    return open('[');
}

// Past the separator before the next member or element: true when one follows,
// false when the container's closing bracket was taken (or on failure).
bool Cursor::next(char closing)
{
    char c = 0;
    if (!peek(&c))
        return false;
    const bool first = m_opened;
    m_opened = false;
    if (c == closing) {
        ++m_p;
        --m_depth;
        return false;
    }
    if (!first) {
        if (c != ',')
            return refuse();
        ++m_p;
    }
    return true;
}

bool Cursor::nextMember(QString *key)
{
    if (!next('}'))
        return false;
    char c = 0;
    if (!peek(&c) || c != '"')
        return refuse();
    ++m_p;
    if (!string(key) || !peek(&c) || c != ':')
        return refuse();
    ++m_p;
    return true;
}

bool Cursor::nextMember(QString *key, const QString &likely)
{
    if (!next('}'))
        return false;
    char c = 0;
    if (!peek(&c) || c != '"')
        return refuse();
    ++m_p;
    if (isNext(likely)) {
        m_p += likely.size() + 1;
        *key = likely;
    } else if (!string(key)) {
        return refuse();
    }
    if (!peek(&c) || c != ':')
        return refuse();
    ++m_p;
    return true;
}

// Whether the text ahead is `text` (ASCII) and its closing quotation mark.
bool Cursor::isNext(const QString &text)
{
    const qsizetype n = text.size();
    if (m_end - m_p <= n || m_p[n] != '"')
        return false;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (units[i] >= 0x80 || char16_t(uchar(m_p[i])) != units[i])
            return false;
    }
    return true;
}

bool Cursor::nextElement()
{
    return next(']');
}

bool Cursor::value(QVariant *result)
{
    return anyValue(result);
}

bool Cursor::skipValue()
{
    return anyValue(nullptr);
}

bool Cursor::atEnd()
{
    if (m_failed)
        return false;
    return !skipBlanks() && !m_failed;
}

// The members of an object whose "{" was taken, up to and with its "}".
bool Cursor::members(QVariantMap *map)
{
    QString key;
    // Without a map the keys are only checked for duplicates; they usually come
    // in order, and while they do, one comparison with the last settles it.
    QVarLengthArray<QString, 32> seen;
    bool inOrder = true;
    while (nextMember(&key)) {
        if (!map) {
            if (!seen.isEmpty() && (!inOrder || key <= seen.last())) {
                if (std::find(seen.cbegin(), seen.cend(), key) != seen.cend())
                    return refuse();
                inOrder = false;
            }
            seen.append(key);
            if (!anyValue(nullptr))
                return false;
            continue;
        }
        // Our files have their keys in order: appending is the common case.
        // The value is read into its place in the map, never copied there.
        const qsizetype before = map->size();
        const auto slot = map->insert(map->cend(), key, QVariant());
        if (map->size() == before)
            return refuse(); // a duplicate key
        if (!anyValue(&slot.value()))
            return false;
    }
    return !m_failed;
}

bool Cursor::elements(QVariantList *list)
{
    while (nextElement()) {
        if (!list) {
            if (!anyValue(nullptr))
                return false;
            continue;
        }
        list->append(QVariant());
        if (!anyValue(&list->last()))
            return false;
    }
    return !m_failed;
}

// The rest of a container whose bracket was taken, read by `read` into the
// result as a map or list; without a result only checked.
template <typename Container>
bool Cursor::collect(bool (Cursor::*read)(Container *), QVariant *result)
{
    Container container;
    if (!(this->*read)(result ? &container : nullptr))
        return false;
    if (result)
        *result = QVariant(std::move(container));
    return true;
}

// The next value; without a result it is checked and passed over (keys of a
// skipped object are still checked for duplicates, as reading would).
bool Cursor::anyValue(QVariant *result)
{
    char c = 0;
    if (!peek(&c))
        return false;
    switch (c) {
    case '{':
        return beginObject() && collect(&Cursor::members, result);
    case '[':
        return beginArray() && collect(&Cursor::elements, result);
    case '"': {
        ++m_p;
        QString text;
        if (!string(&text))
            return refuse();
        if (result)
            *result = QVariant(std::move(text));
        return true;
    }
    case 't':
        return literal("true", QVariant(true), result);
    case 'f':
        return literal("false", QVariant(false), result);
    case 'n':
        return literal("null", QVariant::fromValue(nullptr), result);
    default: {
        QVariant number;
        if (!this->number(&number))
            return false;
        if (result)
            *result = std::move(number);
        return true;
    }
    }
}

bool Cursor::literal(const char *word, const QVariant &meaning, QVariant *result)
{
    const qsizetype n = qsizetype(std::strlen(word));
    while (m_end - m_p < n) {
        if (!more(m_p))
            break;
    }
    if (m_end - m_p < n || std::memcmp(m_p, word, size_t(n)) != 0)
        return refuse();
    m_p += n;
    if (result)
        *result = meaning;
    return true;
}

bool Cursor::number(QVariant *result)
{
    const char *start = m_p;
    for (;;) {
        while (m_p != m_end && isNumberByte(*m_p))
            ++m_p;
        if (m_p != m_end || !more(start))
            break;
    }
    if (m_failed || !parseNumber(start, m_p, result))
        return refuse();
    return true;
}

// The rest of a string whose opening quotation mark was taken.
bool Cursor::string(QString *result)
{
    const char *start = m_p;
    bool plain = true;
    bool ascii = true;
    bool escaped = false;
    for (;;) {
        while (m_p != m_end) {
            const uchar c = uchar(*m_p);
            if (escaped) {
                escaped = false;
            } else if (c == '"') {
                break;
            } else if (c < 0x20) {
                return refuse();
            } else if (c == '\\') {
                plain = false;
                escaped = true;
            } else if (c >= 0x80) {
                ascii = false;
            }
            ++m_p;
        }
        if (m_p != m_end)
            break;
        if (!more(start))
            return refuse();
    }
    const char *stop = m_p;
    ++m_p;
    if (!plain)
        return escapedString(start, stop, result) || refuse();
    const qsizetype n = stop - start;
    if (!ascii && !validUtf8(start, stop))
        return refuse();
    if (n > SharedLength) {
        *result = ascii ? QString::fromLatin1(start, n) : QString::fromUtf8(start, n);
        return true;
    }
    const auto it = m_shared.constFind(QByteArray::fromRawData(start, n));
    if (it != m_shared.cend()) {
        *result = it.value();
        return true;
    }
    *result = ascii ? QString::fromLatin1(start, n) : QString::fromUtf8(start, n);
    if (m_shared.size() < SharedCount)
        m_shared.insert(QByteArray(start, n), *result);
    return true;
}

bool Cursor::escapedString(const char *p, const char *stop, QString *result)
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

// ---- StreamWriter ------------------------------------------------------------

struct StreamWriter::Impl
{
    Impl(QIODevice *device, qsizetype chunk)
        : output(buffer, device, chunk), writer(output)
    {
    }

    QByteArray buffer;
    Output output;
    Writer writer;
};

StreamWriter::StreamWriter(QIODevice *device, qsizetype chunk)
    : m_impl(std::make_unique<Impl>(device, qMax<qsizetype>(chunk, 64)))
{
}

StreamWriter::~StreamWriter() = default;

// The line break and indentation before a member or element; nothing before the
// value of a member, whose key went first.
void StreamWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_empty.isEmpty())
        return;
    if (!m_empty.last())
        m_impl->output.put(",\n");
    m_empty.last() = false;
    m_impl->writer.spaces(int(m_empty.size()));
}

void StreamWriter::open(const char *bracketAndBreak)
{
    separate();
    m_impl->output.put(bracketAndBreak, 2);
    m_empty.append(true);
}

void StreamWriter::close(char bracket)
{
    if (m_empty.isEmpty())
        return;
    if (!m_empty.last())
        m_impl->output.put('\n');
    m_empty.removeLast();
    m_impl->writer.spaces(int(m_empty.size()));
    m_impl->output.put(bracket);
}

void StreamWriter::beginObject()
{
    open("{\n");
}

void StreamWriter::endObject()
{
    close('}');
}

void StreamWriter::beginArray()
{
    open("[\n");
}

void StreamWriter::endArray()
{
    close(']');
}

void StreamWriter::key(const QString &key)
{
    separate();
    m_impl->writer.string(key);
    m_impl->output.put(": ");
    m_afterKey = true;
}

bool StreamWriter::value(const QVariant &value)
{
    if (!writableTree(value))
        return false;
    separate();
    return m_impl->writer.value(value, int(m_empty.size()));
}

void StreamWriter::string(const QString &text)
{
    separate();
    m_impl->writer.string(text);
}

void StreamWriter::integer(qlonglong n)
{
    separate();
    m_impl->writer.integer(n);
}

void StreamWriter::boolean(bool b)
{
    separate();
    if (b)
        m_impl->output.put("true");
    else
        m_impl->output.put("false");
}

bool StreamWriter::finish()
{
    m_impl->output.put('\n');
    return m_impl->output.finish() && m_empty.isEmpty();
}

// ---- whole texts -------------------------------------------------------------

bool writable(const QVariant &value)
{
    return writableTree(value);
}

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
    Cursor cursor(text);
    QVariant top;
    char first = 0;
    if (!cursor.peek(&first) || first != '{' || !cursor.value(&top) || !cursor.atEnd()) {
        object->clear();
        return false;
    }
    *object = std::move(*static_cast<QVariantMap *>(top.data()));
    return true;
}

} // namespace jsontext
