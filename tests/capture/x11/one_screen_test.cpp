#include <cmath>

#include "LogCapture.h"
#include "PadWindowsSupport.h"
#include "RecordingWindow.h"
#include "capture/FakeLectornWindow.h"
#include "channels/serverapi.h"
#include "platform/wintab/sim/WintabSimulator.h"
#include "signpad/PenMouseSimulator.h"
#include "signpad/WintabFunctions.h"
#include "signpad/gui/PadSurface.h"
#include "syncview/WebApi.h"

using namespace PadWindows;

namespace {

// The pen of a pen display lifted at a screen point: the pad library posts its click there.
void penClick(const QPoint& point)
{
    onRequestThread([point] {
        PenMouseSimulator pen;
        pen.pen_down({float(point.x()), float(point.y())});
        pen.pen_up({float(point.x()), float(point.y())});
    });
    TestEnv::processEventsFor(300);
}

}  // namespace

// On one screen the mouse signs in the render window: one window for both, centred, the
// signing frame exactly as large as the background picture.
TEST_F(MouseCapture, OneScreenSharesOneWindowAndItsButtonsEndTheCapture)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    start(request(400, 200));
    SignPadBackground* background = gui->background();
    BackgroundWidget* window = background->renderWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(background->signingWindow(), window);
    EXPECT_EQ(window->objectName(), "renderScreen");
    EXPECT_EQ(window->formFile(), ":/src/app/nubro/signwidget.ui");
    EXPECT_EQ(gui->signRect(), QRect(10, 10, 400, 200));
    EXPECT_EQ(gui->renderRect(), QRect(0, 0, 400, 200));
    EXPECT_EQ(xdotoolGeometry(window->winId()), QGuiApplication::primaryScreen()->geometry());
    const QRect frame = xdotoolGeometry(window->signWidget()->winId());
    EXPECT_EQ(frame.size(), QSize(400, 200));
    EXPECT_TRUE(window->geometry().contains(frame));
    const QImage shot = screenshot("padgui_one_screen.png");
    EXPECT_EQ(shot.pixelColor(frame.center()), QColor(Qt::white));  // the background picture

    click(buttonCentre(window, "confirmButton"));
    EXPECT_EQ(nextAction(*device), EventAction::CONFIRMSIGNATURE);
    EXPECT_FALSE(gui->windowsShown());
    EXPECT_FALSE(window->isVisible());

    start(request(400, 200));
    click(buttonCentre(window, "cancelButton"));
    EXPECT_EQ(nextAction(*device), EventAction::CANCEL);
    EXPECT_FALSE(window->isVisible());
}

// A pen click becomes a button click only where the form has a button and only while the
// form is not turned; the shared window does not turn with the rotate button.
TEST_F(MouseCapture, PenClicksPressButtonsOfAnUnturnedForm)
{
    start(request(400, 200));
    BackgroundWidget* window = gui->background()->renderWindow();
    ASSERT_TRUE(window);
    const QPoint confirm = buttonCentre(window, "confirmButton");

    gui->background()->rotate();  // one window for both: nothing turns
    EXPECT_FALSE(window->rotated());

    window->rotate();
    EXPECT_TRUE(window->rotated());
    penClick(confirm);
    EXPECT_EQ(nextAction(*device, 500), -1);
    window->rotate();

    penClick(window->geometry().topLeft() + QPoint(5, 5));  // outside the form
    EXPECT_EQ(nextAction(*device, 500), -1);
    EXPECT_TRUE(gui->windowsShown());

    penClick(buttonCentre(window, "confirmButton"));
    EXPECT_EQ(nextAction(*device), EventAction::CONFIRMSIGNATURE);
    EXPECT_FALSE(window->isVisible());
}

