#pragma once

#include <string>
#include <vector>

// The monitors of the X display named by DISPLAY, as RandR lists them (one entry per RandR
// monitor, so a screen split with `xrandr --setmonitor` shows its parts). Nothing without a
// display.
namespace Platform {
namespace Monitors {

struct Monitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    std::string name;  // the RandR monitor's name
    // The manufacturer id of the monitor's first output from its EDID (three letters such as
    // "WAC"); the monitor's name when it has no output or no EDID.
    std::string deviceId;
};

std::vector<Monitor> listMonitors();

}  // namespace Monitors
}  // namespace Platform
