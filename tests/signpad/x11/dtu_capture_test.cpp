// Signing on a pen display end to end, on an X server whose rightmost monitor is the pen
// display: the simulator provider's pen samples, and xdotool strokes through the provider fed
// by X input, become ink, biometric points and an ISO/IEC 19794-7 record.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "LogCapture.h"
#include "ScreenTestSupport.h"
#include "TestEnv.h"
#include "biometrics/iso19794/Iso19794Encoder.h"
#include "platform/wintab/sim/WintabSimulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"
#include "signpad/EventAction.h"
#include "signpad/ImageConverter.h"
#include "signpad/PadUtilities.h"
#include "signpad/TabletManager.h"
#include "signpad/WidgetsHolder.h"
#include "signpad/WintabFunctions.h"

using namespace TORVEX::SignPad;
namespace Wintab = Platform::Wintab;

namespace {

constexpr int kXMax = 25631;  // tablet type 4
constexpr int kYMax = 14405;
constexpr int kPressureMax = 1023;

void run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ASSERT_TRUE(p.waitForStarted());
    // Our windows need their events while the program runs.
    ASSERT_TRUE(TestEnv::waitFor([&p] { return p.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString();
}

std::string plain(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return ImageConverter::instance().to_base64(std::make_shared<QImage>(image));
}

unsigned pointsCollected(CaptureDevice& device)
{
    std::string message;
    if (device.is_signature_valid(100000, message))
        return 100000;
    return static_cast<unsigned>(std::stoul(message.substr(message.rfind(": ") + 2)));
}

// Whether the screen shows ink at (x, y) within a few seconds; shot is the last screenshot
// taken (also saved under name).
bool inkAt(QImage& shot, const QString& name, int x, int y)
{
    const bool inked = TestEnv::waitFor(
        [&] { return qGray(QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixel(x, y)) < 100; }, 3000);
    shot = screenshot(name);
    return inked;
}

int nextAction(CaptureDevice& device)
{
    for (int i = 0; i < 100; ++i) {
        if (std::unique_ptr<Event> e = device.get_event(20))
            return e->type == Event::ACTION ? static_cast<EventAction*>(e.get())->action : -e->type;
        TestEnv::processEventsFor(30);
    }
    return -1;
}

// The pen display (WAC-Test, the rightmost monitor), a window covering it that holds the
// signing window, and a working folder whose zentrel.ini names the provider.
class PenDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        run("xrandr", {"--setmonitor", "MAIN", "1920/508x1080/286+0+0", "screen"});
        run("xrandr", {"--setmonitor", "WAC-Test", "640/170x1080/286+1920+0", "none"});
        work = TestEnv::makeDir("work");
        previous = QDir::currentPath();
        QDir::setCurrent(work);
        parent = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        parent->setGeometry(1920, 0, 640, 1080);
        parent->show();
        ASSERT_TRUE(TestEnv::waitFor([&] { return parent->isVisible(); }));
        TestEnv::processEventsFor(300);
    }
    void TearDown() override
    {
        device.reset();
        CaptureDevice::global_release();
        parent.reset();
        QDir::setCurrent(previous);
    }

    void configure(const QString& lines) { TestEnv::writeFile(work + "/zentrel.ini", ("[wintab]\n" + lines).toUtf8()); }

    // Detects the pen display and connects it with signing window over the whole display:
    // signing area in the top 80 %, a Confirm button below it.
    void connect(bool biometric)
    {
        DeviceDetector::instance().set_local_sources({}, [] { return TabletList(); });
        CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(true);
        const TabletList tablets = CaptureDevice::get_plugged_in_tablets();
        ASSERT_EQ(tablets.size(), 1u);
        ASSERT_EQ(tablets[0]->device_type, DTU);
        ASSERT_EQ(tablets[0]->tablet_type, 4);
        device = CaptureDevice::connect(tablets[0]->instance_id, "SIGNING", biometric, false, "", nullptr);
        auto widgets = std::make_unique<Widgets>();
        auto capture = std::make_shared<WCaptureWindow>(parent->winId(), WindowRect{0, 0, 640, 1080}, plain(64, 108),
                                                        plain(64, 108), plain(64, 108), 1);
        capture->add_signing_area({0, 0, 1, 0.8}, {0, 0, 0}, 3.0, 0);
        capture->add_button({0.3, 0.85, 0.4, 0.1}, EventAction::CONFIRMSIGNATURE);
        widgets->set_capture_window(capture);
        WidgetsHolder holder(std::move(widgets));
        ASSERT_TRUE(device->create_widgets(holder));
        device->start_capturing();
        TestEnv::processEventsFor(300);
    }

    QString work;
    QString previous;
    std::unique_ptr<QWidget> parent;
    std::shared_ptr<CaptureDevice> device;
};

// The tablet manager a device holds (a member the device keeps to itself).
struct ManagerOf : CaptureDevice {
    static std::shared_ptr<TabletManager> get(CaptureDevice& device) { return device.*(&ManagerOf::tablet_manager); }
};

QJsonObject readIso(const std::string& text)
{
    const QString path = TestEnv::root() + "/record.b64";
    TestEnv::writeFile(path, QByteArray::fromStdString(text));
    QByteArray out, err;
    EXPECT_EQ(TestEnv::run("python3", {QStringLiteral(ZENTREL_SOURCE_DIR "/tests/tools/iso19794.py"), "read", path},
                           &out, 60000, &err),
              0)
        << err.toStdString();
    return QJsonDocument::fromJson(out).object();
}

}  // namespace

