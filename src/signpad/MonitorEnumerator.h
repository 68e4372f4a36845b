#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace TORVEX {
namespace SignPad {

// A monitor's rectangle on the virtual screen; is_tablet marks a pen display.
struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool is_tablet = false;
};

// The process-wide list of monitors, sorted by right edge: which is the main one, the
// rightmost, the pen display. A monitor is a pen display when its device id (the EDID
// manufacturer, or the monitor's name) contains "WAC", in that case. The first use waits up
// to 1000 ms for a pen display that is still starting.
class MonitorEnumerator {
public:
    static MonitorEnumerator& instance();

    void refresh();
    std::vector<MonitorRect> monitors() const;
    // The first monitor at (0, 0); empty (logged) when none.
    MonitorRect get_main_monitor() const;
    // The last of the sorted list; empty (logged) when there is none.
    MonitorRect get_rightmost_monitor() const;
    // The first pen display, or the rightmost monitor.
    MonitorRect get_tablet_monitor() const;
    // Re-enumerates every 500 ms until a pen display shows up or the time is over; false
    // only for a single monitor that is no pen display.
    bool wait_for_tablet(std::uint32_t timeout_ms);
    void log_monitors() const;

private:
    MonitorEnumerator() = default;
    void add(const MonitorRect& rect, const std::string& device_id);

    mutable std::recursive_mutex lock;
    bool tablet_found = false;
    std::vector<MonitorRect> list;
};

}  // namespace SignPad
}  // namespace TORVEX
