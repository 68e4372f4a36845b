#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <chrono>
#include <thread>

#include "PadTestSupport.h"
#include "TestEnv.h"
#include "signpad/BiometricalPoint.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/PadPicture.h"
#include "signpad/PenPoint.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletManager.h"
#include "signpad/TabletSpec.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/drivers/TabletDriver.h"
#include "signpad/gui/SignatureImage.h"

using namespace TORVEX::SignPad;

namespace {

// The test plays the driver: every request is answered at once.
class TestDriver : public TabletDriver {
public:
    using TabletDriver::TabletDriver;
    void stop() override {}
    void request_enable_inking(std::shared_ptr<Synchronizator> s) override { s->release_all(); }
    void request_disable_inking(std::shared_ptr<Synchronizator> s) override { s->release_all(); }
    void request_clear_ink(std::shared_ptr<Synchronizator> s) override { s->release_all(); }
    void request_clear_screen(std::shared_ptr<Synchronizator> s) override { s->release_all(); }
    void request_set_tablet_background_image(const PadPicture&, std::shared_ptr<Synchronizator> s) override
    {
        s->release_all();
    }
    void ping() override { ping_answered(); }
    void schedule_ping() override {}
};

// A pen display device (1920 × 1080 at the origin) with the test's driver.
class TestDevice : public CaptureDevice {
public:
    static std::shared_ptr<TestDevice> create(bool biometric)
    {
        std::shared_ptr<TestDevice> d(new TestDevice(biometric));
        d->tablet_manager = create_tablet_manager(d, {1920, 1080}, {0.0f, 0.0f}, false, nullptr, biometric);
        d->driver = std::make_shared<TestDriver>(DTU, d->tablet_manager);
        d->tablet_manager->set_driver(d->driver);
        return d;
    }
    TabletManager& manager() { return *tablet_manager; }

private:
    explicit TestDevice(bool biometric) : CaptureDevice(DTU, "SIGNING", "", biometric) {}
};

std::string pngText(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

// Signing window over the whole pen display, signing area in its top 80 %, a Confirm button
// in the bottom strip and a Retry button inside the signing area (top-left corner).
std::unique_ptr<WidgetsHolder> widgets(bool withAfterImage = true)
{
    auto w = std::make_unique<Widgets>();
    auto capture = std::make_shared<WCaptureWindow>(0, WindowRect{0, 0, 1920, 1080}, pngText(64, 36, Qt::white),
                                                    pngText(64, 36, Qt::white),
                                                    withAfterImage ? pngText(64, 36, Qt::gray) : std::string(), 1);
    capture->add_signing_area({0, 0, 1, 0.8}, {0, 0, 255}, 2.0, 0);
    capture->add_button({0.4, 0.85, 0.2, 0.1}, EventAction::CONFIRMSIGNATURE);
    capture->add_button({0.0, 0.0, 0.1, 0.1}, EventAction::RETRY);
    w->set_capture_window(capture);
    return std::make_unique<WidgetsHolder>(std::move(w));
}

// One stroke through the given display fractions (pressure 100), ended by a lift.
void stroke(TabletManager& m, const std::vector<std::pair<float, float>>& points, std::uint32_t& time, bool bio)
{
    auto send = [&](std::pair<float, float> p, int pressure) {
        if (bio)
            m.from_driver_notification(std::make_unique<BiometricalPoint>(time, p, pressure, 1));
        else
            m.from_driver_notification(std::make_unique<PenPoint>(p, pressure, true));
        time += 5;
    };
    for (const auto& p : points)
        send(p, 100);
    send(points.back(), 0);
    send(points.back(), 0);
}

// The events that come within 500 ms of each other; the first, which crosses the manager's
// thread, may take up to firstMs (given short where none is expected).
std::vector<int> actions(CaptureDevice& d, int firstMs = 5000)
{
    std::vector<int> out;
    while (std::unique_ptr<Event> e = d.get_event(out.empty() ? firstMs : 500))
        out.push_back(e->type == Event::ACTION ? static_cast<EventAction*>(e.get())->action : -e->type);
    return out;
}

}  // namespace

TEST(PadGui, PenDisplaySamplesBecomeInkAndBiometricPoints)
{
    auto device = TestDevice::create(true);
    TabletManager& m = device->manager();
    auto holder = widgets();
    ASSERT_TRUE(device->create_widgets(*holder));
    std::uint32_t time = 1000;
    stroke(m, {{0.5f, 0.25f}, {0.6f, 0.25f}}, time, true);  // before inking: nothing
    EXPECT_EQ(m.get_numb_of_points_collected(), 0u);
    try {
        device->get_biometrical_data_base64();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can not retrieve biometrical data! TabletSpec is not set!");
    }
    auto spec = std::make_shared<TabletSpec>();
    spec->set_tablet_type(1);
    spec->set_resolution({10000, 6000});
    spec->set_nic_address({2, 0x11, 0x22, 0x33, 0x44, 0x55});
    m.set_tablet_spec(spec);
    try {
        device->get_biometrical_data_base64();  // no sample yet: no capture time
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not all biometrical meta data are set!");
    }

    device->start_capturing();
    stroke(m, {{0.5f, 0.25f}, {0.6f, 0.25f}, {0.7f, 0.25f}}, time, true);
    EXPECT_EQ(m.get_numb_of_points_collected(), 3u);
    const std::string image = device->get_signature_image_base64({300, 100}, 1, {0, 0, 0}, {255, 255, 255, 255}, 2.0);
    EXPECT_FALSE(image.empty());

    BiometricalSignatureData data = device->get_biometrical_data_base64();
    ASSERT_EQ(data.points.size(), 3u);
    // (0.5, 0.25) of 1920 × 1080 is (960, 270) on the display, then 10000/1920 and 6000/1080 per pixel.
    EXPECT_NEAR(data.points[0]->x, 5000.0f, 0.5f);
    EXPECT_NEAR(data.points[0]->y, 1500.0f, 0.5f);
    EXPECT_EQ(data.points[0]->pressure, 100);
    ASSERT_TRUE(data.meta_data);
    EXPECT_TRUE(data.meta_data->is_complete());
    EXPECT_EQ(data.meta_data->nic_address, (std::vector<unsigned char>{2, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(data.meta_data->signing_area_size, std::make_pair(10001, 4801));
    EXPECT_EQ(data.meta_data->time_UTC_19794.size(), 9u);
    try {
        device->get_biometrical_data_base64();  // taken already
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Number of biometrical signature points is zero!");
    }
}

TEST(PadGui, ButtonsAndActions)
{
    LogCapture log;
    auto device = TestDevice::create(false);
    TabletManager& m = device->manager();
    auto holder = widgets();
    ASSERT_TRUE(device->create_widgets(*holder));
    device->start_capturing();
    std::uint32_t time = 0;
    stroke(m, {{0.3f, 0.3f}, {0.4f, 0.4f}, {0.5f, 0.5f}}, time, false);
    EXPECT_EQ(m.get_numb_of_points_collected(), 3u);
    // A tap on Retry (inside the signing area) takes its own ink back and clears the rest.
    stroke(m, {{0.05f, 0.05f}, {0.06f, 0.06f}}, time, false);
    EXPECT_EQ(actions(*device), std::vector<int>{EventAction::RETRY});
    EXPECT_EQ(m.get_numb_of_points_collected(), 0u);
    // RETRY leaves inking on.
    stroke(m, {{0.3f, 0.3f}, {0.4f, 0.4f}, {0.5f, 0.5f}}, time, false);
    EXPECT_EQ(m.get_numb_of_points_collected(), 3u);
    // Confirm, outside the signing area: no ink taken back; inking ends.
    stroke(m, {{0.5f, 0.9f}, {0.51f, 0.9f}}, time, false);
    EXPECT_EQ(actions(*device), std::vector<int>{EventAction::CONFIRMSIGNATURE});
    EXPECT_EQ(m.get_numb_of_points_collected(), 3u);
    stroke(m, {{0.3f, 0.3f}, {0.4f, 0.4f}, {0.5f, 0.5f}}, time, false);
    EXPECT_EQ(m.get_numb_of_points_collected(), 3u);
    // A disabled button does not click.
    device->start_capturing();
    device->enable_button(EventAction::CONFIRMSIGNATURE, false);
    stroke(m, {{0.5f, 0.9f}, {0.51f, 0.9f}}, time, false);
    EXPECT_TRUE(actions(*device, 500).empty());
    // Rotation turns the images and answers; without an after-sign image it fails silently.
    device->rotate_pressed();
    EXPECT_EQ(actions(*device), std::vector<int>{EventAction::ROTATESCREEN});
    auto broken = TestDevice::create(false);
    auto noAfter = widgets(false);
    ASSERT_TRUE(broken->create_widgets(*noAfter));
    broken->rotate_pressed();
    EXPECT_TRUE(actions(*broken, 500).empty());
    const auto lines = logged(log);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Signpad: Unable to rotate images. At least one of the images is empty!"),
        lines.end());
}

TEST(SignatureImage, FitModesPlaceTheStroke)
{
    // A horizontal stroke in the left half of a 400 × 200 signing area, and a single point.
    std::vector<std::shared_ptr<PenData>> line = {std::make_shared<PenData>(20, 100, 0),
                                                  std::make_shared<PenData>(100, 100, 1),
                                                  std::make_shared<PenData>(180, 100, 2)};
    auto inked = [](const std::string& text) {
        const Bitmap image = ImageConverter::instance().from_base64(text);
        QRect box;
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x)
                if (qRed(image->pixel(x, y)) < 128)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    const SignatureImage image(line, {400, 200});
    const Color black{0, 0, 0};
    const ArgbColor white{255, 255, 255, 255};
    // Mode 0: a line without height is centred vertically and stretched across.
    const QRect m0 = inked(image.to_base64({200, 100}, 0, black, white, 2.0));
    EXPECT_LE(m0.left(), 3);
    EXPECT_GE(m0.right(), 196);
    EXPECT_NEAR(m0.center().y(), 50, 2);
    // Mode 2: the whole area stretched: the stroke keeps its place (left half).
    const QRect m2 = inked(image.to_base64({200, 100}, 2, black, white, 2.0));
    EXPECT_NEAR(m2.left(), 2 + 20 * 196 / 400.0, 2);
    EXPECT_NEAR(m2.right(), 2 + 180 * 196 / 400.0, 2);
    // Mode 3: fitted with proportions: still in the left part.
    const QRect m3 = inked(image.to_base64({200, 200}, 3, black, white, 2.0));
    EXPECT_LT(m3.right(), 110);
    EXPECT_EQ(image.to_base64({9, 100}, 1, black, white, 2.0), "");
    EXPECT_FALSE(image.to_base64({10, 10}, 1, black, white, 2.0).empty());
    // A single point is a short diagonal line.
    const SignatureImage dot({std::make_shared<PenData>(50, 50, 4)}, {100, 100});
    const QRect d = inked(dot.to_base64({100, 100}, 2, black, white, 6.0));
    EXPECT_GT(d.width(), 2);
    EXPECT_GT(d.height(), 2);
}