// A background four times as wide as the screen: the windows and their surfaces take the
// screen's size, the picture shown scaled to it, never the picture's own; the signature the
// capture answers is drawn as if written on the background's own size (fitted with its
// proportions, at most twice as large): a stroke across an eighth of the window's height is as
// large in the answer as it would have been on a window of the background's size.
TEST_F(MouseCapture, ABackgroundLargerThanTheScreenIsShownAtTheScreensSize)
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QSize own(screen.width() * 4, 800);
    const double k = double(screen.width()) / own.width();
    start(request(own.width(), own.height()));
    EXPECT_EQ(gui->renderRect().width(), screen.width());
    EXPECT_LE(gui->renderRect().height(), screen.height());
    BackgroundWidget* window = gui->background()->renderWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(xdotoolGeometry(window->signWidget()->winId()).size(), gui->renderRect().size());
    auto* surface = window->signWidget()->findChild<TORVEX::SignPad::PadSurface*>();
    ASSERT_TRUE(surface);
    const QSize shown(screen.width(), int(own.height() * k));
    EXPECT_EQ(surface->size(), shown) << "the picture's proportions at the screen's width";
    screenshot("padgui_one_screen_wide_background.png");

    // A diagonal stroke in the middle of the window, 80 x 40 pixels of it.
    const QPoint middle = surface->mapToGlobal(surface->rect().center());
    const QPoint from = middle - QPoint(40, 20);
    const QPoint to = middle + QPoint(40, 20);
    xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "mousemove",
             QString::number(middle.x()), QString::number(middle.y()), "mousemove", QString::number(to.x()),
             QString::number(to.y()), "mouseup", "1"});
    std::string picture;
    std::string tooFew;
    ASSERT_TRUE(TestEnv::waitFor(
        [&] {
            TestEnv::processEventsFor(50);
            bool valid = false;
            onRequestThread([&] { valid = device->is_signature_valid(2, tooFew); });
            return valid;
        },
        20000))
        << tooFew;
    constexpr unsigned fitToBackground = 1;
    onRequestThread([&] {
        picture = device->get_signature_image_base64({unsigned(own.width()), unsigned(own.height())}, fitToBackground,
                                                     {0, 0, 0}, {255, 255, 255, 255}, 2);
    });
    const QImage answer = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(picture)), "PNG");
    ASSERT_EQ(answer.size(), own);
    answer.save(ZENTREL_BINARY_DIR "/test-artifacts/padgui_wide_background_signature.png");
    QRect ink;
    for (int y = 0; y < answer.height(); ++y) {
        for (int x = 0; x < answer.width(); ++x) {
            if (qGray(answer.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
        }
    }
    // On the background's own size the stroke is 80 / k x 40 / k pixels, shown twice as large.
    EXPECT_NEAR(ink.width(), 2 * 80 / k, 0.1 * 2 * 80 / k) << ink.width() << " x " << ink.height();
    EXPECT_NEAR(ink.height(), 2 * 40 / k, 0.1 * 2 * 40 / k);
}

// Esc in the signing frame cancels like the Cancel button.
TEST_F(MouseCapture, EscapeCancels)
{
    start(request(400, 200));
    BackgroundWidget* window = gui->background()->renderWindow();
    ASSERT_TRUE(window);
    const QRect frame = window->signWidget()->geometry();
    xdotool({"mousemove", QString::number(frame.center().x()), QString::number(frame.center().y())});
    window->signWidget()->activateWindow();
    window->signWidget()->setFocus();
    TestEnv::processEventsFor(300);
    xdotool({"key", "--window", QString::number(window->signWidget()->winId()), "Escape"});
    EXPECT_EQ(nextAction(*device), EventAction::CANCEL);
}

// On a real X server, with no pad: the loader first, in the corner of the 1280 × 800 screen,
// then the warning; both found among the top-level windows by object name.
TEST(NoTabletWindows, LoaderThenWarningOnTheScreen)
{
    SignPadGUI* gui = SignPadGUI::instance();
    std::uint64_t now = 0;
    gui->setNoTabletWarningEnabled(true);
    gui->setWarningSources([&now] { return now; },
                           [](const QString&) { return Platform::Services::UnitState::Running; });
    gui->setDeviceLister([] { return QVector<SignPadGUI::Device>(); });
    auto topLevel = [](const char* name) -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible())
                return w;
        }
        return nullptr;
    };
    gui->detectPluggedInDevices_slot();
    QWidget* loader = topLevel("loader");
    ASSERT_TRUE(loader);
    EXPECT_FALSE(topLevel("WarningWidget"));
    ASSERT_TRUE(TestEnv::waitFor([&] { return xdotoolGeometry(loader->winId()).width() >= 190; }));
    const QRect onScreen = xdotoolGeometry(loader->winId());
    EXPECT_EQ(onScreen.right() + 1, 1280 - 35) << onScreen.x() << "," << onScreen.y();
    EXPECT_EQ(onScreen.bottom() + 1, 800 - 85);

    now = 11;  // services were running from the start: due after ten seconds
    gui->detectPluggedInDevices_slot();
    QWidget* warning = topLevel("WarningWidget");
    ASSERT_TRUE(warning);
    EXPECT_FALSE(topLevel("loader"));
    ASSERT_TRUE(TestEnv::waitFor([&] { return xdotoolGeometry(warning->winId()).width() >= 400; }));
    const QRect warningRect = xdotoolGeometry(warning->winId());
    EXPECT_LE(warningRect.width(), 435);
    EXPECT_GE(warningRect.height(), 140);
    QDir().mkpath(ZENTREL_BINARY_DIR "/test-artifacts");
    warning->grab().save(ZENTREL_BINARY_DIR "/test-artifacts/no-tablet-warning.png");
    gui->setDeviceLister({});
    gui->setWarningSources({}, {});
}

