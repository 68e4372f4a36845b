#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "LogCapture.h"
#include "TestEnv.h"
#include "capture/Loader.h"
#include "capture/NoTabletWarningSchedule.h"
#include "capture/SignPadGUI.h"
#include "channels/serverapi.h"
#include "platform/stukit/Simulator.h"
#include "signpad/CaptureDevice.h"
#include "signpad/MessageAsyncCommand.h"
#include "signpad/MessageDeviceList.h"
#include "signpad/Synchronizator.h"
#include "signpad/TabletDisplayNames.h"
#include "signpad/remote/Serializer.h"
#include "syncview/DisplayManger.h"
#include "syncview/QWarningWidget.h"

using Platform::Services::UnitState;
using namespace TORVEX::SignPad;

namespace {

using Devices = QVector<SignPadGUI::Device>;
const SignPadGUI::Device mouse{1, SignPadGUI::MOUSE, "Mouse", false};
const SignPadGUI::Device stu{2, SignPadGUI::STU, "STU-530", false};
const SignPadGUI::Device dtu{3, SignPadGUI::DTU, "DTU-1141", false};

// The pad GUI with a device list, a clock and service states of the test's own.
class DeviceWarnings : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = SignPadGUI::instance();
        gui->setNoTabletWarningEnabled(true);
        gui->setWarningSources([this] { return now; }, [this](const QString&) { return services; });
        gui->setDeviceLister([this] { return devices; });
        serverapi::instance().sessionMode = serverapi::DesktopMode;
    }
    void TearDown() override
    {
        gui->setDeviceLister({});
        gui->setWarningSources({}, {});
        SignPadGUI::setCommandChannelSender({});
        serverapi::instance().sessionMode = serverapi::DesktopMode;
    }
    void detect(const Devices& list, std::uint64_t at)
    {
        devices = list;
        now = at;
        gui->detectPluggedInDevices_slot();
    }
    bool warningVisible() const { return gui->noTabletWarning() && gui->noTabletWarning()->isVisible(); }
    bool loaderVisible() const { return gui->loader() && gui->loader()->isVisible(); }

    SignPadGUI* gui = nullptr;
    Devices devices;
    std::uint64_t now = 0;
    UnitState services = UnitState::NotRunning;
};

}  // namespace

// Each case: the service state from a second on, and the seconds at which the warning becomes
// due: after 180 s without services; at t + 10 once they were first seen running at t, but
// never later than 179.
TEST(NoTabletWarningScheduleTable, DeadlineFromStartupAndServices)
{
    const struct {
        const char* name;
        int servicesFrom;  // -1: never
        std::uint64_t firstDue;
    } cases[] = {
        {"never running", -1, 181},   {"running from the start", 0, 11}, {"running at 50", 50, 61},
        {"running at 175", 175, 180}, {"running at 179", 179, 180},      {"running only after the limit", 200, 181},
    };
    for (const auto& c : cases) {
        std::uint64_t now = 0;
        int asked = 0;
        NoTabletWarningSchedule schedule([&] { return now; },
                                         [&](const QString&) {
                                             ++asked;
                                             return c.servicesFrom >= 0 && now >= std::uint64_t(c.servicesFrom)
                                                        ? UnitState::Running
                                                        : UnitState::NotRunning;
                                         },
                                         {"tablet.service"});
        std::uint64_t firstDue = 0;
        for (now = 0; now <= 300 && firstDue == 0; ++now) {
            if (schedule.isNoTabletWarningDue())
                firstDue = now;
        }
        EXPECT_EQ(firstDue, c.firstDue) << c.name;
        // Once the services were seen running they are not asked again.
        const int askedBefore = asked;
        schedule.isNoTabletWarningDue();
        EXPECT_EQ(asked, askedBefore + (schedule.servicesConfirmed() ? 0 : 1)) << c.name;
    }
}

