#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The pen-tablet programming interface that pen displays are read through, as a library of
// our own choosing loaded at run time (a "provider"). This header holds what both sides
// share: the record layouts and numbers of the interface, the types of its entry points,
// the small table through which a provider reaches its host (to post messages into the
// host's message windows and to read the host's settings), and the loader that opens a
// provider from an absolute path.
//
// A provider exports the interface's entry points by their usual names plus
// "ZentrelWintabAttach", which the loader calls with the host table right after loading
// and with null right before unloading (the provider then stops its threads and posts
// nothing more).

namespace Platform {
namespace Wintab {

using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using FIX32 = std::uint32_t;  // 16.16 fixed point
using WTPKT = std::uint32_t;  // a set of PK_ bits
using HWND = std::uint64_t;   // a message window of the host (0: none)

struct ContextTag;
struct ManagerTag;
using HCTX = ContextTag*;  // an open context; null when none
using HMGR = ManagerTag*;

// A context: what the caller wants to receive and how coordinates are scaled.
struct LOGCONTEXTW {
    char16_t lcName[40];
    UINT lcOptions;
    UINT lcStatus;
    UINT lcLocks;
    UINT lcMsgBase;
    UINT lcDevice;
    UINT lcPktRate;
    WTPKT lcPktData;
    WTPKT lcPktMode;
    WTPKT lcMoveMask;
    DWORD lcBtnDnMask;
    DWORD lcBtnUpMask;
    LONG lcInOrgX;
    LONG lcInOrgY;
    LONG lcInOrgZ;
    LONG lcInExtX;
    LONG lcInExtY;
    LONG lcInExtZ;
    LONG lcOutOrgX;
    LONG lcOutOrgY;
    LONG lcOutOrgZ;
    LONG lcOutExtX;
    LONG lcOutExtY;
    LONG lcOutExtZ;
    FIX32 lcSensX;
    FIX32 lcSensY;
    FIX32 lcSensZ;
    BOOL lcSysMode;
    std::int32_t lcSysOrgX;
    std::int32_t lcSysOrgY;
    std::int32_t lcSysExtX;
    std::int32_t lcSysExtY;
    FIX32 lcSysSensX;
    FIX32 lcSysSensY;
};
static_assert(sizeof(LOGCONTEXTW) == 212, "the context record is 212 bytes");

// The range of one device axis.
struct AXIS {
    LONG axMin;
    LONG axMax;
    UINT axUnits;
    FIX32 axResolution;
};
static_assert(sizeof(AXIS) == 16, "an axis record is 16 bytes");

// Information categories and items (WTInfoW).
enum : UINT {
    WTI_INTERFACE = 1,
    IFC_NDEVICES = 4,
    WTI_DEVICES = 100,  // + device number
    DVC_NAME = 1,
    DVC_X = 12,
    DVC_Y = 13,
    DVC_NPRESSURE = 15,
    DVC_PNPID = 19,
    WTI_DDCTXS = 400,  // + device number: the device's default digitizing context
};

// Messages, as offsets from a context's lcMsgBase (WT_DEFBASE unless the caller changes it).
enum : UINT {
    WT_DEFBASE = 0x7FF0,
    WT_PACKET = WT_DEFBASE + 0,
    WT_CTXOPEN = WT_DEFBASE + 1,
    WT_CTXCLOSE = WT_DEFBASE + 2,
    WT_CTXUPDATE = WT_DEFBASE + 3,
    WT_CTXOVERLAP = WT_DEFBASE + 4,
    WT_PROXIMITY = WT_DEFBASE + 5,
    WT_INFOCHANGE = WT_DEFBASE + 6,
};

// lcOptions bits.
enum : UINT {
    CXO_SYSTEM = 0x0001,
    CXO_PEN = 0x0002,
    CXO_MESSAGES = 0x0004,
    CXO_MARGIN = 0x8000,
};

// lcStatus bits.
enum : UINT {
    CXS_DISABLED = 0x0001,
    CXS_OBSCURED = 0x0002,
    CXS_ONTOP = 0x0004,
};

// Packet fields (lcPktData, lcPktMode, lcMoveMask). A packet holds the chosen fields in the
// order of their bits; every field this interface offers is 32 bits wide.
enum : WTPKT {
    PK_STATUS = 0x0002,
    PK_TIME = 0x0004,
    PK_CHANGED = 0x0008,
    PK_SERIAL_NUMBER = 0x0010,
    PK_CURSOR = 0x0020,
    PK_BUTTONS = 0x0040,
    PK_X = 0x0080,
    PK_Y = 0x0100,
    PK_Z = 0x0200,
    PK_NORMAL_PRESSURE = 0x0400,
};

// Packet status bits (PK_STATUS) and relative button events (PK_BUTTONS in lcPktMode: the
// low word is the button number, the high word what happened to it).
enum : UINT {
    TPS_PROXIMITY = 0x0001,
    TPS_QUEUE_ERR = 0x0002,
    TBN_NONE = 0,
    TBN_UP = 1,
    TBN_DOWN = 2,
};

// The entry points.
extern "C" {
using WTInfoW_t = UINT (*)(UINT category, UINT index, void* output);
using WTOpenW_t = HCTX (*)(HWND window, LOGCONTEXTW* context, BOOL enable);
using WTClose_t = BOOL (*)(HCTX context);
using WTGetW_t = BOOL (*)(HCTX context, LOGCONTEXTW* out);
using WTSetW_t = BOOL (*)(HCTX context, LOGCONTEXTW* in);
using WTEnable_t = BOOL (*)(HCTX context, BOOL enable);
using WTPacket_t = BOOL (*)(HCTX context, UINT serial, void* packet);
using WTPacketsGet_t = int (*)(HCTX context, int maxPackets, void* packets);
using WTOverlap_t = BOOL (*)(HCTX context, BOOL toTop);
using WTSave_t = BOOL (*)(HCTX context, void* saveInfo);
using WTConfig_t = BOOL (*)(HCTX context, HWND window);
using WTRestore_t = HCTX (*)(HWND window, void* saveInfo, BOOL enable);
using WTExtSet_t = BOOL (*)(HCTX context, UINT extension, void* data);
using WTExtGet_t = BOOL (*)(HCTX context, UINT extension, void* data);
using WTQueueSizeSet_t = BOOL (*)(HCTX context, int size);
using WTQueueSizeGet_t = int (*)(HCTX context);
using WTDataPeek_t = int (*)(HCTX context, UINT first, UINT last, int maxPackets, void* packets, int* count);
using WTMgrOpen_t = HMGR (*)(HWND window, UINT messageBase);
using WTMgrClose_t = BOOL (*)(HMGR manager);
using WTMgrDefContext_t = HCTX (*)(HMGR manager, BOOL system);
using WTMgrDefContextEx_t = HCTX (*)(HMGR manager, UINT device, BOOL system);

// What the host hands a provider. post_message returns nonzero when the message was queued;
// read_setting copies the value of a host setting (NUL-terminated, cut to size) and returns
// its full length, or -1 when the setting is not set.
struct ZentrelWintabHost {
    std::uint32_t version;  // kHostVersion
    void* context;
    int (*post_message)(void* context, HWND window, UINT message, std::uintptr_t wParam, std::intptr_t lParam);
    int (*read_setting)(void* context, const char* key, char* buffer, int size);
};
// Returns nonzero when the provider accepts the host (null: detach).
using ZentrelWintabAttach_t = int (*)(const ZentrelWintabHost* host);
}

constexpr std::uint32_t kHostVersion = 1;
constexpr const char* kAttachEntry = "ZentrelWintabAttach";

// The host side of the table above, in C++ terms.
struct Host {
    std::function<bool(HWND window, UINT message, std::uintptr_t wParam, std::intptr_t lParam)> postMessage;
    // The value of a setting, or an empty text when it is not set.
    std::function<std::string(const std::string& key)> setting;
};

// One loaded provider. Move-only; unloads (detaching the provider first) when destroyed.
class Library {
public:
    Library();
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the provider at path, which must be absolute (nothing is searched), and attaches
    // the host. False with a reason when the file does not load, exports no attach entry or
    // refuses the host.
    bool load(const std::string& path, const Host& host, std::string* error);
    // An entry point of the loaded provider by name; null when missing or nothing is loaded.
    void* symbol(const char* name) const;
    bool isLoaded() const;
    // Detaches and unloads; nothing when not loaded.
    void unload();

private:
    struct State;
    State* state;
};

}  // namespace Wintab
}  // namespace Platform
