#pragma once

#include <memory>
#include <vector>

#include "signpad/TabletInfo.h"

namespace TORVEX {
namespace SignPad {

// Detection of the locally attached devices and the loading of the pen-display interface.
// Each detection builds fresh TabletInfo records (fresh instance ids).
std::vector<std::shared_ptr<TabletInfo>> detect_STU_devices();
std::vector<std::shared_ptr<TabletInfo>> detected_DTU_devices(bool report_unsupported);

// The DTU model (tablet type 0..5) of a pen display by its X-axis maximum; -1 when unsupported.
std::int32_t dtu_tablet_type(std::int32_t x_max);

// Loads the pen-display interface; false (logged) when it is missing or incomplete.
bool load_wintab();
void unload_wintab();

}  // namespace SignPad
}  // namespace TORVEX
