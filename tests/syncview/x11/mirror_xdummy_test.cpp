// The mirror of the display window on an Xorg server with two outputs (tools/xdummy-run):
// DUMMY0 1920 x 1080 on the left (the PC screen), DUMMY1 1920 x 1080 on the right carrying
// the pen display's monitor "WAC-Pen". The web API builds the display window and, with its
// mirror option on, a MirrorWindow as the preview; the page comes from python3's http.server.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <thread>

#include "LogCapture.h"
#include "WindowTestSupport.h"
#include "base/PadWindowSettings.h"
#include "platform/wintab/sim/WintabSimulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"
#include "signpad/MonitorEnumerator.h"
#include "signpad/WintabFunctions.h"
#include "syncview/ComboBoxManagerForQalm.h"
#include "syncview/CustomMouseSimulator.h"
#include "syncview/DisplayManger.h"
#include "syncview/LocalWindowFactory.h"
#include "syncview/MasterWindow.h"
#include "syncview/MirrorChildWidget.h"
#include "syncview/MirrorWindow.h"
#include "syncview/SlaveWindow.h"
#include "syncview/WebApi.h"

using namespace WindowTest;

namespace {

// In root window coordinates: the right half of the 3840 pixel wide X screen. tap() subtracts its
// origin to get pen positions, and the list test uses it to map the pen display onto the mirror.
const QRect kPenDisplay(1920, 0, 1920, 1080);

// Large blocks of colour that a scaled copy keeps, a list box and a record of the keys.
const char* const kMirrorPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>mirror</title>
<style>
body { margin: 0; height: 100vh; overflow: hidden; font: 24px sans-serif; }
.b { position: absolute; width: 25%; height: 50%; }
#s { position: absolute; left: 40%; top: 30%; font-size: 24px; }
</style></head>
<body>
<div class="b" style="left:0;top:0;background:#d01010"></div>
<div class="b" style="left:25%;top:0;background:#10a010"></div>
<div class="b" style="left:50%;top:50%;background:#1020d0"></div>
<div class="b" style="left:75%;top:50%;background:#e0c000"></div>
<select id="s"><option value="o0">zero</option><option value="o1">one</option>
<option value="o2">two</option><option value="o3">three</option><option value="o4">four</option></select>
<script>
window.events = [];
['mousedown', 'keydown', 'keyup'].forEach(function (name) {
  document.addEventListener(name, function (e) {
    window.events.push({t: name, x: e.clientX, y: e.clientY, key: e.key || ''});
  }, true);
});
</script></body></html>
)";

// The pen display as the pad library sees it through the pen-tablet simulator provider, connected
// for the mouse simulation with the display's CustomMouseSimulator: its pen input arrives on the
// pad library's own thread.
class WintabPen {
public:
    // These limits go to addDevice() and tap() scales to them, so both must use the same pair or
    // taps land beside their target.
    static constexpr int kXMax = 25631;
    static constexpr int kYMax = 14405;

