#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "signpad/TabletInfo.h"

namespace TORVEX {
namespace SignPad {

// The process-wide registry of connectable devices: the remote client's devices first, then
// the local pen displays, pads and the mouse. A rebuild gives every local device a new id.
class DeviceDetector {
public:
    static DeviceDetector& instance();

    // Re-detects the local devices; true when the device list was rebuilt.
    bool detect(bool report_unsupported);
    // Replaces the remote list (fresh ids, client ids kept); shown after the next rebuild.
    void set_remote_devices(const TabletList& devices);
    std::shared_ptr<TabletInfo> find(std::int32_t instance_id) const;
    TabletList devices() const;
    // The device list without the mouse.
    TabletList tablets() const;

    // Where local devices come from: by default the pen-display and pad detections of the
    // drivers; a test may put stand-ins in their place (empty functions restore the defaults).
    using PenDisplaySource = std::function<TabletList(bool report_unsupported)>;
    using PadSource = std::function<TabletList()>;
    void set_local_sources(PenDisplaySource pen_displays, PadSource pads);

private:
    DeviceDetector();

    mutable std::recursive_mutex lock;
    TabletList device_list;
    TabletList local_list;
    TabletList remote_list;
    PenDisplaySource pen_displays;
    PadSource pads;
};

}  // namespace SignPad
}  // namespace TORVEX
