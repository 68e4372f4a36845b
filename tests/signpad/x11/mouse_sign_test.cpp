/*
 * Signs with a real X pointer, driven by xdotool, and follows the stroke from the signing window
 * to the render window, the validity check and the exported picture. The widgets are built first
 * and handed to the device through a holder; capturing starts only after the device has created
 * them. Button presses and rotation come back as events, which the test polls while it keeps Qt's
 * event loop running. Both parent windows sit at fixed screen positions, so the pixels read from
 * screenshots can be worked out from the stroke's coordinates.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include "ScreenTestSupport.h"
#include "TestEnv.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/WidgetsHolder.h"

using namespace TORVEX::SignPad;

namespace {

// A background whose left half is grey: a turned picture shows it on the right.
std::string halfGrey(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is copied below.
    QPainter(&image).fillRect(0, 0, w / 2, h, QColor(200, 200, 200));
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

void xdotool(const QStringList& args)
{
    QProcess p;
    p.start("xdotool", args);
    ASSERT_TRUE(p.waitForStarted());
    // Our windows need their events while xdotool drives them.
    ASSERT_TRUE(TestEnv::waitFor([&p] { return p.state() == QProcess::NotRunning; }, 20000));
    TestEnv::processEventsFor(300);
}

// Polls for the device's next event and processes Qt events for 30 ms between tries, because the
// windows live in this thread. After 100 empty tries, at least 3 seconds, it returns null.
std::unique_ptr<Event> nextEvent(CaptureDevice& device)
{
    for (int i = 0; i < 100; ++i) {
        if (std::unique_ptr<Event> e = device.get_event(20))
            return e;
        TestEnv::processEventsFor(30);
    }
    return nullptr;
}

// The limit of 100 lies below the background's grey of 200, so only ink counts as dark.
bool dark(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 100;
}

}  // namespace

TEST(MouseSigning, XdotoolSignsConfirmsAndRotates)
{
    // Without a frame and at (0,0), this window's own coordinates equal the screen coordinates
    // used by xdotool and the screenshots.
    QWidget signingParent(nullptr, Qt::FramelessWindowHint);
    signingParent.setGeometry(0, 0, 800, 400);
    signingParent.show();
    QWidget renderParent(nullptr, Qt::FramelessWindowHint);
    renderParent.setGeometry(0, 500, 400, 200);
    renderParent.show();
    ASSERT_TRUE(TestEnv::waitFor([&] { return signingParent.isVisible() && renderParent.isVisible(); }));
    TestEnv::processEventsFor(300);

    DeviceDetector::instance();
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    // Relies on the mouse being the last device in the list.
    const int mouse = CaptureDevice::get_plugged_in_devices().back()->instance_id;
    auto device = CaptureDevice::connect(mouse, "SIGNING", false, false, "", nullptr);

    auto widgets = std::make_unique<Widgets>();
    auto capture = std::make_shared<WCaptureWindow>(signingParent.winId(), WindowRect{0, 0, 800, 400}, halfGrey(80, 40),
                                                    halfGrey(80, 40), halfGrey(80, 40), 1);
    capture->add_signing_area({0, 0, 1, 0.75}, {0, 0, 0}, 3.0, 0);
    // Areas are fractions of the 800 × 400 window. The signing area ends at y = 300; the button
    // covers x 320 to 480 and y 320 to 380, so the later click at (400, 350) hits it.
    capture->add_button({0.4, 0.8, 0.2, 0.15}, EventAction::CONFIRMSIGNATURE);
    // The render window's background is as large as the window: it shows that picture's own
    // pixels until ink is drawn over a copy of them.
    auto render =
        std::make_shared<WRenderWindow>(renderParent.winId(), WindowRect{0, 0, 400, 200}, halfGrey(400, 200), 1);
    render->add_render_area({0, 0, 1, 1}, {0, 0, 0}, 2.0);
    widgets->set_capture_window(capture);
    widgets->set_render_window(render);
    WidgetsHolder holder(std::move(widgets));
    ASSERT_TRUE(device->create_widgets(holder));
    device->start_capturing();
    TestEnv::processEventsFor(300);

    // The points lie on one straight line that falls 1 pixel in 5, so (400, 160) is on the stroke
    // and (400, 60) is 100 pixels above it. The sleeps keep the motions apart in time.
    xdotool({"mousemove", "100",       "100",   "mousedown", "1",         "sleep", "0.05",    "mousemove",
             "250",       "130",       "sleep", "0.05",      "mousemove", "400",   "160",     "sleep",
             "0.05",      "mousemove", "600",   "200",       "sleep",     "0.05",  "mouseup", "1"});
    EXPECT_GT(device->get_event(0 + 1) == nullptr ? 1 : 0, 0);  // no action yet
    // The point count is read from the end of the validity message, after its last ": ". Points
    // may arrive late, so it is asked again for up to 3 seconds; n keeps the last count for the
    // check below.
    const unsigned points = [&] {
        unsigned n = 0;
        TestEnv::waitFor(
            [&] {
                return (n = static_cast<unsigned>([&] {
                            std::string m;
                            device->is_signature_valid(1000, m);
                            return std::stoi(m.substr(m.rfind(": ") + 2));
                        }())) >= 4;
            },
            3000);
        return n;
    }();
    EXPECT_GE(points, 4u);

    const QImage signedShot = screenshot("pad_mouse_signing.png");
    EXPECT_TRUE(dark(signedShot, 400, 160));  // ink on the signing window
    EXPECT_FALSE(dark(signedShot, 400, 60));
    // 160 × 2/3 is about 107; the render window's top at 500 makes it 607.
    EXPECT_TRUE(dark(signedShot, 200, 607));  // mirrored on the render window: (400, 160) × (1/2, 2/3)

    xdotool({"mousemove", "400", "350", "click", "1"});
    std::unique_ptr<Event> e = nextEvent(*device);
    ASSERT_TRUE(e);
    // The static_cast below checks nothing, so the type has to be settled first.
    ASSERT_EQ(e->type, Event::ACTION);
    EXPECT_EQ(static_cast<EventAction*>(e.get())->action, EventAction::CONFIRMSIGNATURE);

    // The signature image, read by python3: ink on the stroke, none beside it.
    const std::string png = device->get_signature_image_base64({396, 196}, 2, {0, 0, 0}, {255, 255, 255, 255}, 3.0);
    ASSERT_FALSE(png.empty());
    const QString path = TestEnv::makeDir("sig") + "/sig.png";
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(png));
    TestEnv::writeFile(path, bytes);
    QByteArray out;
    ASSERT_EQ(TestEnv::run("python3", {QStringLiteral(TEST_SOURCE_DIR "/png_tool.py"), "read", path}, &out), 0);
    const QStringList rows = QString::fromLatin1(out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows[0], "396 196");
    // Row 0 holds the size, so picture row y is found at index 1 + y.
    auto pixel = [&rows](int x, int y) { return rows[1 + y].split(' ')[x]; };
    // (400, 160) of the signing area in the 800 × 400 window lands at (2 + 400 × 392/800, 2 + 160 × 192/400).
    EXPECT_TRUE(pixel(198, 79).startsWith("000000")) << pixel(198, 79).toStdString();
    // Row 30 is about (30 - 2) × 400/192 = 58 on the signing window, far above the stroke there.
    EXPECT_EQ(pixel(198, 30), "FFFFFFFF");

    // Turned on the signing window only.
    device->rotate_pressed();
    e = nextEvent(*device);
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<EventAction*>(e.get())->action, EventAction::ROTATESCREEN);
    TestEnv::processEventsFor(500);
    const QImage turned = screenshot("pad_mouse_rotated.png");
    EXPECT_EQ(qGray(turned.pixel(100, 200)), 255);  // the grey half moved right
    EXPECT_LT(qGray(turned.pixel(700, 200)), 255);
    // The stroke starts near (50, 567) on the render window, so this point, 33 pixels lower, reads
    // the background and not ink.
    EXPECT_LT(qGray(turned.pixel(50, 500 + 100)), 255);  // the render window keeps its picture
    // Declared before the holder, the device would otherwise be destroyed after it. Here it goes
    // while the holder and both parent windows still exist.
    device.reset();
}