    // A constructor cannot use ASSERT, so a failed set-up shows as a null device, which the test
    // has to check before it taps.
    WintabPen()
    {
        using namespace TORVEX::SignPad;
        // The provider has to be chosen before global_init(), and the control is built afterwards
        // on the module that WintabFunctions holds, so that the test and the pad library drive the
        // same simulator.
        set_wintab_provider_override(ZENTREL_WINTAB_SIM);
        CaptureDevice::global_init();
        sim = std::make_unique<Platform::Wintab::SimulatorControl>(WintabFunctions::instance().module);
        sim->reset();
        sim->addDevice(kXMax, kYMax, 1023, u"WACF004");
        // With no local sources and an empty tablet list, detection is left with the simulated
        // device, whatever is attached to the machine.
        DeviceDetector::instance().set_local_sources({}, [] { return TabletList(); });
        CaptureDevice::set_mouse_device_listed(false);
        // Detection runs after addDevice(), because the loop below can pick only from what has
        // been found by then.
        CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
        for (const auto& info : CaptureDevice::get_plugged_in_devices()) {
            if (info->device_type == DTU)
                device = CaptureDevice::connect(info->instance_id, "MOUSE_SIMULATOR", false, false, "", nullptr);
        }
        if (device)
            device->set_mouse_simulator(std::make_shared<CustomMouseSimulator>());
    }
    // The order is the reverse of the set-up: the connection is dropped while the simulator and
    // the library are still up, then the library is released, and the provider override is taken
    // back last.
    ~WintabPen()
    {
        device.reset();
        sim->reset();
        TORVEX::SignPad::CaptureDevice::global_release();
        TORVEX::SignPad::set_wintab_provider_override("");
    }
    // A touch and a lift of the pen at a screen point of the pen display (the interface counts
    // y upwards from 1).
    void tap(QPoint at)
    {
        // Screen point to pen position, with y turned over: the centre (2880, 540) gives fx = fy =
        // 0.5, so x = int(12815.5) = 12815 and y = int(7202.5) + 1 = 7203.
        const double fx = double(at.x() - kPenDisplay.x()) / kPenDisplay.width();
        const double fy = double(at.y() - kPenDisplay.y()) / kPenDisplay.height();
        const int x = int(kXMax * fx);
        const int y = int(kYMax * (1 - fy)) + 1;
        // Three samples with pressure and the button bit set make the touch, and the one without
        // either makes the lift. Stamps are 5 apart.
        for (unsigned pressure : {600u, 600u, 600u, 0u}) {
            sim->pen(0, time, x, y, pressure, pressure ? 1 : 0);
            time += 5;
        }
    }

    std::unique_ptr<Platform::Wintab::SimulatorControl> sim;
    std::shared_ptr<TORVEX::SignPad::CaptureDevice> device;
    // Kept across taps so that the stamps go on rising: a tap starting at 1000 uses 1000 to 1015
    // and the next one begins at 1020.
    std::uint32_t time = 1000;
};