TEST(NoTabletWarningScheduleTable, ServiceStatesAndTheirLogLines)
{
    const char* lost = "WacomTabletService does not exist: locally connected DTU tablets will not work!";
    const struct {
        UnitState tablet;
        UnitState display;
        bool running;
        std::vector<std::string> log;
    } cases[] = {
        {UnitState::Running, UnitState::Running, true, {}},
        {UnitState::Running, UnitState::NotRunning, false, {}},
        {UnitState::NotRunning, UnitState::Running, false, {}},
        {UnitState::Missing, UnitState::Running, true, {lost}},
        {UnitState::Running, UnitState::Missing, true, {}},
        {UnitState::InvalidName, UnitState::NotRunning, false, {"OpenService error: ERROR_INVALID_NAME"}},
        {UnitState::ManagerUnavailable, UnitState::NotRunning, true, {}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const bool running = NoTabletWarningSchedule::dtuServicesRunning(
            [&](const QString& unit) { return unit == "tablet" ? c.tablet : c.display; }, {"tablet", "display"});
        auto lines = log.lines();
        lines.erase(std::remove(lines.begin(), lines.end(), "Logging is stopped!"), lines.end());
        EXPECT_EQ(running, c.running);
        EXPECT_EQ(lines, c.log);
    }
    // Units left empty in the settings are not asked.
    EXPECT_TRUE(
        NoTabletWarningSchedule::dtuServicesRunning([](const QString&) { return UnitState::NotRunning; }, {"", ""}));
}

// No tablet: the loader until the warning is due, then the warning (once) instead; a tablet
// hides both; losing it again logs the lost connection once.
TEST_F(DeviceWarnings, LoaderThenWarningAndTheLostConnectionOnce)
{
    LogCapture log;
    detect({mouse}, 5);
    EXPECT_TRUE(loaderVisible());
    EXPECT_FALSE(warningVisible());
    detect({mouse}, 180);
    EXPECT_TRUE(loaderVisible());
    detect({mouse}, 181);
    EXPECT_FALSE(loaderVisible());
    ASSERT_TRUE(warningVisible());
    QWarningWidget* first = gui->noTabletWarning();
    detect({mouse}, 200);
    EXPECT_EQ(gui->noTabletWarning(), first);  // shown once

    detect({mouse, stu}, 210);
    EXPECT_FALSE(warningVisible());
    EXPECT_FALSE(loaderVisible());
    EXPECT_EQ(gui->tabletCount(), 1);

    detect({mouse}, 220);
    detect({mouse}, 230);
    EXPECT_TRUE(warningVisible());
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connection with tablet was lost!"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Services that DTU tablets depend on are not running yet!"), 6);
}

TEST_F(DeviceWarnings, SwitchedOffShowsNeitherLoaderNorWarning)
{
    gui->setNoTabletWarningEnabled(false);
    detect({}, 5);
    detect({}, 500);
    EXPECT_FALSE(loaderVisible());
    EXPECT_FALSE(warningVisible());
}

