/*
 * Queries the monitor enumerator for the main, rightmost and tablet monitors and prints its log
 * lines, then the three rectangles. Everything is collected while the log is open and printed
 * after it is finished.
 */
#include <cstdio>

#include "Subcommands.h"
#include "ToolLog.h"
#include "signpad/MonitorEnumerator.h"

using namespace TORVEX::SignPad;

namespace {
void print(const char* what, const MonitorRect& m)
{
    std::printf("%s: %d,%d (%d*%d)%s\n", what, m.x, m.y, m.width, m.height, m.is_tablet ? " pen display" : "");
}
}  // namespace

int runMonitors(const std::vector<std::string>&)
{
    std::vector<std::string> lines;
    MonitorRect main, rightmost, tablet;
    {
        ToolLog log;
        MonitorEnumerator& monitors = MonitorEnumerator::instance();
        monitors.log_monitors();
        main = monitors.get_main_monitor();
        rightmost = monitors.get_rightmost_monitor();
        tablet = monitors.get_tablet_monitor();
        lines = log.finish();
    }
    // Drops the 9-character prefix "Signpad: " where a line has it.
    for (const std::string& line : lines)
        std::printf("%s\n", line.rfind("Signpad: ", 0) == 0 ? line.c_str() + 9 : line.c_str());
    print("main", main);
    print("rightmost", rightmost);
    print("tablet", tablet);
    return 0;
}