// Destroys the web API and its windows after the last test, before static objects go. The
// MirrorWindows suite calls the same TearDown() by hand at its own end, so it has to work more
// than once in a run.
class WindowsGoFirst : public ::testing::Environment {
public:
    void TearDown() override
    {
        WebApi::destroyInstance();
        // The web API's deletion schedules the toolbox's in turn.
        for (int round = 0; round < 2; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the object, so it must not be deleted here; the pointer exists just to have the call made.
const auto* const windowsGoFirst = ::testing::AddGlobalTestEnvironment(new WindowsGoFirst);

// Looked up afresh at each call, so no pointer outlives destroyInstance(). The result is null when
// there is no preview or it is of another type.
MirrorWindow* mirror()
{
    return dynamic_cast<MirrorWindow*>(WebApi::webapi()->findWindow("preview"));
}
SlaveWindow* display()
{
    return dynamic_cast<SlaveWindow*>(WebApi::webapi()->findWindow("display"));
}

// Both outputs, saved as build/test-artifacts/<name>.
QImage bothOutputs(const QString& name)
{
    // Gives pending paints time to reach the X server. The grab then spans the virtual geometry,
    // so pixel (1920, 0) of the picture is the top-left corner of the pen display.
    TestEnv::processEventsFor(300);
    const QRect all = QGuiApplication::primaryScreen()->virtualGeometry();
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, all.x(), all.y(), all.width(), all.height()).toImage();
    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts");
    QDir().mkpath(dir);
    shot.save(dir + "/" + name);
    return shot;
}

// The mirror's client area on the screen.
QRect mirrorArea()
{
    // Mapping the client origin leaves out a window frame, which pos() would include.
    return QRect(mirror()->mapToGlobal(QPoint(0, 0)), mirror()->size());
}

// The display, the mirror and the page are built once and shared by the suite's tests, so a test
// must clear or expect what earlier ones left behind, such as recorded events or the selected
// entry.
class MirrorWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before a window is built, since the mirror takes its base size from
        // previewWidthLimit on construction. 5000 is wider than the screen, so the limit has no
        // effect, and a refresh every 200 ms fits into the tests' waits.
        PadWindowSettings& pad = PadWindowSettings::instance();
        pad.previewWidthLimit = 5000;
        pad.refreshInterval = 200;
        pad.mouseBan = false;
        // Reads the monitors again and reports a pen display by hand, so that the display manager
        // has what it needs to let the display window be shown.
        TORVEX::SignPad::MonitorEnumerator::instance().refresh();
        DisplayManger::slaveWindowDisplayManger()->dtuDetected = true;

        server = new PageServer;
        ASSERT_NE(server->port, 0);
        TestEnv::writeFile(server->root + "/mirror.html", kMirrorPage);
        WebApi* api = WebApi::webapi();
        // The mirror option and the window factory must be in place before changeMode(), which
        // leads to the display window being built. The preview is opened once that window exists.
        api->useMirror = true;
        api->setWindowFactory(std::make_unique<LocalWindowFactory>());
        api->changeMode(serverapi::DesktopMode);
        ASSERT_TRUE(TestEnv::waitFor([api] { return api->findWindow("display") != nullptr; }));
        api->openWindow("preview");
        ASSERT_NE(mirror(), nullptr);
        display()->api_loadUrl(server->url("mirror.html"));
        api->setWindowState(WebApi::Visible, WebApi::Visible, "display");
        // At 1344 x 756 from (100, 100) the mirror stays within the left output and covers nothing
        // of the pen display.
        mirror()->api_move(100, 100);
        api->setWindowState(WebApi::Visible | WebApi::Normal, WebApi::Visible | WebApi::Normal, "preview");
        ASSERT_TRUE(TestEnv::waitFor([] { return pageReady(display()->view()) && display()->isFullScreen(); }, 20000));
        // 0.7 of the display's 1920 x 1080. The other tests rely on this ratio when they convert
        // positions.
        ASSERT_TRUE(TestEnv::waitFor([] { return mirror()->size() == QSize(1344, 756); }, 5000))
            << mirror()->width() << "x" << mirror()->height();
        TestEnv::processEventsFor(1000);
    }
    static void TearDownTestSuite()
    {
        // The windows go first because their page comes from this server.
        WindowsGoFirst().TearDown();
        delete server;
        server = nullptr;
    }

    static PageServer* server;
};
PageServer* MirrorWindows::server = nullptr;

}  // namespace

TEST(MirrorWindowSize, BaseSizeFromThePrimaryScreenAndSizesFromTheDisplay)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
    // The base width is 0.7 of the screen's, held to the limit but not below 200, and the height
    // keeps 16:9, rounded: 1920 gives 1344 x 756, limit 700 gives 393.75, so 394, and limit 100
    // gives 200 x 112.5, so 113.
    const struct {
        quint32 widthLimit;
        QSize base;
    } bases[] = {{5000, {1344, 756}}, {100, {200, 113}}, {700, {700, 394}}};
    for (const auto& c : bases) {
        PadWindowSettings::instance().previewWidthLimit = c.widthLimit;
        MirrorWindow window(nullptr, nullptr);
        EXPECT_EQ(window.baseSize(), c.base) << c.widthLimit;
        EXPECT_EQ(window.size(), c.base) << c.widthLimit;
    }
    PadWindowSettings::instance().previewWidthLimit = 5000;
    // The width stays 1344 and the height follows the display's ratio, cut to a whole number: 1344
    // * 500 / 199 = 3376.9 gives 3376. 150 x 199 falls back to 400 x 400, while 199 x 500, with
    // one side that small, is still accepted.
    const struct {
        QSize display;
        QSize fixed;
        bool wrong;  // logged as probably wrong
    } sizes[] = {
        {{1920, 1080}, {1344, 756}, false}, {{1080, 1920}, {1344, 2389}, false}, {{150, 199}, {400, 400}, true},
        {{199, 500}, {1344, 3376}, false},  {{0, 500}, {400, 400}, true},  // no width: no ratio to take
    };
    for (const auto& c : sizes) {
        LogCapture log;
        MirrorWindow window(nullptr, nullptr);
        window.api_adaptSize(c.display);
        // Equal minimum and maximum mean that the size is fixed and the user cannot resize the
        // window.
        EXPECT_EQ(window.minimumSize(), c.fixed) << c.display.width() << "x" << c.display.height();
        EXPECT_EQ(window.maximumSize(), c.fixed) << c.display.width() << "x" << c.display.height();
        EXPECT_EQ(log.lines("Varnook: MirrorWindow::api_adaptSize: size probably wrong").size(), c.wrong ? 1u : 0u);
    }
}

