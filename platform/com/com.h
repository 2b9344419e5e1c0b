#pragma once

// Our stand-in for the parts of COM the server uses: result codes, GUIDs, the
// reference-counted interfaces, class-object registration over the D-Bus session bus,
// VARIANT values and file times.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <cstdint>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;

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
