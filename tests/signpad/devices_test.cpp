#include <gtest/gtest.h>

#include "PadTestSupport.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"

using namespace TORVEX::SignPad;

namespace {

std::vector<int> ids(const TabletList& list)
{
    std::vector<int> out;
    for (const auto& info : list)
        out.push_back(info->instance_id);
    return out;
}

std::shared_ptr<TabletInfo> pad(const std::string& name)
{
    return std::make_shared<TabletInfo>(STU, 6, name, 800, 480, 0, false, 0, "serial");
}

// The id drawn after `id`: 2, 3 … 99, then 1 again.
int after(int id)
{
    return id + 1 > 99 ? 1 : id + 1;
}

// Stand-in local devices: how many pads are attached now (the real sources come back after
// each test: detector_reset.cpp).
struct Attached {
    int pads = 0;
    int penDisplays = 0;
    void install()
    {
        DeviceDetector::instance().set_local_sources(
            [this](bool) {
                TabletList out;
                for (int i = 0; i < penDisplays; ++i)
                    out.push_back(std::make_shared<TabletInfo>(DTU, 3, "Signature Display", 0, 0, i, false, 0, "pnp"));
                return out;
            },
            [this] {
                TabletList out;
                for (int i = 0; i < pads; ++i)
                    out.push_back(pad("STU_530"));
                return out;
            });
    }
};

// Starts from no devices at all, whatever tests before left in the process-wide detector.
void startEmpty(Attached& attached)
{
    attached.install();
    CaptureDevice::clear_remote_devices();
    CaptureDevice::set_mouse_device_listed(false);
    DeviceDetector::instance().detect(false);
    ASSERT_TRUE(DeviceDetector::instance().devices().empty());
}

}  // namespace

TEST(DeviceDetector, MouseOnlyMachineKeepsItsId)
{
    DeviceDetector& detector = DeviceDetector::instance();
    Attached none;
    startEmpty(none);
    CaptureDevice::set_mouse_device_listed(true);
    EXPECT_TRUE(detector.detect(false));
    ASSERT_EQ(detector.devices().size(), 1u);
    const auto mouse = detector.devices()[0];
    const int id = mouse->instance_id;
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 99);
    EXPECT_EQ(mouse->tablet_name, "Mouse");
    EXPECT_EQ(mouse->device_type, MOUSE);
    EXPECT_EQ(mouse->tablet_type, 6);
    EXPECT_FALSE(detector.detect(false));
    EXPECT_EQ(ids(detector.devices()), std::vector<int>{id});
    EXPECT_EQ(detector.find(id), mouse);
    EXPECT_TRUE(detector.tablets().empty());

    // Unlisting the mouse rebuilds to nothing; listing it again brings a new id.
    CaptureDevice::set_mouse_device_listed(false);
    EXPECT_TRUE(detector.detect(false));
    EXPECT_TRUE(detector.devices().empty());
    EXPECT_FALSE(detector.find(id));
    EXPECT_FALSE(detector.detect(false));
    CaptureDevice::set_mouse_device_listed(true);
    EXPECT_TRUE(detector.detect(false));
    EXPECT_EQ(ids(detector.devices()), std::vector<int>{after(id)});
}

TEST(DeviceDetector, AttachedPadsGetNewIdsAtEveryDetectionAndIdsWrapAfter99)
{
    DeviceDetector& detector = DeviceDetector::instance();
    Attached attached;
    startEmpty(attached);
    CaptureDevice::set_mouse_device_listed(true);
    attached.pads = 1;
    // Each detection draws fresh ids for the pad (built by the source) and the mouse; over
    // sixty detections the ids pass 99 and start again at 1, never 0 or 100.
    EXPECT_TRUE(detector.detect(false));
    std::vector<int> drawn = ids(detector.devices());
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1], after(drawn[0]));
    bool wrapped = false;
    for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(detector.detect(false));
        const std::vector<int> next = ids(detector.devices());
        ASSERT_EQ(next, (std::vector<int>{after(drawn[1]), after(after(drawn[1]))}));
        wrapped = wrapped || next[0] == 1 || next[1] == 1;
        drawn = next;
    }
    EXPECT_TRUE(wrapped);

    // Unplugged: one more rebuild without it, then the list stays.
    attached.pads = 0;
    EXPECT_TRUE(detector.detect(false));
    EXPECT_EQ(ids(detector.devices()), std::vector<int>{after(drawn[1])});
    EXPECT_FALSE(detector.detect(false));
}

TEST(DeviceDetector, RemoteDevicesComeFirstAfterTheNextDetection)
{
    DeviceDetector& detector = DeviceDetector::instance();
    Attached attached;
    startEmpty(attached);
    CaptureDevice::set_mouse_device_listed(true);
    attached.pads = 1;
    attached.penDisplays = 1;
    detector.detect(false);  // DTU, STU, mouse
    const std::vector<int> local = ids(detector.devices());
    ASSERT_EQ(local.size(), 3u);

    const TabletList received = {std::make_shared<TabletInfo>(STU, 6, "STU_430", 320, 200, 1, true, 11, "a", 11),
                                 std::make_shared<TabletInfo>(DTU, 1, "Signature Display", 0, 0, 0, true, 12, "b", 12)};
    CaptureDevice::set_remote_devices(received);
    EXPECT_EQ(detector.devices().size(), 3u);  // not before the next detection
    EXPECT_TRUE(detector.detect(false));
    const TabletList all = detector.devices();
    ASSERT_EQ(all.size(), 5u);
    // The remote ones drew fresh ids when they were received, the local ones at this rebuild.
    const int remoteId = after(local[2]);
    EXPECT_EQ(all[0]->instance_id, remoteId);
    EXPECT_EQ(all[0]->client_instance_id, 11);
    EXPECT_TRUE(all[0]->is_remote);
    EXPECT_EQ(all[0]->tablet_name, "STU_430");
    EXPECT_EQ(all[1]->instance_id, after(remoteId));
    EXPECT_EQ(all[1]->client_instance_id, 12);
    // Remote pad, remote DTU, DTU, STU, then the mouse; tablets() leaves the mouse out.
    EXPECT_EQ(ids(CaptureDevice::get_plugged_in_tablets()),
              (std::vector<int>{remoteId, after(remoteId), after(after(remoteId)), after(after(after(remoteId)))}));
    EXPECT_EQ(CaptureDevice::get_plugged_in_devices().back()->device_type, MOUSE);

    CaptureDevice::clear_remote_devices();
    attached.pads = attached.penDisplays = 0;
    EXPECT_TRUE(detector.detect(false));
    EXPECT_EQ(CaptureDevice::get_plugged_in_devices().size(), 1u);
}

TEST(TabletInfo, DotsPerInchOfPenDisplays)
{
    LogCapture log;
    const int expected[] = {149, 207, 117, 218, 189, 165};
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(TabletInfo(DTU, type, "d", 0, 0, 0, false, 0, "", 1).get_tablet_dpi(), expected[type]) << type;
    EXPECT_EQ(TabletInfo(STU, 6, "p", 0, 0, 0, false, 0, "", 1).get_tablet_dpi(), 0);
    EXPECT_EQ(logged(log),
              std::vector<std::string>{"Signpad: TabletInfo::get_tablet_dpi(): Dpi is not defined for tablet type 6."});
}
