#pragma once

#include <memory>
#include <string>

#include "signpad/CaptureDevice.h"

namespace TORVEX {
namespace SignPad {

// Signing with the mouse: no device, no driver thread.
class CaptureDeviceMouse : public CaptureDevice {
public:
    static std::shared_ptr<CaptureDevice> connect(const std::string& owner, const std::string& event_prefix);

private:
    CaptureDeviceMouse(const std::string& owner, const std::string& event_prefix);
};

}  // namespace SignPad
}  // namespace TORVEX
