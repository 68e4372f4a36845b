#pragma once

#include <cstdint>
#include <string>

#include "signpad/TabletInfo.h"

namespace TORVEX {
namespace SignPad {

// The model name of an STU pad by its USB product id ("Unsupported tablet" for others).
std::string stu_model_name(std::uint16_t product_id);

// The device path of the pad that detection described by this record, so that the driver
// opens that very pad again even when pads were plugged or pulled since (its position in the
// list may then name another one). Empty for a record that STU detection did not build.
std::string stu_device_path(const TabletInfo& info);

}  // namespace SignPad
}  // namespace TORVEX