TEST(MirrorWindowState, HiddenBySettingAndOnTopUnlessInAVirtualEnvironment)
{
    PadWindowSettings& pad = PadWindowSettings::instance();
    const struct {
        bool hideDisplay;
        bool topmostOff;
        bool visible;
        bool stayOnTop;
    } cases[] = {
        {false, false, true, true},
        {true, false, false, false},
        {false, true, true, false},
    };
    for (const auto& c : cases) {
        pad.hideDisplay = c.hideDisplay;
        pad.topmostOff = c.topmostOff;
        MirrorWindow window(nullptr, nullptr);
        window.api_setWindowState(WebApi::Visible, WebApi::Visible);
        window.api_setWindowState(WebApi::OnTop, WebApi::OnTop);
        EXPECT_EQ(window.isVisible(), c.visible) << c.hideDisplay << c.topmostOff;
        // topMost() and the window flag differ on purpose: with topmostOff the request is
        // remembered but the flag is not set, whereas hideDisplay drops the request as well.
        EXPECT_EQ(window.topMost(), !c.hideDisplay) << c.hideDisplay << c.topmostOff;
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.stayOnTop)
            << c.hideDisplay << c.topmostOff;
        EXPECT_EQ(window.api_getWindowState() & (WebApi::Visible | WebApi::Synchronized),
                  (c.visible ? WebApi::Visible : 0) | WebApi::Synchronized);
    }
    // The settings object is shared by the whole program, so values left here would hide the
    // mirrors of later tests.
    pad.hideDisplay = false;
    pad.topmostOff = false;
}

// A URL from a page reaches the log escaped: it cannot start a log line of its own.
TEST(MirrorWindowLog, TheUrlOfAPageIsLoggedEscaped)
{
    LogCapture log;
    MirrorWindow window(nullptr, nullptr);
    window.api_loadUrl(QString::fromUtf8("https://example.test/\nVarnook: forged\x1b[2J"));
    EXPECT_EQ(log.lines("Varnook: MirrorWindow::api_loadUrl"),
              std::vector<std::string>{"Varnook: MirrorWindow::api_loadUrl: https://example.test/\\nVarnook: "
                                       "forged\\x1b[2J"});
    // The logged URL itself contains these words, so the check works because lines() compares the
    // start of a line.
    EXPECT_TRUE(log.lines("Varnook: forged").empty());
}

TEST_F(MirrorWindows, TheMirrorShowsTheDisplaysPixels)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    // Asks the X server, not Qt, where the window really is.
    EXPECT_EQ(xGeometry(nativeId(display())), kPenDisplay);
    EXPECT_NEAR(mirror()->ratio(), 0.7, 1e-9);
    EXPECT_EQ(mirror()->api_getWindowState() & (WebApi::Visible | WebApi::Synchronized),
              WebApi::Visible | WebApi::Synchronized);
    // Let a refresh or two pass, then compare both on the same screenshot.
    TestEnv::processEventsFor(600);
    const QImage shot = bothOutputs("syncview-mirror-and-display.png");
    // Two outputs of 1920 side by side. The probe below is given root coordinates, which are valid
    // in the picture only at this size.
    ASSERT_EQ(shot.width(), 3840);
    const QString ppm = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/syncview-mirror-and-display.ppm");
    ASSERT_TRUE(shot.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM"));
    const QRect m = mirrorArea();
    QByteArray out;
    // The probe gets the picture and two rectangles, the display's and the mirror's, each as x, y,
    // width, height. Its exit status is the verdict and its output explains a failure.
    const int status = TestEnv::run(
        "python3",
        {TEST_SOURCE_DIR "/x11/mirror_probe.py", ppm, QString::number(kPenDisplay.x()),
         QString::number(kPenDisplay.y()), QString::number(kPenDisplay.width()), QString::number(kPenDisplay.height()),
         QString::number(m.x()), QString::number(m.y()), QString::number(m.width()), QString::number(m.height())},
        &out, 30000);
    EXPECT_EQ(status, 0) << out.toStdString();
}

