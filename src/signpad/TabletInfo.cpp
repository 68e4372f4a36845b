/*
 * Describes one signing device and gives each locally built record an instance id from a
 * process-wide counter. The constructor without an id draws one and delegates to the constructor
 * that takes it, so the members are set in one place.
 */
#include "signpad/TabletInfo.h"

#include <atomic>
#include <cmath>

#include "base/LogFormat.h"
#include "signpad/SignpadLog.h"

namespace TORVEX {
namespace SignPad {

namespace {

// Holds the id given out last, not the next one, which is why the first id drawn is 2.
std::atomic<std::int32_t> next_instance_id_counter{1};

std::int32_t next_instance_id()
{
    std::int32_t current = next_instance_id_counter.load();
    std::int32_t value;
    do {
        // After 99 the count starts again at 1, so an id is unique only among the last 99 drawn. A
        // failed exchange reloads current, and the value is worked out anew.
        value = current + 1 > 99 ? 1 : current + 1;
    } while (!next_instance_id_counter.compare_exchange_weak(current, value));
    return value;
}

}  // namespace

TabletInfo::TabletInfo(std::int32_t device_type, std::int32_t tablet_type, const std::string& tablet_name,
                       std::int32_t screen_width, std::int32_t screen_height, std::int32_t device_index, bool is_remote,
                       std::int32_t client_instance_id, const std::string& serial_number)
    : TabletInfo(device_type, tablet_type, tablet_name, screen_width, screen_height, device_index, is_remote,
                 client_instance_id, serial_number, next_instance_id())
{
}

TabletInfo::TabletInfo(std::int32_t device_type, std::int32_t tablet_type, const std::string& tablet_name,
                       std::int32_t screen_width, std::int32_t screen_height, std::int32_t device_index, bool is_remote,
                       std::int32_t client_instance_id, const std::string& serial_number, std::int32_t instance_id)
    : screen_width(screen_width),
      screen_height(screen_height),
      instance_id(instance_id),
      client_instance_id(client_instance_id),
      device_index(device_index),
      tablet_type(tablet_type),
      tablet_name(tablet_name),
      serial_number(serial_number),
      is_remote(is_remote),
      device_type(device_type)
{
}

int TabletInfo::get_tablet_dpi() const
{
    struct Model {
        int width, height;
        double diagonal;
    };
    static const Model models[] = {{1280, 800, 10.1},  {1920, 1080, 10.6}, {1024, 600, 10.1},
                                   {1920, 1080, 10.1}, {1920, 1080, 11.6}, {1920, 1080, 13.3}};
    // The type is the index into the table, so this check also keeps the access below in bounds.
    if (tablet_type < 0 || tablet_type > 5) {
        logSignpad(1,
                   makeString("TabletInfo::get_tablet_dpi(): Dpi is not defined for tablet type ", tablet_type, "."));
        return 0;
    }
    const Model& m = models[tablet_type];
    // Diagonal in pixels divided by diagonal in inches, cut to a whole number. Type 0: the root of
    // 1280² + 800² is about 1509.4, divided by 10.1 gives 149.
    return static_cast<int>(std::sqrt(double(m.width) * m.width + double(m.height) * m.height) / m.diagonal);
}

}  // namespace SignPad
}  // namespace TORVEX
