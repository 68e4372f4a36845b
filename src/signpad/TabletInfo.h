#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signpad/ApiType.h"

namespace TORVEX {
namespace SignPad {

// One device that can be connected: an STU pad, a DTU pen display, the mouse, or one of
// those attached to the remote-desktop client. Immutable once built; shared.
class TabletInfo {
public:
    // A device of this side: draws a fresh instance id (2, 3 … 99, then 1 again).
    TabletInfo(std::int32_t device_type, std::int32_t tablet_type, const std::string& tablet_name,
               std::int32_t screen_width, std::int32_t screen_height, std::int32_t device_index, bool is_remote,
               std::int32_t client_instance_id, const std::string& serial_number);
    // A record as received from the other side, its instance id included.
    TabletInfo(std::int32_t device_type, std::int32_t tablet_type, const std::string& tablet_name,
               std::int32_t screen_width, std::int32_t screen_height, std::int32_t device_index, bool is_remote,
               std::int32_t client_instance_id, const std::string& serial_number, std::int32_t instance_id);

    // Dots per inch of a DTU pen display model; 0 (logged) for any other type.
    int get_tablet_dpi() const;

    const std::int32_t screen_width;
    const std::int32_t screen_height;
    const std::int32_t instance_id;
    const std::int32_t client_instance_id;
    const std::int32_t device_index;
    const std::int32_t tablet_type;
    const std::string tablet_name;
    const std::string serial_number;
    const bool is_remote;
    const std::int32_t device_type;  // an APITYPE
};

using TabletList = std::vector<std::shared_ptr<TabletInfo>>;

}  // namespace SignPad
}  // namespace TORVEX
