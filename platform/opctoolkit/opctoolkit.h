#pragma once

// Our OPC server toolkit: registration of the server class, and the service that holds
// tags, the namespace, the value cache and the clients. Every operation returns 0 on
// success and a non-zero error number (from <cerrno>) on failure.

#include "com/com.h"

#include <QtCore/QString>

#include <cstdint>

// Registration flags: none are defined; any non-zero value is refused (EINVAL).

// Writes the session-bus activation file for the class: a file named after the bus name
// of progId (comBusNameForProgId) in $XDG_DATA_HOME/dbus-1/services (default
// ~/.local/share/dbus-1/services; the folder is created), whose Exec runs exePath with
// "-Embedding". exePath is in the local 8-bit code page and must be absolute; it is
// quoted in the file so that blanks, quotes and shell characters in it stay part of the
// path. A path holding control characters cannot be written safely and is refused. The
// file is replaced atomically.
// Errors: EINVAL for a null argument, a ProgID without a bus name, a relative path or
// one with control characters, non-zero flags; EIO when the file cannot be written.
int loServerRegister(const GUID *clsid, const char *progId, const char *description,
                     const char *exePath, int flags);

// Removes the activation file written by loServerRegister. Removing a registration that
// is not there succeeds: afterwards the class is not registered, which is what was asked.
// Errors: EINVAL for a null argument or a ProgID without a bus name; EIO when the file
// exists and cannot be removed.
int loServerUnregister(const GUID *clsid, const char *progId);

// The activation file loServerRegister writes for progId, given the environment now.
QString loServerActivationFile(const char *progId);

// ---- Service, tags, cache and clients ----

struct loService;
using loTagId = unsigned;             // 0 is no tag
using loRealTag = std::uintptr_t;     // the driver's own handle of a tag

constexpr unsigned OPC_READABLE = 1;
constexpr unsigned OPC_WRITEABLE = 2;
constexpr WORD OPC_QUALITY_BAD = 0x00;
constexpr WORD OPC_QUALITY_NOT_CONNECTED = 0x08;
constexpr WORD OPC_QUALITY_GOOD = 0xC0;
constexpr int OPC_STATUS_RUNNING = 1;

// loSetState operations: set the state the clients see; or set it and tell the clients
// the server is going away.
constexpr int loOP_OPERATE = 1;
constexpr int loOP_SHUTDOWN = 4;

// Called in the bus thread, once per client write, with count items (always 1 from the
// bus transport). values[i] already has the item's canonical type. errors[] starts as
// S_OK; a failed entry is reported to the client. The return value is not used. The
// client is answered when the callback returns.
using loWriteTagsFn = int (*)(void *context, unsigned count, const loTagId *tagIds,
                              VARIANT *values, HRESULT *errors);

// A client write handed to ldWriteTagAsync, waiting for its answer.
struct loWriteRequest;
// The write callback of a driver that answers later, when the write has been carried
// out: called in the bus thread, once per client write, with one item whose value
// already has the item's canonical type (the toolkit keeps ownership of value; copy
// what is needed). The client's call is answered when the driver calls loWriteDone for
// request, which it must do exactly once, from any thread, also when the write cannot
// be carried out.
using loWriteTagAsyncFn = void (*)(void *context, loTagId tagId, const VARIANT *value,
                                   loWriteRequest *request);
// Answers a write handed to ldWriteTagAsync and frees request: S_OK when the write was
// carried out, an error (E_FAIL, DISP_E_TYPEMISMATCH, ...) that the client is given
// otherwise, with reason (local 8-bit text, may be null) telling why.
void loWriteDone(loWriteRequest *request, HRESULT result, const char *reason) noexcept;

// Zero-fill, then set what is needed.
struct loDriver
{
    char ldBranchSep;             // namespace separator; 0: a flat namespace
    unsigned ldRefreshRate;       // ms at least between two change notifications to a client; 0: none
    loWriteTagsFn ldWriteTags;    // null: every client write is refused
    void *ldContext;              // handed to ldWriteTags
    unsigned ldMaxBatch;          // most value records in one notification; 0: no limit
    loWriteTagAsyncFn ldWriteTagAsync; // when set, used instead of ldWriteTags
};

struct loVendorInfo
{
    WORD lviMajor;
    WORD lviMinor;
    WORD lviBuild;
    WORD lviReserved;
    const char *lviInfo;
};

// A record of loCacheUpdate. A zero tvTime takes the call's time stamp.
struct loTagValue
{
    VARIANT tvValue;
    FILETIME tvTime;
    WORD tvQuality;
    loTagId tvTi;
};

// Called once, when the client object is finally released (in the thread that releases
// it: the bus thread for bus clients).
using loReleaseNotify = void (*)(void *arg, loService *service, IUnknown *client);

// Errors: EINVAL for a null out pointer or driver, or maxTags 0.
int loServiceCreate(loService **service, const loDriver *driver, unsigned maxTags);
// The service's clients stay until their peers release them, but are served no more:
// every call gets an error reply.
int loServiceDestroy(loService *service);
// itemId (local 8-bit text) must be 1 to 511 bytes, without empty elements between
// separators, and new. canonical's type must be one of the VARIANT table. The range is
// kept for nothing yet. Errors: EINVAL, EEXIST for a known item id, ENOSPC beyond maxTags.
int loAddRealTag_a(loService *service, loTagId *tagId, loRealTag driverHandle, const char *itemId,
                   int flags, unsigned accessRights, const VARIANT *canonical, double rangeLow,
                   double rangeHigh);
// Stores the values in the cache and queues them for the clients subscribed to them.
// All or nothing: a record with an unknown tag id makes the call fail with EINVAL.
// May be called from any thread.
int loCacheUpdate(loService *service, unsigned count, loTagValue *values, FILETIME timestamp);
// Creates a client object with one reference for the caller. It answers QueryInterface
// for IID_IUnknown, IID_IBusObject and IID_loClient. flags must be 0.
int loClientCreate(loService *service, IUnknown **client, int flags, const loVendorInfo *vendor,
                   loReleaseNotify release, void *releaseArg);
// client null: all clients of the service. operation loOP_OPERATE or loOP_SHUTDOWN.
int loSetState(loService *service, IUnknown *client, int operation, int state, const char *reason);

extern const IID IID_loClient;
