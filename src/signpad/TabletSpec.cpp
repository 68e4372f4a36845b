/*
 * Keeps a tablet's type, input resolution and address behind one mutex that each call locks
 * separately, so a type and a resolution read one after the other may belong to different updates.
 */
#include "signpad/TabletSpec.h"

namespace TORVEX {
namespace SignPad {

std::int32_t TabletSpec::tablet_type() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return type;
}

void TabletSpec::set_tablet_type(std::int32_t value)
{
    std::lock_guard<std::mutex> guard(mutex);
    type = value;
}

std::pair<std::int32_t, std::int32_t> TabletSpec::resolution() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return input_resolution;
}

void TabletSpec::set_resolution(std::pair<std::int32_t, std::int32_t> value)
{
    std::lock_guard<std::mutex> guard(mutex);
    input_resolution = value;
}

std::vector<unsigned char> TabletSpec::nic_address() const
{
    std::lock_guard<std::mutex> guard(mutex);
    // The return value is copied before the guard unlocks, so a concurrent set_nic_address cannot
    // change the vector during the copy.
    return address;
}

void TabletSpec::set_nic_address(const std::vector<unsigned char>& value)
{
    std::lock_guard<std::mutex> guard(mutex);
    address = value;
}

}  // namespace SignPad
}  // namespace TORVEX
