/*
 * Implements COM's BSTR, VARIANT and FILETIME functions on top of Qt and the C library. A VARIANT
 * owns its BSTR, so copying duplicates the string and clearing frees it. Type changes go through
 * one middle form: a number or a numeric text becomes a double, which is then fitted into the
 * wanted type, while a text target is formatted straight from the source. Copies and type changes
 * build their result apart and put it into the destination last. The time functions convert
 * between QDateTime's milliseconds and file-time ticks.
 */
#include "com/com.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The length in bytes sits in front of the characters, as COM keeps it.
struct BstrHeader
{
    std::uint32_t bytes;
};


bool isNumber(VARTYPE vt)
{
    return vt != VT_EMPTY && vt != VT_NULL && vt != VT_BSTR;
}

// A number type's value as a double; every value of the table fits exactly.
double numberOf(const VARIANT &v)
{
    switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    // True is -1 in COM, so a true boolean gives -1 as VT_I2 and overflows as VT_UI2. A boolVal
    // other than zero counts as true, whatever its value.
    case VT_BOOL: return v.boolVal ? -1.0 : 0.0;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    default: return 0.0;
    }
}

template<typename T>
HRESULT toInteger(double x, T *out)
{
    // NaN would pass both comparisons of the range check below and reach the cast, whose result
    // would be undefined.
    if (std::isnan(x))
        return DISP_E_OVERFLOW;
    // Rounding comes before the range check: for VT_I2, 32767.4 becomes 32767 and fits, while
    // 32767.5 becomes 32768 and overflows.
    const double r = std::nearbyint(x); // default rounding: halves to even
    if (r < double(std::numeric_limits<T>::min()) || r > double(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    *out = T(r);
    return S_OK;
}

HRESULT numberTo(double x, VARTYPE vt, VARIANT *out)
{
    out->vt = vt;
    switch (vt) {
    case VT_I2: return toInteger(x, &out->iVal);
    case VT_I4: return toInteger(x, &out->lVal);
    case VT_UI2: return toInteger(x, &out->uiVal);
    case VT_UI4: return toInteger(x, &out->ulVal);
    case VT_R8: out->dblVal = x; return S_OK;
    case VT_R4:
        if (std::isfinite(x) && std::fabs(x) > double(std::numeric_limits<float>::max()))
            return DISP_E_OVERFLOW;
        out->fltVal = float(x);
        return S_OK;
    case VT_BOOL: out->boolVal = x != 0.0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    default: return DISP_E_BADVARTYPE;
    }
}

// Without a precision, to_chars writes the fewest digits that read back as the same T. The float
// 0.1 therefore gives 0.1; widened to double first, it would give 0.10000000149011612.
template<typename T>
QString shortestText(T x)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString textOf(const VARIANT &v)
{
    switch (v.vt) {
    case VT_I2: return QString::number(v.iVal);
    case VT_I4: return QString::number(v.lVal);
    case VT_UI2: return QString::number(v.uiVal);
    case VT_UI4: return QString::number(v.ulVal);
    case VT_R4: return shortestText(v.fltVal);
    case VT_R8: return shortestText(v.dblVal);
    case VT_BOOL: return v.boolVal ? QStringLiteral("True") : QStringLiteral("False");
    case VT_BSTR: return bstrToQString(v.bstrVal);
    default: return {};
    }
}

HRESULT parseNumber(const QString &text, double *x)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        *x = -1.0;
        return S_OK;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        *x = 0.0;
        return S_OK;
    }
    bool ok = false;
    // Integers are tried before decimals. Above 2^53 the double may round, which no integer target
    // notices, as the widest has 32 bits.
    const qlonglong integer = t.toLongLong(&ok);
    if (ok) {
        *x = double(integer);
        return S_OK;
    }
    const double d = t.toDouble(&ok); // C locale: QString::toDouble ignores the locale
    if (!ok) {
        // toDouble refuses numbers too large for a double; they overflow every type.
        static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
        // The text 1e400 matches and is an overflow; abc or a blank text does not match and is a
        // type mismatch.
        return decimal.match(t).hasMatch() ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
    *x = d;
    return S_OK;
}

// The order of the tests settles the two types without a value. VT_EMPTY as target takes every
// supported source, VT_NULL as target takes an empty or null one, and a null source fits no other
// target. An empty source goes on as 0, false or empty text. The result must come in initialised,
// since the VT_EMPTY case leaves it untouched.
HRESULT convert(const VARIANT &src, VARTYPE vt, VARIANT *out)
{
    if (!VariantTypeSupported(src.vt) || !VariantTypeSupported(vt))
        return DISP_E_BADVARTYPE;
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY && src.vt != VT_NULL)
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if (src.vt == VT_NULL)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        out->bstrVal = bstrFromQString(textOf(src));
        if (!out->bstrVal && src.vt != VT_EMPTY)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    double x = 0.0;
    if (src.vt == VT_BSTR) {
        const HRESULT hr = parseNumber(bstrToQString(src.bstrVal), &x);
        if (FAILED(hr))
            return hr;
    } else if (isNumber(src.vt)) {
        x = numberOf(src);
    }
    return numberTo(x, vt, out);
}

} // namespace