// The viewer's placeholder on a real X server: restored from the taskbar it minimizes itself
// again, and its hiding asks the other side to bring the viewer forward once per restore.
TEST(FakeLectorn, InvisiblePlaceholderStaysMinimized)
{
    int brought = 0;
    FakeLectornWindow::setBringViewerToFront([&] { ++brought; });
    FakeLectornWindow window;
    EXPECT_EQ(window.size(), QSize(100, 100));
    EXPECT_EQ(window.windowOpacity(), 0.0);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("TORVEX Quorvane\u00aeZentrel \u2013 Lectorn"));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    window.showMinimized();
    TestEnv::processEventsFor(200);
    brought = 0;
    for (int restore = 1; restore <= 2; ++restore) {
        window.showNormal();  // restored from the taskbar
        TestEnv::processEventsFor(200);
        EXPECT_TRUE(window.windowState() & Qt::WindowMinimized) << restore;
        EXPECT_EQ(brought, restore);
    }
    FakeLectornWindow::setBringViewerToFront({});
}

namespace {

// The pen-tablet simulator provider with one pen display, as the only device the pad library
// finds; put back as it was afterwards.
class SimulatedPenDisplay {
public:
    static constexpr int kXMax = 25631;
    static constexpr int kYMax = 14405;

    SimulatedPenDisplay()
    {
        set_wintab_provider_override(ZENTREL_WINTAB_SIM);
        CaptureDevice::global_init();
        sim = std::make_unique<Platform::Wintab::SimulatorControl>(WintabFunctions::instance().module);
        sim->reset();
        sim->addDevice(kXMax, kYMax, 1023, u"WACF004");
        DeviceDetector::instance().set_local_sources({}, [] { return TabletList(); });
        CaptureDevice::set_mouse_device_listed(false);
    }
    ~SimulatedPenDisplay()
    {
        SignPadGUI::instance()->connectMouseSimulator_slot(false);
        CaptureDevice::unpark();
        sim->reset();
        CaptureDevice::global_release();
        set_wintab_provider_override("");
    }
    // A touch and a lift of the pen at (fx, fy) of the display (the interface counts y upwards
    // from 1).
    void tap(double fx, double fy)
    {
        const int x = static_cast<int>(kXMax * fx);
        const int y = static_cast<int>(kYMax * (1 - fy)) + 1;
        for (unsigned pressure : {600u, 600u, 600u, 0u}) {
            sim->pen(0, time, x, y, pressure, pressure ? 1 : 0);
            time += 5;
        }
    }

