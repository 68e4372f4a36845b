/*
 * Lists the Wacom STU pads on USB and remembers under which device path each was found. Detection
 * connects to one pad after another, reads its identity, screen size and serial number, and builds
 * a shared record for it. The path is not part of that record: it goes into a process-wide table
 * beside it, where stu_device_path looks it up by the record's address. The table holds weak
 * pointers, so it keeps no record alive, and its mutex lets detection and lookup run on different
 * threads.
 */
#include "signpad/STUDetection.h"

#include <QtGlobal>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/LogFormat.h"
#include "platform/stukit/StuKit.h"
#include "signpad/DeviceDetection.h"

namespace TORVEX {
namespace SignPad {

namespace {

// Lies outside the 0 to 5 that TabletInfo::get_tablet_dpi knows, so the dpi of an STU record is 0.
constexpr std::int32_t kStuTabletType = 6;

// The device path of each STU record detection built, for as long as the record lives.
class DevicePaths {
public:
    void remember(const std::shared_ptr<TabletInfo>& info, const std::string& path)
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Entry> kept;
        for (Entry& entry : entries) {
            // Entries whose record is gone are dropped on each insertion, so the table does not
            // grow with every detection.
            if (!entry.first.expired())
                kept.push_back(std::move(entry));
        }
        kept.emplace_back(info, path);
        entries.swap(kept);
    }

    std::string find(const TabletInfo& info)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const Entry& entry : entries) {
            const std::shared_ptr<TabletInfo> known = entry.first.lock();
            // Compares addresses, not contents: a copy of a record is not found. An entry whose
            // record is gone locks to null and so matches nothing.
            if (known.get() == &info)
                return entry.second;
        }
        return std::string();
    }

private:
    using Entry = std::pair<std::weak_ptr<TabletInfo>, std::string>;
    std::mutex mutex;
    std::vector<Entry> entries;
};

DevicePaths& device_paths()
{
    static DevicePaths paths;
    return paths;
}

}  // namespace

std::string stu_model_name(std::uint16_t product_id)
{
    // A pad with an id not listed, such as 0xA7, still gets a record, under the default name.
    switch (product_id) {
        case 0xA1:
            return "STU_500";
        case 0xA2:
            return "STU_300";
        case 0xA3:
            return "STU_520A";
        case 0xA4:
            return "STU_430";
        case 0xA5:
            return "STU_530";
        case 0xA6:
            return "STU_430V";
        case 0xA8:
            return "STU_540";
        default:
            return "Unsupported tablet";
    }
}

std::string stu_device_path(const TabletInfo& info)
{
    return device_paths().find(info);
}

std::vector<std::shared_ptr<TabletInfo>> detect_STU_devices()
{
    namespace Kit = WacomGSS::STU;
    std::vector<std::shared_ptr<TabletInfo>> found;
    try {
        // An exception outside the two inner try blocks ends the detection, but the records built
        // until then are still returned.
        const std::vector<Kit::UsbDevice> devices = Kit::getUsbDevices();
        for (std::size_t n = 0; n < devices.size(); ++n) {
            auto intf = std::make_unique<Kit::UsbInterface>();
            const std::error_code error = intf->connect(devices[n], false);
            if (error) {
                // The pads after this one are not looked at in this detection.
                logFormat(QtCriticalMsg, "SignPad lib: Error returned from connect: %s", error.message().c_str());
                break;
            }
            Kit::Tablet tablet(std::move(intf), nullptr, nullptr);
            const std::uint16_t product_id = tablet.getProductId();
            const Kit::Capability capability = tablet.getCapability();
            std::string eserial;
            std::string uid2;
            // A pad may not support this query, so a failure leaves the string empty and the pad
            // stays in the list; the same holds for the second id below.
            try {
                eserial = tablet.getEserial();
            } catch (const std::exception&) {
            }
            try {
                uid2 = tablet.getUid2();
            } catch (const std::exception&) {
            }
            auto info = std::make_shared<TabletInfo>(
                STU, kStuTabletType, stu_model_name(product_id), capability.screenWidth, capability.screenHeight,
                static_cast<std::int32_t>(n), false, 0, eserial.empty() ? uid2 : eserial);
            device_paths().remember(info, devices[n].fileName);
            found.push_back(std::move(info));
        }
    } catch (const std::exception& e) {
        logFormat(QtCriticalMsg, "SignPad lib: Exception thrown (detecting STU USB devices): %s", e.what());
    }
    return found;
}

}  // namespace SignPad
}  // namespace TORVEX
