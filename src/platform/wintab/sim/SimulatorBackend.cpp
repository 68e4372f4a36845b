// The simulator provider's backend: devices and faults set through its control entries.
#include <cstring>
#include <string>

#include "platform/wintab/provider/ProviderCore.h"
#include "platform/wintab/sim/WintabSimulator.h"

#define WINTAB_EXPORT extern "C" __attribute__((visibility("default")))

namespace Platform {
namespace Wintab {

// A host with another version is turned away before the core is touched, so an already attached
// host stays. Null skips the version check and always succeeds, dropping all contexts.
int attachProvider(const ZentrelWintabHost* host)
{
    if (host && host->version != kHostVersion)
        return 0;
    ProviderCore::instance().setHost(host);
    return 1;
}

}  // namespace Wintab
}  // namespace Platform

using namespace Platform::Wintab;

namespace {

constexpr UINT kAxisUnitsCentimeters = 2;
// Fixed point with the whole part in the upper 16 bits. At 1000 lines per centimetre, an axis
// maximum of 20000 describes a pen display about 20 cm wide.
constexpr FIX32 kResolution = 1000u << 16;  // lines per centimetre

AXIS axis(LONG max)
{
    return AXIS{0, max, kAxisUnitsCentimeters, kResolution};
}

}  // namespace

// Clears faults and devices without announcing it. Contexts stay open, and since deliver() rejects
// unknown device indexes they receive nothing until a device is added again.
WINTAB_EXPORT void WintabSimReset()
{
    ProviderCore::instance().setFaults(ProviderFaults{});
    ProviderCore::instance().setDevices({}, false);
}

WINTAB_EXPORT int WintabSimAddDevice(LONG xMax, LONG yMax, LONG pressureMax, const char16_t* pnpId)
{
    ProviderCore& core = ProviderCore::instance();
    std::vector<TabletDevice> devices = core.devices();
    TabletDevice d;
    d.x = axis(xMax);
    d.y = axis(yMax);
    // Pressure has no physical unit, so units and resolution stay 0 and only the range is given.
    d.pressure = AXIS{0, pressureMax, 0, 0};
    d.name = u"Simulated pen display";
    d.pnpId = pnpId ? std::u16string(pnpId) : std::u16string();
    devices.push_back(d);
    // New devices go to the end, so the index equals the previous count and is the number to pass
    // to WintabSimPen.
    const int index = static_cast<int>(devices.size()) - 1;
    core.setDevices(std::move(devices), true);
    return index;
}

WINTAB_EXPORT int WintabSimRemoveDevice(int device)
{
    ProviderCore& core = ProviderCore::instance();
    std::vector<TabletDevice> devices = core.devices();
    if (device < 0 || device >= static_cast<int>(devices.size()))
        return 0;
    // Later devices move down by one: of 0, 1 and 2, removing 1 turns 2 into 1. Contexts keep the
    // device number in their record.
    devices.erase(devices.begin() + device);
    core.setDevices(std::move(devices), true);
    return 1;
}

WINTAB_EXPORT int WintabSimSetFault(const char* fault, int value)
{
    if (!fault)
        return 0;
    ProviderCore& core = ProviderCore::instance();
    // Starts from the current set so that the other faults survive, including what is left of a
    // running failingOverlaps count. An unknown name returns 0 before anything is stored.
    ProviderFaults f = core.faults();
    const std::string name(fault);
    if (name == "unavailable")
        f.unavailable = value != 0;
    else if (name == "deviceCountFails")
        f.deviceCountFails = value != 0;
    else if (name == "noDefaultContexts")
        f.noDefaultContexts = value != 0;
    else if (name == "openObscured")
        f.openObscured = value != 0;
    else if (name == "failingOverlaps")
        f.failingOverlaps = value;
    else if (name == "queueLimit")
        f.queueLimit = value;
    else if (name == "extraPacketsReported")
        f.extraPacketsReported = value;
    else
        return 0;
    core.setFaults(f);
    return 1;
}

// Separate from the named faults because it needs an axis item as key. The entry stays until
// WintabSimReset.
WINTAB_EXPORT void WintabSimSetAxisAnswerSize(UINT item, UINT bytes)
{
    ProviderCore& core = ProviderCore::instance();
    ProviderFaults f = core.faults();
    f.axisAnswerSizes[item] = bytes;
    core.setFaults(f);
}

// Returns 1 only if a packet was queued. 0 covers an unknown device, no context willing to take
// the pen, a sample without a relevant change, and a full queue.
WINTAB_EXPORT int WintabSimPen(int device, std::uint32_t time, LONG x, LONG y, UINT pressure, UINT buttons)
{
    if (device < 0)
        return 0;
    PenSample s;
    s.time = time;
    s.buttons = buttons;
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    return ProviderCore::instance().deliver(static_cast<std::size_t>(device), s) ? 1 : 0;
}

WINTAB_EXPORT int WintabSimContextCount()
{
    return static_cast<int>(ProviderCore::instance().openContexts().size());
}

// n counts open contexts from the oldest, so closing one shifts those after it. Either output may
// be null if it is not needed.
WINTAB_EXPORT int WintabSimContext(int n, LOGCONTEXTW* out, int* queueSize)
{
    const auto contexts = ProviderCore::instance().openContexts();
    if (n < 0 || n >= static_cast<int>(contexts.size()))
        return 0;
    if (out)
        *out = contexts[static_cast<std::size_t>(n)].first;
    if (queueSize)
        *queueSize = contexts[static_cast<std::size_t>(n)].second;
    return 1;
}
