#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <atomic>
#include <thread>

#include "RequestThread.h"
#include "TestEnv.h"
#include "capture/BackgroundWidget.h"
#include "capture/SignPadBackground.h"
#include "capture/SignPadGUI.h"
#include "capture/SignWidget.h"
#include "platform/stukit/Simulator.h"
#include "records/CaptureNames.h"
#include "records/Configuration.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"
#include "signpad/EventAction.h"
#include "signpad/TabletInfo.h"
#include "signpad/gui/WCaptureWindow.h"
#include "signpad/gui/WRenderWindow.h"

using namespace TORVEX::SignPad;
using Platform::StuKit::Simulator;

namespace {

// A background picture of width × height in the picture cache.
Image backgroundOf(int width, int height)
{
    Image image;
    image.format = "PNG";
    image.assignCachePath();
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    image.savePixmap(picture, 0, 0);
    return image;
}

Button buttonOf(int action, int window)
{
    Button button;
    button.action = action;
    button.position = window;
    return button;
}

// A request with the four buttons on the given window and a Cancel on the render window.
Configuration configurationWith(int signingType, bool zoom, int window)
{
    Configuration c;
    c.signingType = signingType;
    c.signTimeout = 15000;
    c.backgroundImage = backgroundOf(200, 100);
    c.idleImage = c.postSignImage = c.backgroundImage;
    for (int action :
         {ButtonActionCode::Confirm, ButtonActionCode::Retry, ButtonActionCode::Cancel, ButtonActionCode::RotateScreen})
        c.buttons.push_back(buttonOf(action, window));
    if (zoom) {
        c.insertOption(OptionCode::ZOOM_TO_SIGN);
        c.signingArea = {20, 30, 300, 150};
        c.renderArea = {20, 30, 300, 150};
    }
    c.windowTitle = "Pad | Contract";
    return c;
}

// An STU pad of the simulator, chosen in the pad GUI's device box.
class PadGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        Simulator::instance().unplugAll();
        pad = Simulator::instance().plug(0xA1);
        gui = SignPadGUI::instance();
        gui->setDeviceLister({});  // the pad library's own detection: the pad, then the mouse
        box = std::make_unique<QComboBox>();
        gui->setDevicesComboBox(box.get(), -1);
        gui->fixRequestDevice();
        ASSERT_TRUE(gui->selectedDevice())
            << gui->deviceTexts().join(',').toStdString() << " " << CaptureDevice::get_plugged_in_devices().size()
            << " " << box->currentData().toInt();
        ASSERT_EQ(gui->selectedDevice()->device_type, STU);
        stuId = gui->selectedDevice()->instance_id;
        device = CaptureDevice::connect(stuId, "TEST", false, false, "", nullptr);
        gui->setCaptureDevice(device);
    }
    void TearDown() override
    {
        gui->closeWindows();
        gui->setCaptureDevice({});
        device.reset();
        Simulator::instance().unplugAll();
    }

    SignPadGUI* gui = nullptr;
    int pad = 0;
    int stuId = 0;
    std::unique_ptr<QComboBox> box;
    std::shared_ptr<CaptureDevice> device;
};

}  // namespace

// Every event type above 1000 releases the GUI semaphore exactly once; 1000 and below are
// left to QObject. A handler that throws still releases.
TEST(PadGuiEvents, TypesAbove1000ReleaseTheSemaphoreOnce)
{
    SignPadGUI* gui = SignPadGUI::instance();
    const struct {
        int type;
        bool handled;
    } cases[] = {{1000, false}, {999, false}, {1002, true}, {1003, true},
                 {1005, true},  {1007, true}, {1010, true}, {5000, true}};
    for (const auto& c : cases) {
        const int before = gui->pendingReleases();
        QEvent event(static_cast<QEvent::Type>(c.type));
        gui->event(&event);
        EXPECT_EQ(gui->pendingReleases(), before + (c.handled ? 1 : 0)) << c.type;
        if (c.handled) {
            EXPECT_TRUE(event.isAccepted());
        }
    }
    // A posting operation takes back exactly the unit its event released.
    const int before = gui->pendingReleases();
    onRequestThread([gui] { gui->processPendingEvents(); });
    EXPECT_EQ(gui->pendingReleases(), before);
}

// On the GUI thread itself a posting operation runs its handler at once instead of waiting
// for ever.
TEST(PadGuiEvents, PostingOnTheGuiThreadRunsAtOnce)
{
    SignPadGUI* gui = SignPadGUI::instance();
    const int before = gui->pendingReleases();
    gui->processPendingEvents();
    gui->closeWindows();
    EXPECT_EQ(gui->pendingReleases(), before);
    EXPECT_FALSE(gui->windowsShown());
}

TEST(PadGuiEvents, CreateWindowsWithoutADeviceFails)
{
    SignPadGUI* gui = SignPadGUI::instance();
    gui->setDeviceLister([] { return QVector<SignPadGUI::Device>(); });
    QComboBox box;
    gui->setDevicesComboBox(&box, -1);
    gui->fixRequestDevice();
    bool created = true;
    onRequestThread([&] { created = gui->createWindows(Configuration()); });
    EXPECT_FALSE(created);
    EXPECT_EQ(gui->lastError(), "Tablet was not selected or selection is empty.");
    gui->setDeviceLister({});
}

TEST_F(PadGui, ADeviceGoneBeforeCreationGivesAnEmptyWindowPair)
{
    gui->setCaptureDevice({});
    bool created = false;
    onRequestThread([&] { created = gui->createWindows(configurationWith(SignTypeCode::WithButtons, false, 0)); });
    EXPECT_TRUE(created);
    ASSERT_TRUE(gui->widgets().get());
    EXPECT_FALSE(gui->widgets().get()->capture_window);
    EXPECT_FALSE(gui->widgets().get()->render_window);
}