// The loader keeps at least 190 pixels of width, 35 from the screen's right and 85 from its
// bottom edge.
TEST_F(DeviceWarnings, LoaderSitsInTheCorner)
{
    detect({}, 1);
    Loader* loader = gui->loader();
    ASSERT_TRUE(loader && loader->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_GE(loader->width(), 190);
    EXPECT_EQ(loader->x() + loader->width(), screen.right() + 1 - 35);
    EXPECT_EQ(loader->y() + loader->height(), screen.bottom() + 1 - 85);
    EXPECT_TRUE(loader->windowFlags() & Qt::WindowStaysOnTopHint);
    auto* animation = loader->findChild<QLabel*>("loaderAnimation");
    ASSERT_TRUE(animation && animation->movie());
    EXPECT_TRUE(animation->movie()->isValid());
    EXPECT_GT(animation->movie()->frameCount(), 1);
    // Closing only hides it: the next time no tablet is found it shows again.
    loader->close();
    detect({stu}, 2);
    detect({}, 3);
    EXPECT_EQ(gui->loader(), loader);
    EXPECT_TRUE(loader->isVisible());
}

// dtuDetected_signal goes out only when the presence of a pen display changes.
TEST_F(DeviceWarnings, PenDisplayPresenceIsSignalledOnChange)
{
    std::vector<bool> signalled;
    QMetaObject::Connection connection =
        QObject::connect(DisplayManger::slaveWindowDisplayManger(), &DisplayManger::dtuDetected_signal,
                         [&](bool detected) { signalled.push_back(detected); });
    for (const Devices& list : {Devices{mouse}, Devices{mouse, dtu}, Devices{dtu, mouse}, Devices{mouse, dtu, stu},
                                Devices{mouse}, Devices{}})
        detect(list, 1);
    QObject::disconnect(connection);
    EXPECT_EQ(signalled, (std::vector<bool>{true, false}));
    EXPECT_FALSE(gui->isDtuPresent());
}

// In ClientMode a changed list goes to the peer as a device list of the pad library's tablets;
// an unchanged one does not; other modes never send. The combo box names an STU pad by its
// display name; the kinds carry the model.
TEST_F(DeviceWarnings, ClientModeSendsTheDeviceListWhenItChanged)
{
    using Platform::StuKit::Simulator;
    const QString padEntry = QStringLiteral("1: %1").arg(QString::fromStdString(TabletDisplayNames::instance().second));
    auto padListed = [&](const QComboBox& box) {
        return box.currentText() == padEntry && gui->deviceTexts().contains("STU_530");
    };
    Simulator::instance().unplugAll();
    Simulator::instance().plug(0xA5);
    gui->setDeviceLister({});
    std::vector<std::pair<std::vector<std::uint8_t>, std::uint16_t>> sent;
    SignPadGUI::setCommandChannelSender(
        [&](const std::vector<std::uint8_t>& bytes, std::uint16_t type) { sent.emplace_back(bytes, type); });
    QComboBox box;
    gui->setDevicesComboBox(&box, -1);  // a first list in DesktopMode: nothing sent
    EXPECT_TRUE(padListed(box)) << box.currentText().toStdString();
    EXPECT_TRUE(sent.empty());

    serverapi::instance().sessionMode = serverapi::ClientMode;
    LogCapture log;
    Simulator::instance().unplugAll();
    gui->detectPluggedInDevices_slot();
    EXPECT_FALSE(padListed(box));
    gui->detectPluggedInDevices_slot();  // unchanged: nothing sent
    Simulator::instance().plug(0xA5);
    // (Every pass that finds a pad gives it a fresh instance id, so that list counts as changed.)
    gui->detectPluggedInDevices_slot();
    EXPECT_TRUE(padListed(box)) << box.currentText().toStdString();
    const auto lines = log.lines();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& [bytes, type] : sent)
        EXPECT_EQ(type, 0);
    auto* empty = dynamic_cast<MessageDeviceList*>(Serializer::instance().deserialize(sent.front().first).get());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->devices.empty());
    auto last = Serializer::instance().deserialize(sent.back().first);
    auto* list = dynamic_cast<MessageDeviceList*>(last.get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->devices.size(), 1u);
    EXPECT_EQ(list->devices.front()->device_type, SignPadGUI::STU);
    EXPECT_EQ(list->devices.front()->tablet_name, "STU_530");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sending device list to remote side (to master)"),
              std::ptrdiff_t(sent.size()));
    Simulator::instance().unplugAll();
}

// Kind 1 (wrong number of displays) has no Close button; Restart calls the registered restart
// for both kinds.
TEST(WarningWidget, KindsAndRestart)
{
    int restarts = 0;
    std::function<void()> registered = QWarningWidget::setRestartFunction([&] { ++restarts; });
    for (int kind : {QWarningWidget::NoTablet, QWarningWidget::WrongDisplays}) {
        std::unique_ptr<QWarningWidget> w(QWarningWidget::showWarningWidget("<b>text</b>", kind));
        EXPECT_EQ(w->objectName(), "WarningWidget");
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL"));
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        auto* close = w->findChild<QPushButton*>("closeButton");
        auto* restart = w->findChild<QPushButton*>("restartButton");
        ASSERT_TRUE(close && restart);
        EXPECT_EQ(restart->text(), "Restart");
        EXPECT_EQ(close->isVisible(), kind == QWarningWidget::NoTablet);
        // The picture, by the name the window asks for.
        const QPixmap named(QStringLiteral(":src/updater/icons/big_icons/warning_icon.png"));
        ASSERT_FALSE(named.isNull());
        EXPECT_EQ(w->findChild<QLabel*>("imgLabel")->pixmap()->toImage(), named.toImage());
        restart->click();
        LogCapture log;
        w->close();
        EXPECT_EQ(log.lines(kind == QWarningWidget::NoTablet ? "No tablet recognized" : "Wrong number").size(), 1u);
    }
    EXPECT_EQ(restarts, 2);
    QWarningWidget::setRestartFunction(std::move(registered));
}

