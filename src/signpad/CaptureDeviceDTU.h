#pragma once

#include <memory>
#include <string>

#include "signpad/CaptureDevice.h"

namespace TORVEX {
namespace SignPad {

// A pen display: read through the pen-tablet interface on this side, or through the proxy
// driver when it is attached on the remote-desktop client.
class CaptureDeviceDTU : public CaptureDevice {
public:
    static std::shared_ptr<CaptureDevice> connect(const std::string& owner, const std::string& event_prefix,
                                                  const std::shared_ptr<TabletInfo>& info, bool stub,
                                                  const std::shared_ptr<VC_Communicator>& communicator, bool biometric);

private:
    CaptureDeviceDTU(const std::string& owner, const std::string& event_prefix, bool biometric);
};

}  // namespace SignPad
}  // namespace TORVEX
