#pragma once

// Our DDE management library: instances, string and data handles, service names and
// the transaction callback, with the conversations carried over the D-Bus session bus
// (see platform/dde/README.md for the bus interface client programs use).
//
// Threads: an instance belongs to the thread that initialised it. Its callback runs in
// that thread, from its event loop, and every call taking the instance id should be made
// there too (string handles and data handles may be used from any thread).

#include <QtCore/QString>

#include <cstdint>

using DWORD = std::uint32_t;
using UINT = unsigned;
using BOOL = int;
using BYTE = std::uint8_t;
using ULONG_PTR = std::uintptr_t;

struct DdeStringHandle;
struct DdeDataHandle;
struct DdeConversation;
using HSZ = DdeStringHandle *;
using HDDEDATA = DdeDataHandle *;
using HCONV = DdeConversation *;

using PFNCALLBACK = HDDEDATA (*)(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                                 HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

// Transaction classes and types.
constexpr UINT XCLASS_BOOL = 0x1000;
constexpr UINT XCLASS_DATA = 0x2000;
constexpr UINT XCLASS_FLAGS = 0x4000;
constexpr UINT XCLASS_NOTIFICATION = 0x8000;
constexpr UINT XTYPF_NOBLOCK = 0x0002;
constexpr UINT XTYP_ADVSTART = 0x0030 | XCLASS_BOOL;
constexpr UINT XTYP_CONNECT = 0x0060 | XCLASS_BOOL | XTYPF_NOBLOCK;
constexpr UINT XTYP_CONNECT_CONFIRM = 0x0070 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_DISCONNECT = 0x00C0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_EXECUTE = 0x0050 | XCLASS_FLAGS;
constexpr UINT XTYP_POKE = 0x0090 | XCLASS_FLAGS;
constexpr UINT XTYP_REQUEST = 0x00B0 | XCLASS_DATA;

// DdeInitializeW flags.
constexpr DWORD CBF_FAIL_SELFCONNECTIONS = 0x00001000;
constexpr DWORD CBF_FAIL_ADVISES = 0x00004000;
constexpr DWORD CBF_FAIL_EXECUTES = 0x00008000;
constexpr DWORD CBF_SKIP_CONNECT_CONFIRMS = 0x00040000;
constexpr DWORD CBF_SKIP_REGISTRATIONS = 0x00080000;
constexpr DWORD CBF_SKIP_UNREGISTRATIONS = 0x00100000;
constexpr DWORD CBF_SKIP_DISCONNECTS = 0x00200000;
constexpr DWORD CBF_SKIP_ALLNOTIFICATIONS = 0x003C0000;

// DdeNameService commands.
constexpr UINT DNS_REGISTER = 0x0001;
constexpr UINT DNS_UNREGISTER = 0x0002;

// Code pages for string handles, and the clipboard format of text.
constexpr int CP_WINANSI = 1004;
constexpr int CP_WINUNICODE = 1200;
constexpr UINT CF_TEXT = 1;

// Answers of poke and execute transactions.
constexpr UINT DDE_FACK = 0x8000;
constexpr UINT DDE_FBUSY = 0x4000;
constexpr UINT DDE_FNOTPROCESSED = 0x0000;

// Returned by the callback for a request or poke that it answers later. The
// transaction waits, and so do the conversation's later requests and pokes, until
// DdeEnableCallback lets them through: then the callback is called again for this
// transaction, and its answer then is the one the client gets.
inline const HDDEDATA CBR_BLOCK = reinterpret_cast<HDDEDATA>(~ULONG_PTR(0));

// DdeEnableCallback commands.
constexpr UINT EC_ENABLEALL = 0;

// Error numbers of DdeInitializeW and DdeGetLastError.
constexpr UINT DMLERR_NO_ERROR = 0;
constexpr UINT DMLERR_DLL_NOT_INITIALIZED = 0x4003;
constexpr UINT DMLERR_DLL_USAGE = 0x4004;
constexpr UINT DMLERR_INVALIDPARAMETER = 0x4006;
constexpr UINT DMLERR_NOTPROCESSED = 0x4009;
constexpr UINT DMLERR_SYS_ERROR = 0x400F;

// Creates an instance for the calling thread with callback. *instance must be 0 (an
// existing instance cannot be re-initialised here). The instance gets a bus connection
// of its own when it first registers a name. Returns DMLERR_NO_ERROR or
// DMLERR_INVALIDPARAMETER.
UINT DdeInitializeW(DWORD *instance, PFNCALLBACK callback, DWORD flags, DWORD reserved);
// Ends the instance: its names are unregistered, its conversations end, its handles
// are freed. False for an unknown instance.
BOOL DdeUninitialize(DWORD instance);

// A string handle for text (CP_WINUNICODE or CP_WINANSI). Null (and the instance's last
// error DMLERR_INVALIDPARAMETER) for a null text, an empty one or one longer than 255
// characters.
HSZ DdeCreateStringHandleW(DWORD instance, const char16_t *text, int codePage);
BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz);
// Copies the text of hsz, cut to maxChars - 1 characters, with a terminating zero, into
// buffer, and returns the number copied; with a null buffer returns the full length.
// 0 for an unknown handle.
DWORD DdeQueryStringW(DWORD instance, HSZ hsz, char16_t *buffer, DWORD maxChars, int codePage);

// DNS_REGISTER makes the service name hsz1 reachable on the session bus (see
// ddeBusNameForService); DNS_UNREGISTER with hsz1 removes it, with a null hsz1 every name
// of the instance. hsz2 must be null. Returns a non-null value on success.
HDDEDATA DdeNameService(DWORD instance, HSZ hsz1, HSZ hsz2, UINT command);

// A data handle holding size bytes of source from offset 0 (offset must be 0), for the
// item and format given. Returned from the callback, the library sends it and frees it.
HDDEDATA DdeCreateDataHandle(DWORD instance, const BYTE *source, DWORD size, DWORD offset,
                             HSZ item, UINT format, UINT flags);
// Copies up to max bytes from offset into dest and returns how many; a null dest
// returns the number of bytes from offset on. 0 for an unknown handle.
DWORD DdeGetData(HDDEDATA data, BYTE *dest, DWORD max, DWORD offset);
BOOL DdeFreeDataHandle(HDDEDATA data);

// EC_ENABLEALL: the waiting transactions of conversation (null: of every conversation
// of the instance) are given to the callback again, in the order they came, until the
// callback blocks one anew. Call it in the instance's thread. False (and the error
// DMLERR_INVALIDPARAMETER) for another command or for a conversation that has ended.
BOOL DdeEnableCallback(DWORD instance, HCONV conversation, UINT command);

// The last error of the instance, which is then cleared.
UINT DdeGetLastError(DWORD instance);

// The bus name under which service is reached: "org.polvane.DDE." followed by the
// service name, each character outside [A-Za-z0-9_] written as '_' and a leading digit
// given a '_' in front ("ZIVOV" is "org.polvane.DDE.ZIVOV"). Empty for an empty name.
QString ddeBusNameForService(const QString &service);
