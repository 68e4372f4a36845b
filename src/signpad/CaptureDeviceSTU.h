#pragma once

#include <memory>
#include <string>

#include "signpad/CaptureDevice.h"

namespace TORVEX {
namespace SignPad {

// An STU signature pad: the capture is shown, inked and signed on the pad's own screen.
class CaptureDeviceSTU : public CaptureDevice {
public:
    // Builds the device, its tablet manager (display: the pad's screen) and its driver, and
    // waits (at most 6000 ms) until the driver thread is up; a failure it reports is thrown.
    static std::shared_ptr<CaptureDevice> connect(const std::string& owner, const std::string& event_prefix,
                                                  const std::shared_ptr<TabletInfo>& tablet_info, bool stub,
                                                  const std::shared_ptr<VC_Communicator>& communicator);

private:
    CaptureDeviceSTU(const std::string& owner, const std::string& event_prefix);
};

}  // namespace SignPad
}  // namespace TORVEX