TEST_F(PenDisplay, SimulatedPenSignsWithBiometricData)
{
    configure("provider=" ZENTREL_WINTAB_SIM "\n");
    ASSERT_TRUE(CaptureDevice::global_init());
    Wintab::SimulatorControl sim(WintabFunctions::instance().module);
    sim.addDevice(kXMax, kYMax, kPressureMax, u"WACF004");
    connect(true);

    // A stroke across the signing area at 40 % of the display's height; the interface counts
    // y upwards from 1. The last samples press harder than the axis allows, then lift.
    LogCapture log;
    const int yNative = static_cast<int>(kYMax * (1 - 0.4)) + 1;
    const int pressures[] = {512, 700, kPressureMax, 2000, 0};
    std::uint32_t time = 5000;
    for (int i = 0; i < 5; ++i) {
        const int x = static_cast<int>(kXMax * (0.2 + 0.15 * i));
        ASSERT_TRUE(sim.pen(0, time, x, yNative, static_cast<Wintab::UINT>(pressures[i]), pressures[i] ? 1 : 0));
        time += 5;
    }
    ASSERT_TRUE(TestEnv::waitFor([&] { return pointsCollected(*device) >= 4; }));  // the lift is no point
    const auto warnings = log.lines("Signpad: Pressure is too high");
    EXPECT_EQ(warnings, std::vector<std::string>{"Signpad: Pressure is too high: 64061, will be lowered to: 32766, "
                                                 "Orig. pressure: 2000"});
    // Ink at (0.5, 0.4) of the display, once the window has painted it.
    QImage shot;
    EXPECT_TRUE(inkAt(shot, "pad_dtu_simulated.png", 1920 + 320, 432));
    EXPECT_EQ(qGray(shot.pixel(1920 + 320, 200)), 255);

    device->confirm_pressed();
    ASSERT_EQ(nextAction(*device), EventAction::CONFIRMSIGNATURE);
    const BiometricalSignatureData data = device->get_biometrical_data_base64();
    // Each sample by its time stamp: pressure scaled to 0..32767; the pad window records a
    // point where the line it draws begins, the sample before (in tablet units).
    const struct {
        std::uint32_t time;
        std::int32_t pressure;
        double x;
    } expected[] = {{5005, 22421, kXMax * 0.2}, {5010, 32767, kXMax * 0.35}, {5015, 32766, kXMax * 0.5}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.time);
        auto it =
            std::find_if(data.points.begin(), data.points.end(), [&e](const auto& p) { return p->time == e.time; });
        ASSERT_NE(it, data.points.end());
        EXPECT_EQ((*it)->pressure, e.pressure);
        EXPECT_NEAR((*it)->x, e.x, 45.0);
        EXPECT_NEAR((*it)->y, kYMax * 0.4, 45.0);
    }
    ASSERT_TRUE(data.meta_data);
    EXPECT_EQ(data.meta_data->tablet_input_resolution, std::make_pair(kXMax, kYMax));

    const std::vector<char> text = encode_iso19794_7(data)->data;
    const QJsonObject record = readIso(std::string(text.begin(), text.end()));
    EXPECT_EQ(record["number_of_sample_points"].toInt(), static_cast<int>(data.points.size()));
    const QJsonObject extended = record["extended"].toObject();
    EXPECT_EQ(extended["resolution"].toArray(), (QJsonArray{kXMax, kYMax}));
    const std::vector<unsigned char> nic = network_card_address_bytes();
    EXPECT_EQ(extended["nic"].toString().toStdString(),
              QByteArray(reinterpret_cast<const char*>(nic.data()), static_cast<int>(nic.size()))
                  .toHex()
                  .toUpper()
                  .toStdString());

    // A provider that claims more packets than the batch holds is read no further than it.
    device->clear_signature_data();
    device->start_capturing();
    sim.setFault("extraPacketsReported", 100000);
    ASSERT_TRUE(sim.pen(0, time, kXMax / 2, yNative, 512, 1));
    TestEnv::processEventsFor(500);
    EXPECT_LE(pointsCollected(*device), 50u);
}

