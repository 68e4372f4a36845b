#pragma once

#include <cstdint>

namespace TORVEX {
namespace SignPad {

// What CaptureDevice::get_event hands the caller: ACTION (an EventAction) or TERMINATE (the
// capture ended on the device's side; release the device). Skip types you do not know.
class Event {
public:
    enum TYPE : std::int32_t { ACTION = 2, TERMINATE = 4 };

    explicit Event(std::int32_t type) : type(type) {}
    virtual ~Event() = default;

    std::int32_t type;  // an Event::TYPE
};

}  // namespace SignPad
}  // namespace TORVEX
