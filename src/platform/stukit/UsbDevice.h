#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace WacomGSS {
namespace STU {

constexpr std::uint16_t VendorId_Wacom = 0x056a;

// One attached pad as enumeration finds it.
struct UsbDevice {
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    std::string fileName;       // the device path; unique for as long as the pad stays plugged in
    std::string bulkFileName;   // the path of the bulk endpoint; empty when the pad has none
    std::uint32_t devInst = 0;  // the device instance number
};

// The attached STU pads, in the order they were plugged in: the list keeps its order until a
// pad is plugged in or pulled out.
std::vector<UsbDevice> getUsbDevices();

}  // namespace STU
}  // namespace WacomGSS