// A 200 × 100 background on an STU pad: both rectangles grow to 180 pixels about their centre;
// the pad's own screen is the signing window, the PC shows the render window only.
TEST_F(PadGui, StuWindowsWithoutZoom)
{
    bool created = false;
    onRequestThread([&] { created = gui->createWindows(configurationWith(SignTypeCode::WithButtons, false, 0)); });
    ASSERT_TRUE(created) << gui->lastError().toStdString();
    EXPECT_EQ(gui->signRect(), QRect(0, -40, 200, 180));
    EXPECT_EQ(gui->renderRect(), QRect(0, -40, 200, 180));
    EXPECT_EQ(gui->captureImageRect(), QRect(0, 0, 200, 100));

    Widgets* widgets = gui->widgets().get();
    ASSERT_TRUE(widgets && widgets->capture_window && widgets->render_window);
    EXPECT_EQ(widgets->capture_window->parent, WindowHandle(0));  // drawn on the pad itself
    EXPECT_EQ(widgets->capture_window->get_signing_area()->timeout_ms, 0);
    const WindowRect r = widgets->render_window->rect;
    EXPECT_EQ(QRect(r.x, r.y, r.width, r.height), QRect(0, 40, 200, 100));  // centred in the 180 high frame
    EXPECT_EQ(widgets->render_window->get_buttons().size(), 4u);

    BackgroundWidget* render = gui->background()->renderWindow();
    ASSERT_TRUE(render);
    EXPECT_EQ(gui->background()->signingWindow(), nullptr);
    EXPECT_EQ(render->objectName(), "renderScreen");
    EXPECT_EQ(render->formFile(), ":/src/app/nubro/signwidget.ui");
    EXPECT_EQ(render->signWidget()->size(), QSize(200, 180));
    auto* label = render->form()->findChild<QLabel*>("signLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Pad | Contract");
}

// Which buttons a capture shows: Cancel always, Confirm and Retry only with buttons, Rotate
// only without zoom to sign.
TEST_F(PadGui, ButtonsShownBySigningTypeAndZoom)
{
    const struct {
        int signingType;
        bool zoom;
        bool confirm, retry, cancel, rotate;
    } cases[] = {
        {SignTypeCode::WithButtons, false, true, true, true, true},
        {SignTypeCode::WithTimeout, false, false, false, true, true},
        {SignTypeCode::WithButtons, true, true, true, true, false},
        {SignTypeCode::WithTimeout, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        bool created = false;
        onRequestThread([&] { created = gui->createWindows(configurationWith(c.signingType, c.zoom, 0)); });
        ASSERT_TRUE(created) << gui->lastError().toStdString();
        BackgroundWidget* render = gui->background()->renderWindow();
        ASSERT_TRUE(render);
        auto shown = [render](const char* name) {
            auto* button = render->form()->findChild<QPushButton*>(name);
            return button && !button->isHidden();
        };
        const std::string at = std::to_string(c.signingType) + (c.zoom ? " zoom" : "");
        EXPECT_EQ(shown("confirmButton"), c.confirm) << at;
        EXPECT_EQ(shown("retryButton"), c.retry) << at;
        EXPECT_EQ(shown("cancelButton"), c.cancel) << at;
        EXPECT_EQ(shown("rotateButton"), c.rotate) << at;
        EXPECT_EQ(render->formFile(),
                  c.zoom ? ":/src/app/nubro/docviewsignwidget.ui" : ":/src/app/nubro/signwidget.ui");
        const int timeout = gui->widgets().get()->capture_window->get_signing_area()->timeout_ms;
        EXPECT_EQ(timeout, c.signingType == SignTypeCode::WithButtons ? 0 : 15000) << at;

        // Event 1005 hides and shows again only what the request defines.
        onRequestThread([&] { gui->setButtonVisible(ButtonActionCode::Cancel, false); });
        EXPECT_FALSE(shown("cancelButton"));
        onRequestThread([&] { gui->setButtonVisible(ButtonActionCode::Cancel, true); });
        EXPECT_TRUE(shown("cancelButton"));
    }
}

// The program closing its windows does not cancel the capture; a window closed by anyone
// else does.
TEST_F(PadGui, OnlyAWindowClosedFromOutsideCancels)
{
    for (bool fromOutside : {false, true}) {
        onRequestThread([&] {
            gui->createWindows(configurationWith(SignTypeCode::WithButtons, false, 0));
            gui->showWindows();
        });
        ASSERT_TRUE(gui->windowsShown());
        while (device->get_event(50)) {
        }
        if (fromOutside)
            gui->background()->renderWindow()->close();
        else
            gui->closeWindows();
        EXPECT_FALSE(gui->windowsShown());
        EXPECT_FALSE(gui->background()->isOpen());
        std::unique_ptr<Event> event = device->get_event(fromOutside ? 3000 : 300);
        if (fromOutside) {
            ASSERT_TRUE(event);
            ASSERT_EQ(event->type, Event::ACTION);
            EXPECT_EQ(static_cast<EventAction*>(event.get())->action, EventAction::CANCEL);
        } else {
            EXPECT_FALSE(event);
        }
    }
}

// The restart records this program's absolute path and its arguments without the program
// name, to be started directly.
TEST(PadGuiRestart, RecordsTheProgramAndItsArguments)
{
    SignPadGUI* gui = SignPadGUI::instance();
    gui->restartApp();
    EXPECT_TRUE(QFileInfo(gui->restartProgram()).isAbsolute());
    EXPECT_EQ(gui->restartProgram(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(gui->restartArguments(), QCoreApplication::arguments().mid(1));
}
