// The device detector is process-wide and several tests put stand-in detections, remote
// devices or an unlisted mouse in place: after every test the real sources come back, so no
// test depends on which ran before it in the same process.
#include <gtest/gtest.h>

#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"

namespace {

class DetectorReset : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        using namespace TORVEX::SignPad;
        CaptureDevice::clear_remote_devices();
        CaptureDevice::set_mouse_device_listed(true);
        DeviceDetector::instance().set_local_sources({}, {});
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DetectorReset);
    return true;
}();

}  // namespace
