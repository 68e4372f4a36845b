#include "signpad/DeviceDetection.h"

#include <QtGlobal>
#include <atomic>

#include "base/LogFormat.h"

namespace TORVEX {
namespace SignPad {

namespace {
// Whether load_wintab has run (the entry-point table exists, possibly empty).
std::atomic<bool> wintab_table{false};
}  // namespace

std::vector<std::shared_ptr<TabletInfo>> detected_DTU_devices(bool)
{
    if (!wintab_table) {
        logFormat(QtCriticalMsg, "SignPad lib: ERROR: Wintab dll is not loaded!");
        return {};
    }
    // The table holds no entry points: no pen display can be queried.
    return {};
}

bool load_wintab()
{
    wintab_table = true;
    logFormat(QtWarningMsg, "Signpad lib: Could not load Wintab32.dll. Locally connected DTU tablets wont work!");
    return false;
}

void unload_wintab() {}

}  // namespace SignPad
}  // namespace TORVEX
