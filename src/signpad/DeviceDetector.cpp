/*
 * Keeps the list of devices that can be connected. detect asks the local sources, adds the mouse
 * when it is listed and puts the remote records in front; the lookups read that result. One
 * recursive lock covers the lists and the sources' run, so readers wait while a detection is under
 * way. New sources or remote devices show up only after the next detect.
 */
#include "signpad/DeviceDetector.h"

#include <algorithm>

#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetection.h"

namespace TORVEX {
namespace SignPad {

DeviceDetector& DeviceDetector::instance()
{
    static DeviceDetector detector;
    return detector;
}

DeviceDetector::DeviceDetector()
{
    set_local_sources(nullptr, nullptr);
}

void DeviceDetector::set_local_sources(PenDisplaySource penDisplaySource, PadSource padSource)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // An empty source selects the built-in detection, which is how the constructor sets both.
    pen_displays = penDisplaySource ? std::move(penDisplaySource) : PenDisplaySource(detected_DTU_devices);
    pads = padSource ? std::move(padSource) : PadSource(detect_STU_devices);
}

bool DeviceDetector::detect(bool report_unsupported)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    const bool hasMouse = std::any_of(device_list.begin(), device_list.end(),
                                      [](const auto& info) { return info->device_type == MOUSE; });
    // The mouse does not count as a tablet: mouse and one pad give 2 > 1, a mouse alone 1 > 1.
    const bool hasTablets = device_list.size() > (hasMouse ? 1u : 0u);

    const TabletList dtu = pen_displays(report_unsupported);
    const TabletList stu = pads();

    const bool listed = CaptureDevice::is_mouse_device_listed();
    // hasTablets forces one more rebuild after the last tablet is gone, which takes it off the
    // list. While a tablet is present every pass rebuilds, so true does not mean that something
    // changed.
    const bool rebuild = !dtu.empty() || !stu.empty() || !remote_list.empty() || listed != hasMouse || hasTablets;
    if (!rebuild)
        return false;

    local_list.clear();
    local_list.insert(local_list.end(), dtu.begin(), dtu.end());
    local_list.insert(local_list.end(), stu.begin(), stu.end());
    if (listed)
        local_list.push_back(std::make_shared<TabletInfo>(MOUSE, 6, "Mouse", 0, 0, 0, false, 0, ""));
    // The remote records are shared with remote_list and keep their instance ids from pass to
    // pass, while the local ones are replaced.
    device_list = remote_list;
    device_list.insert(device_list.end(), local_list.begin(), local_list.end());
    return true;
}

void DeviceDetector::set_remote_devices(const TabletList& devices)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    remote_list.clear();
    // New records are built, so the caller's own are not shared; client_instance_id is carried
    // over.
    for (const auto& d : devices)
        remote_list.push_back(std::make_shared<TabletInfo>(d->device_type, d->tablet_type, d->tablet_name,
                                                           d->screen_width, d->screen_height, d->device_index,
                                                           d->is_remote, d->client_instance_id, d->serial_number));
}

std::shared_ptr<TabletInfo> DeviceDetector::find(std::int32_t instance_id) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const auto& info : device_list) {
        if (info->instance_id == instance_id)
            return info;
    }
    return nullptr;
}

TabletList DeviceDetector::devices() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return device_list;
}

TabletList DeviceDetector::tablets() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    TabletList out;
    for (const auto& info : device_list) {
        if (info->device_type != MOUSE)
            out.push_back(info);
    }
    return out;
}

}  // namespace SignPad
}  // namespace TORVEX