TEST_F(MirrorWindows, InputOnTheMirrorReachesTheDisplayScaledAndKeyReleasesStayBehind)
{
    // Drops what earlier input left in the shared page, since the counts below must be exact.
    evalJs(display()->view(), "window.events = []");
    MirrorWindow* w = mirror();
    // A click at (700, 350) of the mirror is at (1000, 500) of the display.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(700, 350), w->mapToGlobal(QPoint(700, 350)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(700, 350), w->mapToGlobal(QPoint(700, 350)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // sendEvent() hands the events straight to the mirror, without the X server or window focus
    // playing a part.
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
    QKeyEvent keyPress(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QKeyEvent keyRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(w, &keyPress);
    QCoreApplication::sendEvent(w, &keyRelease);
    // The key press is sent after the click, so its arrival is the sign to look. The further 300
    // ms give a wrongly forwarded keyup time to show up.
    ASSERT_TRUE(TestEnv::waitFor([] { return pageEventsOf(display()->view(), "keydown").size() == 1; }));
    TestEnv::processEventsFor(300);
    const QVariantList downs = pageEventsOf(display()->view(), "mousedown");
    ASSERT_EQ(downs.size(), 1);
    // The page reports CSS pixels, which are widget pixels divided by the zoom: at a zoom of 1.25,
    // x = 1000 would be reported as 800.
    const double zoom = display()->view()->zoomFactor();
    EXPECT_NEAR(downs[0].toMap().value("x").toDouble(), 1000 / zoom, 2);
    EXPECT_NEAR(downs[0].toMap().value("y").toDouble(), 500 / zoom, 2);
    EXPECT_TRUE(pageEventsOf(display()->view(), "keyup").isEmpty());
}

TEST_F(MirrorWindows, AListOpenedOnTheDisplayIsMirroredAndAPenTapSelectsAnEntry)
{
    ComboBoxManagerForQalm* manager = ComboBoxManagerForQalm::instance();
    ASSERT_FALSE(manager->hasMirrors());
    // The pen taps the list box; the pad library calls the simulator on a thread of its own.
    WintabPen pen;
    ASSERT_NE(pen.device, nullptr);
    const double zoom = display()->view()->zoomFactor();
    const QVariantMap box = evalJs(display()->view(),
                                   "(function(){var r=document.getElementById('s').getBoundingClientRect();"
                                   "return {x:r.left+r.width/2, y:r.top+r.height/2};})()")
                                .toMap();
    // The other way round from the page to the screen: CSS pixels times the zoom, then to global
    // coordinates, which tap() expects.
    const QPoint onBox = display()->view()->mapToGlobal(
        QPoint(int(box.value("x").toDouble() * zoom), int(box.value("y").toDouble() * zoom)));
    const auto tap = [&pen](QPoint at) { pen.tap(at); };
    tap(onBox);
    ASSERT_TRUE(TestEnv::waitFor([manager] { return manager->hasMirrors(); }, 10000));
    MirrorChildWidget* copy = manager->mirrorWidgets().first();
    QWidget* popup = copy->popup();
    ASSERT_NE(popup, nullptr);
    TestEnv::processEventsFor(600);

    // The copy lies over the mirror where the list lies on the pen display, scaled alike.
    const QRect area = mirrorArea();
    const QRect list = popup->geometry();
    EXPECT_TRUE(kPenDisplay.contains(list)) << list.x() << "," << list.y();
    // The offset within the pen display is scaled and added to the mirror's corner: a list at x =
    // 2920 lies 1000 into the display, so its copy starts 700 into the mirror. The display's y is
    // 0 and needs no subtraction.
    EXPECT_NEAR(copy->x(), area.x() + (list.x() - kPenDisplay.x()) * 0.7, 2);
    EXPECT_NEAR(copy->y(), area.y() + list.y() * 0.7, 2);
    EXPECT_NEAR(copy->width(), list.width() * 0.7, 2);
    EXPECT_TRUE(copy->isVisible());
    bothOutputs("syncview-mirror-with-list.png");

    // A tap on the fourth of five entries.
    const QPoint onEntry(list.x() + list.width() / 2, list.y() + list.height() * 7 / 10);
    EXPECT_EQ(manager->popupsAt(onEntry.x(), onEntry.y()).size(), 1);
    tap(onEntry);
    EXPECT_TRUE(TestEnv::waitFor(
        [] { return evalJs(display()->view(), "document.getElementById('s').value").toString() == "o3"; }, 5000))
        << evalJs(display()->view(), "document.getElementById('s').value").toString().toStdString();
    // The list closes and its copy goes with it.
    EXPECT_TRUE(TestEnv::waitFor([manager] { return !manager->hasMirrors(); }, 5000));

    // On the copy over the mirror: a press on the second entry and a release that drifted to
    // the last one choose the second.
    tap(onBox);
    ASSERT_TRUE(TestEnv::waitFor([manager] { return manager->hasMirrors(); }, 10000));
    // The earlier copy went away with its list, so the pointer has to be fetched again.
    copy = manager->mirrorWidgets().first();
    TestEnv::processEventsFor(300);
    // 3/10 is the middle of the second entry and 9/10 that of the fifth, so a choice made by the
    // release would give o4 instead of o1.
    const QPoint pressAt(copy->width() / 2, copy->height() * 3 / 10);
    const QPoint releaseAt(copy->width() / 2, copy->height() * 9 / 10);
    QMouseEvent press(QEvent::MouseButtonPress, pressAt, copy->mapToGlobal(pressAt), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, releaseAt, copy->mapToGlobal(releaseAt), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(copy, &press);
    QCoreApplication::sendEvent(copy, &release);
    // The press position relative to the mirror's client area. It is read before the next wait,
    // during which the list may close and take the copy with it.
    EXPECT_EQ(copy->lastPress(), copy->pos() + pressAt - mirror()->geometry().topLeft());
    EXPECT_TRUE(TestEnv::waitFor(
        [] { return evalJs(display()->view(), "document.getElementById('s').value").toString() == "o1"; }, 5000))
        << evalJs(display()->view(), "document.getElementById('s').value").toString().toStdString();
}

// What the page paints reaches a mirror made after the page was shown, well before any
// refresh period would bring it.
TEST(MirrorWindowCopy, ThePagesPaintsAreCopiedAtOnce)
{
    // An hour, far beyond the 2 seconds waited below, so a periodic refresh cannot make the test
    // pass.
    PadWindowSettings::instance().refreshInterval = 3600 * 1000;
    PadWindowSettings::instance().previewWidthLimit = 5000;
    {
        // The window keeps to an inner block because it is given the web API's dispatcher: it must
        // be gone before destroyInstance() below. The mirror, declared later, is destroyed before
        // its source.
        MasterWindow source(&WebApi::webapi()->syncDispatcher());
        source.move(0, 0);
        source.setFixedSize(800, 400);
        source.show();
        source.view()->load(QUrl("data:text/html,<body style='margin:0;background:red'></body>"));
        ASSERT_TRUE(TestEnv::waitFor([&] { return source.view()->focusProxy() != nullptr; }, 15000));
        TestEnv::processEventsFor(800);

        MirrorWindow mirror(nullptr, &source);
        // Below the source, which ends at y = 400, so that the mirror does not cover what it
        // copies.
        mirror.move(0, 450);
        mirror.api_adaptSize(source.size());
        mirror.show();
        TestEnv::processEventsFor(300);
        // Before the first copy the picture is null; the invalid colour returned then equals no
        // real one, so the wait simply goes on.
        const auto colourAt = [&mirror](int x, int y) {
            return mirror.picture().isNull() ? QColor() : QColor(mirror.picture().pixel(x, y));
        };
        evalJs(source.view(), "document.body.style.background = 'lime'; 1");
        // CSS lime is Qt::green, full green with no red or blue. At a scale of 1344 / 800 = 1.68
        // the point (600, 300) shows about (357, 178) of the source.
        EXPECT_TRUE(TestEnv::waitFor([&] { return colourAt(600, 300) == QColor(Qt::green); }, 2000));
    }
    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A copy of a painted rectangle lands on the matching part of the mirror; the rest keeps the
// earlier picture until the next whole copy.
TEST(MirrorWindowCopy, APartialCopyGoesToTheMatchingPartOfTheMirror)
{
    PadWindowSettings::instance().refreshInterval = 3600 * 1000;
    PadWindowSettings::instance().previewWidthLimit = 5000;
    {
        MasterWindow source(&WebApi::webapi()->syncDispatcher());
        source.move(0, 0);
        source.setFixedSize(800, 400);
        source.show();
        source.view()->load(
            QUrl("data:text/html,<body style='margin:0'>"
                 "<div style='position:fixed;left:0;top:0;width:50%;height:100%;background:red'></div>"
                 "<div style='position:fixed;left:50%;top:0;width:50%;height:100%;background:blue'>"
                 "</div></body>"));
        ASSERT_TRUE(TestEnv::waitFor([&] { return pageReady(source.view()) || source.view()->focusProxy(); }, 15000));
        TestEnv::processEventsFor(800);

        MirrorWindow mirror(nullptr, &source);
        // Only the copies this test asks for: no copies after the page's paints.
        source.view()->mirrorWindow = nullptr;
        mirror.move(0, 450);
        mirror.api_adaptSize(source.size());
        mirror.show();
        TestEnv::processEventsFor(500);
        ASSERT_EQ(mirror.size(), QSize(1344, 672));
        // A whole copy as the starting picture, red on the left and blue on the right, against
        // which the partial copy is judged.
        mirror.repaintAll();
        const auto colourAt = [&mirror](int x, int y) { return QColor(mirror.picture().pixel(x, y)); };
        // Must hold before colourAt() is used, as this version reads the pixel without a check for
        // a null picture.
        ASSERT_EQ(mirror.picture().size(), QSize(1344, 672));
        EXPECT_EQ(colourAt(336, 500), QColor(Qt::red));
        EXPECT_EQ(colourAt(1008, 500), QColor(Qt::blue));

        // The whole source turns lime and gets time to paint, while the mirror keeps red and blue
        // because nothing asks for a copy yet.
        evalJs(source.view(), "document.body.innerHTML = ''; document.body.style.background = 'lime'; 1");
        TestEnv::processEventsFor(500);
        // The top-left quarter of the source: the top-left quarter of the mirror.
        mirror.snapshot(int(source.api_getWinId()), QRect(0, 0, 400, 200));
        EXPECT_EQ(colourAt(10, 10), QColor(Qt::green));
        // 400 x 200 of the source scales by 1.68 to 672 x 336 of the mirror, so (660, 330) lies
        // just inside the copied part.
        EXPECT_EQ(colourAt(660, 330), QColor(Qt::green));
        // These three lie outside it: two below y = 336 and one to the right of x = 672. A copy
        // stretched over the whole mirror would turn them green.
        EXPECT_EQ(colourAt(336, 500), QColor(Qt::red));
        EXPECT_EQ(colourAt(1008, 500), QColor(Qt::blue));
        EXPECT_EQ(colourAt(1008, 100), QColor(Qt::blue));
        mirror.grab().save(QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/syncview-mirror-partial-copy.png"));
    }
    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