// Returns the address of the characters, past the header, so the block must go back through
// SysFreeString and not through free. A null text gives zeroed characters for the caller to fill.
BSTR SysAllocStringLen(const OLECHAR *text, unsigned length)
{
    // Keeps header, characters and terminator together within 32 bits, so the stored byte count
    // cannot wrap.
    if (length > (std::numeric_limits<std::uint32_t>::max() - sizeof(BstrHeader)) / 2 - 1)
        return nullptr;
    auto *block = static_cast<char *>(std::malloc(sizeof(BstrHeader) + (length + 1) * sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const BstrHeader header{std::uint32_t(length * sizeof(OLECHAR))};
    std::memcpy(block, &header, sizeof header);
    auto *chars = reinterpret_cast<OLECHAR *>(block + sizeof(BstrHeader));
    if (text)
        std::memcpy(chars, text, length * sizeof(OLECHAR));
    else
        std::memset(chars, 0, length * sizeof(OLECHAR));
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR *text)
{
    if (!text)
        return nullptr;
    unsigned length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<char *>(text) - sizeof(BstrHeader));
}

// The length comes from the header and not from the terminator, so zeros inside the text count. A
// null BSTR has length 0, like an empty one.
unsigned SysStringLen(BSTR text)
{
    if (!text)
        return 0;
    BstrHeader header;
    std::memcpy(&header, reinterpret_cast<char *>(text) - sizeof(BstrHeader), sizeof header);
    return header.bytes / sizeof(OLECHAR);
}

BSTR bstrFromQString(const QString &text)
{
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.utf16()), unsigned(text.size()));
}

QString bstrToQString(BSTR text)
{
    return QString::fromUtf16(text, qsizetype(SysStringLen(text)));
}

