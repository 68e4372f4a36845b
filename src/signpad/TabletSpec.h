#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace TORVEX {
namespace SignPad {

// The tablet of a connected device as its driver reports it: the biometric tablet type, the
// input resolution and the workstation's network-card address. Every access is locked.
class TabletSpec {
public:
    std::int32_t tablet_type() const;
    void set_tablet_type(std::int32_t type);
    std::pair<std::int32_t, std::int32_t> resolution() const;
    void set_resolution(std::pair<std::int32_t, std::int32_t> resolution);
    std::vector<unsigned char> nic_address() const;
    void set_nic_address(const std::vector<unsigned char>& address);

private:
    mutable std::mutex mutex;
    std::int32_t type = 0;
    std::pair<std::int32_t, std::int32_t> input_resolution{0, 0};
    std::vector<unsigned char> address;
};

}  // namespace SignPad
}  // namespace TORVEX