    std::unique_ptr<Platform::Wintab::SimulatorControl> sim;
    std::uint32_t time = 1000;
};

// The display window of the synchronized pages, as far as the pen reaches it: the pen's
// presses and releases (screen points), which arrive on the GUI thread.
class PenOnDisplay : public RecordingWindow {
public:
    void api_simulatedMouseEvent(int type, float x, float y, bool down) override
    {
        RecordingWindow::api_simulatedMouseEvent(type, x, y, down);
        if (type == PenPress)
            presses << QPoint(int(std::lround(x)), int(std::lround(y)));
        else if (type == PenRelease)
            ++releases;
    }
    static constexpr int PenPress = 0;
    static constexpr int PenRelease = 1;
    QVector<QPoint> presses;
    int releases = 0;
};

}  // namespace

// A pen display found by the detection gets the pen-to-mouse simulation here: the pad library
// connects it for "MOUSE_SIMULATOR", and the pen works the display window of the synchronized
// pages where it touches (without that window it has nothing to work, and says so). Switched
// off, the connection is parked for the next connect, which takes it back instead of opening
// the display again.
TEST(PenDisplayMouse, DetectedPenDisplayWorksTheDisplayWindowWhereThePenTaps)
{
    SignPadGUI* gui = SignPadGUI::instance();
    serverapi::instance().sessionMode = serverapi::DesktopMode;
    gui->setDeviceLister({});
    SimulatedPenDisplay display;

    LogCapture log;
    gui->detectPluggedInDevices_slot();
    ASSERT_TRUE(gui->isDtuPresent());
    ASSERT_TRUE(gui->mouseSimulatorConnected());
    EXPECT_EQ(gui->deviceTexts(), QStringList{"DTU"});

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const std::string noWindow = "CustomMouseSimulator::pressed_left_mouse_button: No slave_browser_window_api window!";
    display.tap(0.5, 0.5);
    EXPECT_TRUE(TestEnv::waitFor([&] {
        const std::vector<std::string> lines = log.peek();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(noWindow) != std::string::npos; }) == 1;
    }));

    PenOnDisplay window;
    BrowserWindowApi*& slot = WebApi::webapi()->findWindow("display");
    slot = &window;
    display.tap(0.25, 0.5);
    ASSERT_TRUE(TestEnv::waitFor([&] { return window.releases == 1; }, 5000));
    ASSERT_EQ(window.presses.size(), 1);
    EXPECT_LE((window.presses.first() - QPoint(screen.width() / 4, screen.height() / 2)).manhattanLength(), 4)
        << window.presses.first().x() << "," << window.presses.first().y();

    gui->connectMouseSimulator_slot(false);
    EXPECT_FALSE(gui->mouseSimulatorConnected());
    gui->connectMouseSimulator_slot(true);
    EXPECT_TRUE(gui->mouseSimulatorConnected());
    display.tap(0.75, 0.25);
    ASSERT_TRUE(TestEnv::waitFor([&] { return window.releases == 2; }, 5000));
    ASSERT_EQ(window.presses.size(), 2);
    EXPECT_LE((window.presses.last() - QPoint(screen.width() * 3 / 4, screen.height() / 4)).manhattanLength(), 4);
    slot = nullptr;

    // One connect of the display, for the simulation; the second switch took the parked one.
    const std::vector<std::string> lines = log.lines();
    auto count = [&lines](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
    EXPECT_EQ(count("Signpad: CaptureDevice constructor: Device is owned by MOUSE_SIMULATOR"), 1);
    EXPECT_EQ(count("Custom MouseSimulator is connected!"), 2);
    EXPECT_EQ(count("Custom mouse simulator disconnected!"), 1);
}