TEST_F(PenDisplay, XdotoolStrokeThroughXInputSigns)
{
    configure("provider=" ZENTREL_WINTAB_XINPUT "\nxtestPenExtents=25631,14405,1023\n");
    ASSERT_TRUE(CaptureDevice::global_init());
    connect(true);

    // The provider looks where the held-down pointer is every few milliseconds: each position
    // stays long enough to be seen by a thread that a busy machine schedules late.
    run("xdotool", {"mousemove", "2000",      "300",   "mousedown", "1",         "sleep", "0.5",     "mousemove",
                    "2160",      "400",       "sleep", "0.5",       "mousemove", "2320",  "432",     "sleep",
                    "0.5",       "mousemove", "2480",  "500",       "sleep",     "0.5",   "mouseup", "1"});
    ASSERT_TRUE(TestEnv::waitFor([&] { return pointsCollected(*device) >= 4; }));
    QImage shot;
    EXPECT_TRUE(inkAt(shot, "pad_dtu_xinput.png", 2320, 432));
    EXPECT_EQ(qGray(shot.pixel(2320, 200)), 255);

    device->confirm_pressed();
    ASSERT_EQ(nextAction(*device), EventAction::CONFIRMSIGNATURE);
    const BiometricalSignatureData data = device->get_biometrical_data_base64();
    ASSERT_GE(data.points.size(), 4u);
    // Full pressure while the button is down; the release lifts the pen where it was.
    for (const auto& point : data.points)
        EXPECT_TRUE(point->pressure == 32767 || point->pressure == 0) << point->pressure;
    EXPECT_EQ(data.points[1]->pressure, 32767);
    // The stroke's ends, in tablet units.
    EXPECT_NEAR(data.points.front()->x, (2000 - 1920) * kXMax / 640.0, 45.0);
    EXPECT_NEAR(data.points.front()->y, 300 * kYMax / 1080.0, 45.0);
    const auto right = std::max_element(data.points.begin(), data.points.end(),
                                        [](const auto& a, const auto& b) { return a->x < b->x; });
    EXPECT_NEAR((*right)->x, (2480 - 1920) * kXMax / 640.0, 45.0);
    EXPECT_NEAR((*right)->y, 500 * kYMax / 1080.0, 45.0);
}

// The signing windows of a local pen display cover the rightmost monitor; the client side of
// a remote session (the stub flag) draws nothing locally and gets a unit display.
TEST_F(PenDisplay, ConnectTakesTheRightmostMonitorUnlessStub)
{
    configure("provider=" ZENTREL_WINTAB_SIM "\n");
    ASSERT_TRUE(CaptureDevice::global_init());
    Wintab::SimulatorControl sim(WintabFunctions::instance().module);
    sim.addDevice(kXMax, kYMax, kPressureMax, u"WACF004");
    DeviceDetector::instance().set_local_sources({}, [] { return TabletList(); });
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(true);
    const int id = CaptureDevice::get_plugged_in_tablets().at(0)->instance_id;
    const struct {
        bool stub;
        std::pair<int, int> size;
        std::pair<float, float> origin;
        std::size_t monitorLines;
    } cases[] = {{false, {640, 1080}, {1920.0f, 0.0f}, 1}, {true, {1, 1}, {0.0f, 0.0f}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stub);
        LogCapture log;
        device = CaptureDevice::connect(id, "SIGNING", false, c.stub, "", nullptr);
        ASSERT_TRUE(device);
        const std::shared_ptr<TabletManager> manager = ManagerOf::get(*device);
        EXPECT_EQ(manager->get_display_size(), c.size);
        EXPECT_EQ(manager->get_display_origin(), c.origin);
        const auto monitorLines = log.lines("Signpad lib: CaptureDeviceDTU::connect: DTU rightmost monitor");
        EXPECT_EQ(monitorLines.size(), c.monitorLines);
        if (!monitorLines.empty()) {
            EXPECT_EQ(monitorLines[0],
                      "Signpad lib: CaptureDeviceDTU::connect: DTU rightmost monitor coordinates: 1920,0 640*1080");
        }
        device.reset();
        CaptureDevice::wait_for_release(3000);
    }
}
