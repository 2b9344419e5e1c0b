#pragma once

// Our stand-in for the parts of COM the server uses: result codes, GUIDs, the
// reference-counted interfaces, class-object registration over the D-Bus session bus,
// VARIANT values and file times.

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QtGlobal>

#include <cstdint>

class QDateTime;
class QDBusConnection;

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BOOL = int;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT(0x800401F0u);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = HRESULT(0x8002000Au);
constexpr HRESULT DISP_E_BADVARTYPE = HRESULT(0x80020008u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID
{
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

bool operator==(const GUID &a, const GUID &b);
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
bool IsEqualGUID(const GUID &a, const GUID &b);

// Registry form: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", upper-case hexadecimal.
QString guidToString(const GUID &guid);
// Accepts the registry form, braces optional, either case. False on anything else.
bool guidFromString(const QString &text, GUID *guid);

// The bus name under which the class registered for a ProgID is reached on the session
// bus. One rule: every character outside [A-Za-z0-9_] becomes '_', and an element that
// is empty or starts with a digit gets a leading '_'; so "Velmora.OPC.Modbus.1" gives
// "Velmora.OPC.Modbus._1". A ProgID of fewer than two elements, or one whose bus name
// would exceed 255 characters, has no bus name: the result is empty.
QString comBusNameForProgId(const QString &progId);

// ---- Interfaces ----

struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects go away through Release, never through delete on an interface pointer.
    virtual ~IUnknown() = default;
};

struct IClassFactory : IUnknown
{
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

// An object that can be handed to a client over the session bus. CoRegisterClassObject
// asks every object a factory creates for this interface and exports it for the client
// that asked; an object without it cannot be handed out over the bus.
struct IBusObject : IUnknown
{
    // Called in the bus thread: publish the object on connection for the peer with the
    // unique name client, and give its object path. The object unpublishes itself when
    // it is finally released.
    virtual HRESULT BusExport(const QDBusConnection &connection, const QString &client,
                              QString *objectPath) = 0;
};

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IBusObject;

// ---- Initialisation and class objects ----

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Only the multi-threaded apartment exists; other models give E_INVALIDARG. Counted per
// process: S_OK for the first call, S_FALSE for further ones. reserved must be null.
HRESULT CoInitializeEx(void *reserved, DWORD coinit);
// Balances one CoInitializeEx. The last one revokes every class object still
// registered, releases the clients' objects and stops the bus thread.
void CoUninitialize();

// Makes the class factory unknown reachable on the session bus under the bus name of
// progId (comBusNameForProgId), at the object path "/ClassObject" with the interface
// "org.polvane.Com.ClassObject" (see platform/opctoolkit/README.md). Unlike COM, the
// ProgID is an argument: the bus knows classes by name. clsctx must contain
// CLSCTX_LOCAL_SERVER and flags must be REGCLS_MULTIPLEUSE. The factory is called in
// the bus thread, a thread of the COM layer. Each registration has its own bus
// connection. Errors: CO_E_NOTINITIALIZED before CoInitializeEx, E_INVALIDARG, E_FAIL
// when the bus or the name cannot be had (another process owns it).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *unknown, DWORD clsctx, DWORD flags,
                              DWORD *cookie, const char *progId);
HRESULT CoRevokeClassObject(DWORD cookie);

// ---- Strings and values ----

using OLECHAR = char16_t;
// A length-prefixed UTF-16 string; null is the empty string.
using BSTR = OLECHAR *;
BSTR SysAllocString(const OLECHAR *text);
BSTR SysAllocStringLen(const OLECHAR *text, unsigned length);
void SysFreeString(BSTR text);
unsigned SysStringLen(BSTR text);
BSTR bstrFromQString(const QString &text);
QString bstrToQString(BSTR text);

using VARTYPE = std::uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI2 = 18,
    VT_UI4 = 19,
};
// True for the types above: the ones this layer stores and converts.
bool VariantTypeSupported(VARTYPE vt);

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT
{
    VARTYPE vt;
    union {
        std::int16_t iVal;
        std::int32_t lVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        std::uint16_t uiVal;
        std::uint32_t ulVal;
        BSTR bstrVal;
    };
};

void VariantInit(VARIANT *v);
// Frees what v owns (its string) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT *v);
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
// Converts src to type vt into dest (dest is cleared first; dest may be src). Rules:
//  - to VT_EMPTY: always empty. To VT_NULL: only from VT_EMPTY or VT_NULL.
//  - VT_NULL to anything else: DISP_E_TYPEMISMATCH. VT_EMPTY gives 0, false or "".
//  - numbers between number types: fractions round to nearest, halves to even; a value
//    outside the target's range, or NaN to an integer type, gives DISP_E_OVERFLOW.
//  - VT_BOOL is the number 0 or -1 (so true to an unsigned type overflows); a number to
//    VT_BOOL is false for 0 and true otherwise.
//  - numbers to VT_BSTR in the C locale, shortest form that reads back the same; booleans
//    as "True" or "False".
//  - VT_BSTR to a number: the trimmed text in the C locale, integer or decimal, then the
//    number rules; "True"/"False" (any case) also read as booleans. Unparsable text gives
//    DISP_E_TYPEMISMATCH.
//  - a type outside the table gives DISP_E_BADVARTYPE.
// On failure dest is left VT_EMPTY.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, std::uint16_t flags, VARTYPE vt);

// The conversion the program does from a Qt value, driven by the value's own type:
// bool VT_BOOL, int VT_I4, uint VT_UI4, double VT_R8, float VT_R4, short and signed char
// VT_I2, ushort and uchar VT_UI2, qlonglong VT_I4 when it fits and VT_R8 otherwise,
// qulonglong VT_UI4 when it fits and VT_R8 otherwise, QString (and any type with a text
// form) VT_BSTR, an invalid value VT_EMPTY. dest is cleared first.
void QVariantToVARIANT(const QVariant &value, VARIANT &dest);
// The other way: VT_EMPTY and VT_NULL give an invalid QVariant.
QVariant VARIANTToQVariant(const VARIANT &value);

// Owns a VARIANT: copies deeply, clears on destruction.
class ComVariant
{
public:
    ComVariant() { VariantInit(&m_v); }
    explicit ComVariant(const VARIANT &v) { VariantInit(&m_v); VariantCopy(&m_v, &v); }
    ComVariant(const ComVariant &other) : ComVariant(other.m_v) {}
    ComVariant &operator=(const ComVariant &other)
    {
        if (this != &other)
            VariantCopy(&m_v, &other.m_v);
        return *this;
    }
    ~ComVariant() { VariantClear(&m_v); }
    VARIANT *get() { return &m_v; }
    const VARIANT *get() const { return &m_v; }

private:
    VARIANT m_v;
};

// ---- Time ----

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME
{
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};
std::uint64_t fileTimeToTicks(const FILETIME &ft);
FILETIME fileTimeFromTicks(std::uint64_t ticks);
// An invalid date, or one before 1601, gives the zero file time.
FILETIME fileTimeFromDateTime(const QDateTime &time);
// The zero file time gives 1601-01-01; the result is in UTC, to the millisecond.
QDateTime dateTimeFromFileTime(const FILETIME &ft);
void GetSystemTimeAsFileTime(FILETIME *ft);
