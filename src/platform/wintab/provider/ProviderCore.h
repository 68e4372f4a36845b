#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wintab/Wintab.h"

// The provider side of the pen-tablet interface, shared by every provider: the device list,
// open contexts with their packet queues, the overlap order and the messages posted into the
// host's windows. A provider's backend fills the device list and delivers pen samples; the
// exported entry points forward here.
namespace Platform {
namespace Wintab {

struct TabletDevice {
    AXIS x{};
    AXIS y{};
    AXIS pressure{};
    std::u16string name;
    std::u16string pnpId;
};

// One pen sample in device units, y growing upwards (the interface's own orientation).
struct PenSample {
    std::uint32_t time = 0;     // ms
    std::uint32_t buttons = 0;  // bit n: button n held
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t pressure = 0;
};

// Misbehaviour a simulator can ask for; a real backend leaves it alone.
struct ProviderFaults {
    bool unavailable = false;              // the service answers nothing
    bool deviceCountFails = false;         // the device-count query fails
    bool noDefaultContexts = false;        // no device has a default context
    int failingOverlaps = 0;               // the next this many WTOverlap calls change nothing
    bool openObscured = false;             // new contexts open beneath another application's
    int queueLimit = 1000;                 // the largest queue size accepted
    int extraPacketsReported = 0;          // WTPacketsGet reports this many packets more than it copied
    std::map<UINT, UINT> axisAnswerSizes;  // axis item -> bytes answered (0: the query fails)
};

class ProviderCore {
public:
    static ProviderCore& instance();

    // Null detaches: every context is dropped without messages and nothing is posted anymore.
    void setHost(const ZentrelWintabHost* host);
    // Whether the input service behind the provider is there at all (without it every query
    // answers nothing).
    void setAvailable(bool available);
    // A host setting; empty when unset or without a host.
    std::string setting(const std::string& key) const;

    // Replaces the devices; announce posts WT_INFOCHANGE to every context's window.
    void setDevices(std::vector<TabletDevice> devices, bool announce);
    std::vector<TabletDevice> devices() const;
    void setFaults(const ProviderFaults& faults);
    ProviderFaults faults() const;
    // Queues the sample in the topmost enabled context of that device (mapped through the
    // context) and posts WT_PACKET; false when no context takes it.
    bool deliver(std::size_t device, const PenSample& sample);
    // Open contexts, oldest first: their records (with the current status) and queue sizes.
    std::vector<std::pair<LOGCONTEXTW, int>> openContexts() const;

    // The entry points.
    UINT info(UINT category, UINT index, void* output);
    HCTX open(HWND window, const LOGCONTEXTW* context, BOOL enable);
    BOOL close(HCTX context);
    BOOL get(HCTX context, LOGCONTEXTW* out);
    BOOL set(HCTX context, const LOGCONTEXTW* in);
    BOOL enable(HCTX context, BOOL enable);
    BOOL packet(HCTX context, UINT serial, void* out);
    int packetsGet(HCTX context, int maxPackets, void* out);
    BOOL overlap(HCTX context, BOOL toTop);
    BOOL save(HCTX context, void* out);
    BOOL config(HCTX context, HWND window);
    HCTX restore(HWND window, void* saved, BOOL enable);
    BOOL extSet(HCTX context, UINT extension, void* data);
    BOOL extGet(HCTX context, UINT extension, void* data);
    BOOL queueSizeSet(HCTX context, int size);
    int queueSizeGet(HCTX context);
    int dataPeek(HCTX context, UINT first, UINT last, int maxPackets, void* out, int* count);
    HMGR managerOpen(HWND window, UINT messageBase);
    BOOL managerClose(HMGR manager);
    HCTX managerDefaultContext(HMGR manager, UINT device, BOOL system);

private:
    struct Packet {
        UINT serial;
        std::vector<std::uint32_t> fields;
    };
    struct Context {
        HWND window = 0;
        LOGCONTEXTW record{};
        bool enabled = false;
        int queueSize = 8;
        std::deque<Packet> queue;
        UINT nextSerial = 1;
        bool haveLast = false;
        PenSample last{};
        std::int32_t lastX = 0, lastY = 0;
        bool overflowed = false;
        std::map<UINT, std::uint32_t> extensions;
    };
    struct Post {
        HWND window;
        UINT message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };

    ProviderCore() = default;
    Context* find(HCTX context);
    UINT statusOf(std::uintptr_t id, const Context& c) const;
    LOGCONTEXTW defaultContext(std::size_t device) const;
    static std::vector<std::uint32_t> format(Context& c, const PenSample& sample, UINT serial, bool* wanted);
    void send(const std::vector<Post>& posts) const;

    mutable std::mutex mutex;
    const ZentrelWintabHost* host = nullptr;
    bool available = true;
    std::vector<TabletDevice> deviceList;
    ProviderFaults faultSet;
    std::map<std::uintptr_t, Context> contexts;
    // Overlap order, top first. The system's own context (kSystemContext, never in contexts)
    // takes the pen where no context above it does.
    std::vector<std::uintptr_t> order{kSystemContext};
    static constexpr std::uintptr_t kSystemContext = 0;
    std::uintptr_t nextHandle = 1;
    std::map<std::uintptr_t, HWND> managers;
};

// Each provider module defines it: starts (host) or stops (null) its backend and hands the
// host to the core. Nonzero when the provider accepts the host.
int attachProvider(const ZentrelWintabHost* host);

}  // namespace Wintab
}  // namespace Platform
