#include "signpad/DeviceDetection.h"

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "base/LogFormat.h"
#include "signpad/PadUtilities.h"
#include "signpad/SignpadLog.h"
#include "signpad/TabletDisplayNames.h"
#include "signpad/WintabFunctions.h"

namespace TORVEX {
namespace SignPad {

namespace {

// Pen-display models by the maximum of the pen's X axis.
struct DtuModel {
    std::int32_t x_max;
    std::int32_t tablet_type;
};
constexpr DtuModel kDtuModels[] = {{22095, 0}, {23671, 1}, {22671, 2}, {22319, 3}, {25631, 4}, {29375, 5}};

// The minimum the PnP id buffer holds (UTF-16 units, the terminator included).
constexpr std::size_t kPnpIdUnits = 32;

// The device's PnP id, read by the size the interface reports for it (so a long id is never
// read past its buffer); false when the query fails.
bool read_pnp_id(Platform::Wintab::UINT category, std::u16string& id)
{
    using namespace Platform::Wintab;
    const UINT bytes = wt_->pWTInfo(category, DVC_PNPID, nullptr);
    if (bytes == 0)
        return false;
    std::u16string buffer(std::max<std::size_t>(kPnpIdUnits, bytes / sizeof(char16_t) + 1), u'\0');
    if (wt_->pWTInfo(category, DVC_PNPID, &buffer[0]) == 0)
        return false;
    buffer.resize(buffer.size() - 1);  // the last unit stays a terminator whatever came back
    id.assign(buffer.c_str());
    return true;
}

}  // namespace

std::int32_t dtu_tablet_type(std::int32_t x_max)
{
    for (const DtuModel& m : kDtuModels) {
        if (m.x_max == x_max)
            return m.tablet_type;
    }
    return -1;
}

std::vector<std::shared_ptr<TabletInfo>> detected_DTU_devices(bool report_unsupported)
{
    using namespace Platform::Wintab;
    std::vector<std::shared_ptr<TabletInfo>> found;
    // Detection runs every few seconds: a missing provider is worth one line, not one a pass.
    static std::atomic<bool> missingReported{false};
    if (!wt_) {
        if (!missingReported.exchange(true))
            logFormat(QtWarningMsg, "SignPad lib: ERROR: Wintab dll is not loaded!");
        return found;
    }
    missingReported = false;
    if (!wt_->pWTInfo)
        return found;

    UINT count = 0;
    if (wt_->pWTInfo(WTI_INTERFACE, IFC_NDEVICES, &count) == 0) {
        logFormat(QtDebugMsg,
                  "SignPad lib: detected_DTU_devices(): IFC_NDEVICES: Information is not supported or no tablet is "
                  "present.");
        count = 0;
    }
    for (UINT i = 0; i < count; ++i) {
        const UINT category = WTI_DEVICES + i;
        AXIS x{};
        AXIS y{};
        if (wt_->pWTInfo(category, DVC_X, &x) == 0) {
            logSignpad(2, "SignPad lib: Function wt_->pWTInfo(WTI_INTERFACE, DVC_X, &x) fails");
            x.axMax = 0;
        }
        if (wt_->pWTInfo(category, DVC_Y, &y) == 0) {
            logSignpad(2, "SignPad lib: Function wt_->pWTInfo(WTI_INTERFACE, DVC_Y, &y) fails");
            y.axMax = 0;
        }
        std::u16string pnp_id;
        std::string serial;
        if (read_pnp_id(category, pnp_id)) {
            try {
                serial = wide_to_utf8(pnp_id);
            } catch (const std::exception&) {
                serial.clear();  // not valid UTF-16: no serial number
            }
            logFormat(QtDebugMsg, "DTU unique number: %s", serial.c_str());
        } else {
            logSignpad(2, "SignPad lib: Function wt_->pWTInfo(WTI_INTERFACE, DVC_PNPID, ..) fails");
        }
        const std::int32_t type = dtu_tablet_type(x.axMax);
        if (type < 0) {
            if (report_unsupported)
                logSignpad(1, makeString("With Wintab detected tablet is not supported DTU. Input maxx and maxy are: ",
                                         x.axMax, ", ", y.axMax));
            continue;
        }
        found.push_back(std::make_shared<TabletInfo>(DTU, type, TabletDisplayNames::instance().first, 0, 0,
                                                     static_cast<std::int32_t>(i), false, 0, serial));
    }
    return found;
}

}  // namespace SignPad
}  // namespace TORVEX
