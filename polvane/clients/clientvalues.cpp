/*
 * Converts tag values to the types clients see, and client text to values that can be written.
 * Both directions go through a VARIANT of the server type: a polled value is coerced by
 * VariantChangeType, while text is parsed strictly and then passed to OPCServer::clientValue, the
 * same step an OPC write takes. Failure in either direction comes back as an invalid QVariant.
 */
#include "clientvalues.h"

#include "opcserver.h"

#include "config/tag.h"

#include <cmath>
#include <limits>

namespace {

// Refuses instead of wrapping: for a 16-bit unsigned T, 65535 passes, while 65536 and -1 return
// false and leave out untouched.
template<typename T>
bool integerIn(qlonglong x, T *out)
{
    if (x < qlonglong(std::numeric_limits<T>::min()) || x > qlonglong(std::numeric_limits<T>::max()))
        return false;
    *out = T(x);
    return true;
}

// Text as a value of the server type's canonical VARIANT type, or false when it is not one.
bool textToVariant(const QString &written, int serverType, VARIANT *out)
{
    const QString text = written.trimmed();
    bool ok = false;
    if (serverType == Tag::ServerBool) {
        if (text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            out->boolVal = VARIANT_TRUE;
        else if (text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            out->boolVal = VARIANT_FALSE;
        else
            return false;
        out->vt = VT_BOOL;
        return true;
    }
    if (serverType == Tag::ServerFloat32 || serverType == Tag::ServerFloat64) {
        const double x = text.toDouble(&ok);
        if (!ok || !std::isfinite(x))
            return false;
        if (serverType == Tag::ServerFloat64) {
            out->vt = VT_R8;
            out->dblVal = x;
            return true;
        }
        // Tested before narrowing: 1e39 is a finite double but exceeds the float maximum of about
        // 3.4e38.
        if (std::fabs(x) > double(std::numeric_limits<float>::max()))
            return false;
        out->vt = VT_R4;
        out->fltVal = float(x);
        return true;
    }
    const qlonglong x = text.toLongLong(&ok);
    if (!ok)
        return false;
    // vt is set before the range check, so out means something only when the result is true.
    switch (serverType) {
    case Tag::ServerInt16: out->vt = VT_I2; return integerIn(x, &out->iVal);
    case Tag::ServerUInt16: out->vt = VT_UI2; return integerIn(x, &out->uiVal);
    case Tag::ServerInt32: out->vt = VT_I4; return integerIn(x, &out->lVal);
    case Tag::ServerUInt32: out->vt = VT_UI4; return integerIn(x, &out->ulVal);
    default: return false;
    }
}

} // namespace

namespace ClientValues {

QVariant canonical(const QVariant &value, int serverType)
{
    // COM coerces an empty VARIANT to zero, so a missing value stops here lest it pass for a
    // reading of 0.
    if (!value.isValid() || value.isNull())
        return {};
    ComVariant have;
    QVariantToVARIANT(value, *have.get());
    ComVariant converted;
    if (FAILED(VariantChangeType(converted.get(), have.get(), 0, VARTYPE(Tag::variantTypeOf(serverType)))))
        return {};
    return VARIANTToQVariant(*converted.get());
}

QVariant canonicalValue(const Tag *tag)
{
    return canonical(tag->value(), tag->serverType());
}

QVariant fromText(const QString &text, int serverType)
{
    ComVariant converted;
    if (!textToVariant(text, serverType, converted.get()))
        return {};
    // VARIANT_TRUE is -1, so the text "1" for a bool comes back as the int -1, just as from an OPC
    // write.
    return OPCServer::clientValue(*converted.get(), serverType);
}

} // namespace ClientValues
