#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/wintab/Wintab.h"

// The simulator provider: pen displays that exist only in memory, for tests and demos. It
// keeps the interface's contract (axes, default contexts, WT_CTXOPEN posted when a context
// opens, status bits, queue sizes, packets scaled through the context, WT_INFOCHANGE when a
// display is plugged or unplugged) and can be told to misbehave. Its control entries are
// exported beside the interface's; SimulatorControl finds them in a loaded provider.
namespace Platform {
namespace Wintab {

extern "C" {
using WintabSimReset_t = void (*)();
using WintabSimAddDevice_t = int (*)(LONG xMax, LONG yMax, LONG pressureMax, const char16_t* pnpId);
using WintabSimRemoveDevice_t = int (*)(int device);
using WintabSimSetFault_t = int (*)(const char* fault, int value);
using WintabSimSetAxisAnswerSize_t = void (*)(UINT item, UINT bytes);
using WintabSimPen_t = int (*)(int device, std::uint32_t time, LONG x, LONG y, UINT pressure, UINT buttons);
using WintabSimContextCount_t = int (*)();
using WintabSimContext_t = int (*)(int n, LOGCONTEXTW* out, int* queueSize);
}

class SimulatorControl {
public:
    // Throws std::runtime_error when the library is no simulator.
    explicit SimulatorControl(const Library& library)
        : reset_(find<WintabSimReset_t>(library, "WintabSimReset")),
          add_(find<WintabSimAddDevice_t>(library, "WintabSimAddDevice")),
          remove_(find<WintabSimRemoveDevice_t>(library, "WintabSimRemoveDevice")),
          fault_(find<WintabSimSetFault_t>(library, "WintabSimSetFault")),
          axisSize_(find<WintabSimSetAxisAnswerSize_t>(library, "WintabSimSetAxisAnswerSize")),
          pen_(find<WintabSimPen_t>(library, "WintabSimPen")),
          count_(find<WintabSimContextCount_t>(library, "WintabSimContextCount")),
          context_(find<WintabSimContext_t>(library, "WintabSimContext"))
    {
    }

    // No devices, no faults.
    void reset() const { reset_(); }
    // Plugs a display in (WT_INFOCHANGE to open contexts); its device number.
    int addDevice(LONG xMax, LONG yMax, LONG pressureMax, const std::u16string& pnpId) const
    {
        return add_(xMax, yMax, pressureMax, pnpId.c_str());
    }
    // Unplugs a display (WT_INFOCHANGE); later numbers move down by one.
    bool removeDevice(int device) const { return remove_(device) != 0; }
    // "unavailable", "deviceCountFails", "noDefaultContexts", "openObscured" (new contexts
    // open beneath another application's; 0/1), "failingOverlaps" (count),
    // "queueLimit" (packets), "extraPacketsReported" (count).
    void setFault(const std::string& fault, int value) const
    {
        if (!fault_(fault.c_str(), value))
            throw std::runtime_error("unknown simulator fault " + fault);
    }
    // The size an axis query (DVC_X, DVC_Y, DVC_NPRESSURE) answers; 0 fails it.
    void setAxisAnswerSize(UINT item, UINT bytes) const { axisSize_(item, bytes); }
    // A pen sample in device units (y upwards); true when a context queued it.
    bool pen(int device, std::uint32_t time, LONG x, LONG y, UINT pressure, UINT buttons = 1) const
    {
        return pen_(device, time, x, y, pressure, buttons) != 0;
    }
    int contextCount() const { return count_(); }
    // The n-th open context (oldest first) with its current status and queue size.
    bool context(int n, LOGCONTEXTW* out, int* queueSize) const { return context_(n, out, queueSize) != 0; }

private:
    template <typename F>
    static F find(const Library& library, const char* name)
    {
        auto f = reinterpret_cast<F>(library.symbol(name));
        if (!f)
            throw std::runtime_error(std::string("not a simulator provider: no ") + name);
        return f;
    }

    WintabSimReset_t reset_;
    WintabSimAddDevice_t add_;
    WintabSimRemoveDevice_t remove_;
    WintabSimSetFault_t fault_;
    WintabSimSetAxisAnswerSize_t axisSize_;
    WintabSimPen_t pen_;
    WintabSimContextCount_t count_;
    WintabSimContext_t context_;
};

}  // namespace Wintab
}  // namespace Platform
