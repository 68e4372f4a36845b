/*
 * Scans the desktop's monitors into one shared list and answers position queries from it. Each
 * scan empties the list, passes every monitor the platform reports through add, which flags pen
 * displays, and then sorts, so the lookups rely on the sorted order. Queries return copies made
 * under the lock and reflect the last scan; a monitor plugged in later appears only after another
 * refresh.
 */
#include "signpad/MonitorEnumerator.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/LogFormat.h"
#include "platform/monitors/Monitors.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

MonitorEnumerator& MonitorEnumerator::instance()
{
    // The first scan runs inside the static's initialisation: a second thread
    // arriving meanwhile waits for it instead of reading an empty list.
    static MonitorEnumerator& enumerator = []() -> MonitorEnumerator& {
        static MonitorEnumerator scanned;
        scanned.wait_for_tablet(1000);
        scanned.refresh();
        return scanned;
    }();
    return enumerator;
}

void MonitorEnumerator::refresh()
{
    // The mutex is recursive because add locks it again on this thread, as this method does when
    // wait_for_tablet calls it.
    std::lock_guard<std::recursive_mutex> guard(lock);
    list.clear();
    tablet_found = false;
    for (const Platform::Monitors::Monitor& m : Platform::Monitors::listMonitors())
        add(MonitorRect{m.x, m.y, m.width, m.height, false}, m.deviceId);
    // Two screens at x 0 and x 1920, widths 1920 and 1280, have right edges 1920 and 3200, so the
    // second ends up last. Equal edges keep the platform's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const MonitorRect& a, const MonitorRect& b) { return a.x + a.width < b.x + b.width; });
}

void MonitorEnumerator::add(const MonitorRect& rect, const std::string& device_id)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    MonitorRect entry = rect;
    entry.is_tablet = device_id.find("WAC") != std::string::npos;
    if (entry.is_tablet)
        tablet_found = true;
    list.push_back(entry);
}

std::vector<MonitorRect> MonitorEnumerator::monitors() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return list;
}

MonitorRect MonitorEnumerator::get_main_monitor() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const MonitorRect& m : list) {
        if (m.x == 0 && m.y == 0)
            return m;
    }
    logSignpad(2, "Signpad lib: no main monitor found");
    return MonitorRect();
}

MonitorRect MonitorEnumerator::get_rightmost_monitor() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (list.empty()) {
        logSignpad(2, "Signpad lib: no monitor found!");
        return MonitorRect();
    }
    return list.back();
}

MonitorRect MonitorEnumerator::get_tablet_monitor() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (const MonitorRect& m : list) {
        if (m.is_tablet)
            return m;
    }
    return get_rightmost_monitor();
}

bool MonitorEnumerator::wait_for_tablet(std::uint32_t timeout_ms)
{
    // Held through the sleeps below, so queries from other threads block until the wait is over.
    std::lock_guard<std::recursive_mutex> guard(lock);
    // 1000 ms gives two retries, thus up to three scans; 1 to 499 ms still gives one retry and a
    // full 500 ms sleep; 0 scans once.
    std::uint32_t retries = timeout_ms == 0 ? 0 : std::max<std::uint32_t>(timeout_ms / 500, 1);
    refresh();
    while (!tablet_found) {
        if (retries > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            refresh();
            --retries;
        } else if (list.size() < 2) {
            logSignpad(2, "Signpad lib: Only one monitor present and monitor not a tablet.");
            return false;
        } else {
            // The true returned here does not mean a pen display was found: get_tablet_monitor
            // then falls back to the rightmost monitor.
            logSignpad(1,
                       "Signpad lib: Multiple monitors, but no tablet detected. Could be virtualized environment or "
                       "unrecognized tablet device.");
            return true;
        }
    }
    return true;
}

void MonitorEnumerator::log_monitors() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    int n = 0;
    for (const MonitorRect& m : list)
        logSignpad(3, makeString("monitor ", ++n, " dimensions: ", m.x, ",", m.y, " (", m.width, "*", m.height, ")"));
}

}  // namespace SignPad
}  // namespace TORVEX