void VariantInit(VARIANT *v)
{
    if (!v)
        return;
    std::memset(static_cast<void *>(v), 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v)
{
    if (!v)
        return E_INVALIDARG;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    // The string is duplicated before dest is cleared, so a failed allocation leaves dest as it
    // was.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, std::uint16_t, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = convert(*src, vt, &result);
    if (FAILED(hr)) {
        VariantClear(&result);
        // A failed conversion leaves dest empty; when dest is src, the source value is gone too.
        VariantClear(dest);
        return hr;
    }
    // dest may be src: clear only after the conversion has read it.
    VariantClear(dest);
    *dest = result;
    return S_OK;
}

void QVariantToVARIANT(const QVariant &value, VARIANT &dest)
{
    // The old content is freed here, so dest must already be initialised. An invalid QVariant then
    // stays VT_EMPTY.
    VariantClear(&dest);
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return;
    case QMetaType::Bool:
        dest.vt = VT_BOOL;
        dest.boolVal = value.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    case QMetaType::Int:
        dest.vt = VT_I4;
        dest.lVal = value.toInt();
        return;
    case QMetaType::UInt:
        dest.vt = VT_UI4;
        dest.ulVal = value.toUInt();
        return;
    case QMetaType::Double:
        dest.vt = VT_R8;
        dest.dblVal = value.toDouble();
        return;
    case QMetaType::Float:
        dest.vt = VT_R4;
        dest.fltVal = value.toFloat();
        return;
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        dest.vt = VT_I2;
        dest.iVal = std::int16_t(value.toInt());
        return;
    case QMetaType::UShort:
    case QMetaType::UChar:
        dest.vt = VT_UI2;
        dest.uiVal = std::uint16_t(value.toUInt());
        return;
    case QMetaType::LongLong: {
        const qlonglong x = value.toLongLong();
        // The 64-bit types have no counterpart here: 5 becomes VT_I4, but 3000000000 becomes
        // VT_R8, which may round beyond 2^53.
        if (x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max()) {
            dest.vt = VT_I4;
            dest.lVal = std::int32_t(x);
        } else {
            dest.vt = VT_R8;
            dest.dblVal = double(x);
        }
        return;
    }
    case QMetaType::ULongLong: {
        const qulonglong x = value.toULongLong();
        if (x <= std::numeric_limits<std::uint32_t>::max()) {
            dest.vt = VT_UI4;
            dest.ulVal = std::uint32_t(x);
        } else {
            dest.vt = VT_R8;
            dest.dblVal = double(x);
        }
        return;
    }
    default:
        if (value.canConvert<QString>()) {
            dest.bstrVal = bstrFromQString(value.toString());
            // A null pointer is acceptable for empty text; for other text it means the allocation
            // failed, and dest stays VT_EMPTY.
            dest.vt = dest.bstrVal || value.toString().isEmpty() ? VT_BSTR : VT_EMPTY;
        }
        return;
    }
}

QVariant VARIANTToQVariant(const VARIANT &value)
{
    switch (value.vt) {
    case VT_I2: return QVariant::fromValue(short(value.iVal));
    case VT_I4: return QVariant(int(value.lVal));
    case VT_R4: return QVariant(value.fltVal);
    case VT_R8: return QVariant(value.dblVal);
    case VT_BOOL: return QVariant(value.boolVal != VARIANT_FALSE);
    case VT_UI2: return QVariant::fromValue(ushort(value.uiVal));
    case VT_UI4: return QVariant(uint(value.ulVal));
    case VT_BSTR: return QVariant(bstrToQString(value.bstrVal));
    default: return {};
    }
}

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epochDifference = 11644473600LL;
constexpr std::int64_t ticksPerMillisecond = 10000;
} // namespace

std::uint64_t fileTimeToTicks(const FILETIME &ft)
{
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME fileTimeFromTicks(std::uint64_t ticks)
{
    FILETIME ft;
    ft.dwLowDateTime = DWORD(ticks & 0xffffffffu);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    return ft;
}

FILETIME fileTimeFromDateTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    // The Unix epoch, 0 ms, becomes 11644473600000 ms and so 116444736000000000 ticks. A time
    // before 1601 comes out negative and gives the zero FILETIME, like an invalid time.
    const std::int64_t ms = time.toMSecsSinceEpoch() + epochDifference * 1000;
    if (ms < 0)
        return {};
    return fileTimeFromTicks(std::uint64_t(ms) * ticksPerMillisecond);
}

QDateTime dateTimeFromFileTime(const FILETIME &ft)
{
    // The division drops ticks below a millisecond and makes the number small enough for the
    // signed subtraction, which goes negative for times before 1970.
    const std::int64_t ms = std::int64_t(fileTimeToTicks(ft) / ticksPerMillisecond) - epochDifference * 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

void GetSystemTimeAsFileTime(FILETIME *ft)
{
    if (ft)
        *ft = fileTimeFromDateTime(QDateTime::currentDateTimeUtc());
}

// Goes together with the switches in numberOf, numberTo and textOf: a type added here alone would
// be read as 0 or as empty text and be refused as a target.
bool VariantTypeSupported(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8:
    case VT_BSTR: case VT_BOOL: case VT_UI2: case VT_UI4:
        return true;
    default:
        return false;
    }
}