// The pad GUI registers its own restart.
TEST(WarningWidget, PadGuiRegistersItsRestart)
{
    SignPadGUI* gui = SignPadGUI::instance();
    std::unique_ptr<QWarningWidget> w(QWarningWidget::showWarningWidget("x", QWarningWidget::NoTablet));
    w->findChild<QPushButton*>("restartButton")->click();
    EXPECT_FALSE(gui->restartProgram().isEmpty());
}

TEST(MouseSimulator, UnknownSessionModeOnlyLogs)
{
    serverapi::instance().sessionMode = 7;
    LogCapture log;
    SignPadGUI::instance()->setMouseSimulator(true);
    EXPECT_EQ(log.lines("Unknown"),
              std::vector<std::string>{"Unknown session mode when seting MouseSimulator! SessionMode: 7"});
    serverapi::instance().sessionMode = serverapi::DesktopMode;
}

// The server asks the client with command 9 and waits at most 5000 ms for its answer.
TEST(MouseSimulator, RemoteConnectWaitsForTheAnswer)
{
    SignPadGUI* gui = SignPadGUI::instance();
    std::vector<std::uint8_t> sent;
    std::thread answer;
    SignPadGUI::setCommandChannelSender([&](const std::vector<std::uint8_t>& bytes, std::uint16_t) {
        sent = bytes;
        answer = std::thread([gui] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // By name, as the channel backend answers.
            EXPECT_TRUE(QMetaObject::invokeMethod(gui, "remoteMouseSimulatorConnected", Qt::DirectConnection));
        });
    });
    LogCapture log;
    gui->connectRemoteMouseSimulator(true);
    answer.join();
    auto message = Serializer::instance().deserialize(sent);
    auto* command = dynamic_cast<MessageAsyncCommand*>(message.get());
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command, MessageAsyncCommand::C_CONNECT_REMOTE_MOUSE_SIMULATOR);
    EXPECT_EQ(command->value1, 1);
    EXPECT_TRUE(log.lines("Could not set").empty());

    // The end of a remote connect releases whoever waits for it.
    const auto connected = Synchronizator::create(1);
    gui->setRemoteConnectWait(connected);
    EXPECT_TRUE(QMetaObject::invokeMethod(gui, "releaseRemoteWait", Qt::DirectConnection));
    EXPECT_FALSE(connected->wait(1, 2000, "remote connect"));  // not released: true after 2 s
    gui->setRemoteConnectWait({});

    // Without an answer: the time-out after 5000 ms.
    SignPadGUI::setCommandChannelSender([](const std::vector<std::uint8_t>&, std::uint16_t) {});
    LogCapture timeout;
    gui->connectRemoteMouseSimulator(false);
    EXPECT_EQ(timeout.lines("Could not set"),
              std::vector<std::string>{"Could not set MouseSimulator in specified time: 5000ms"});
    SignPadGUI::setCommandChannelSender({});
}

// Shutting down is for good: the pad GUI is process-wide, so this runs in a process of its own
// and leaves the tests after it a live one.
TEST(MouseSimulator, AfterShutdownNothingConnects)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SignPadGUI* gui = SignPadGUI::instance();
            gui->shutdown();
            LogCapture log;
            gui->connectMouseSimulator_slot(true);
            const bool onlyLogged =
                log.lines("Could not") ==
                    std::vector<std::string>{"Could not set MouseSimulator! No DTU tablet is present!"} &&
                !gui->mouseSimulatorConnected();
            std::_Exit(onlyLogged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
