// The display manager's decision on an Xorg server with two outputs side by side (DUMMY1
// right of DUMMY0, each a screen of Qt's): where the pen display (a RandR monitor named
// "WAC-…") sits, whether a pen display was reported, the override, the remote session, and
// the warning that asks to make the pen display the right-most monitor.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <string>

#include "DisplayTestSupport.h"
#include "LogCapture.h"

using namespace DisplayTest;

namespace {

const char* const kPenRight = "1280/338x800/211+1920+0";
const char* const kPenLeft = "1920/508x1080/286+0+0";

// Puts the pen display on output and has the manager read the monitors again, as the tray
// dialog's display-change report does.
void penDisplayOn(const char* geometry, const char* output)
{
    QByteArray listed;
    TestEnv::run("xrandr", {"--listmonitors"}, &listed);
    if (listed.contains("WAC-Pen"))
        xrandr({"--delmonitor", "WAC-Pen"});
    xrandr({"--setmonitor", "WAC-Pen", geometry, output});
    emit DisplayManger::slaveWindowDisplayManger()->numbOfDetectedDisplaysHasChanged_signal();
}

}  // namespace

TEST(DisplayManagerOnTwoOutputs, ThePenDisplayRightOfTheMainScreen)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    LogCapture log;
    penDisplayOn(kPenRight, "DUMMY1");

    const struct {
        bool dtu, override;
        int protocol;
        bool shown, available;
    } cases[] = {
        {true, false, serverapi::Console, true, true},  {false, false, serverapi::Console, false, false},
        {false, true, serverapi::Console, true, false},  // the override counts only for the window's decision
        {true, false, serverapi::ICA, true, true},      {false, false, serverapi::RDP, false, false},
    };
    for (const auto& c : cases) {
        const SessionProtocol session(c.protocol);
        DisplayManger* m = manager(c.dtu, c.override);
        const std::string row = "dtu " + std::to_string(c.dtu) + ", override " + std::to_string(c.override) +
                                ", protocol " + std::to_string(c.protocol);
        EXPECT_EQ(m->canSlaveWindowBeShown(), c.shown) << row;
        EXPECT_EQ(m->slaveDisplayAvailable(), c.available) << row;
        EXPECT_TRUE(shownWarnings().empty()) << row;
    }
    const auto lines = log.lines();
    EXPECT_EQ(lines.front(),
              "DisplayManger::numbOfDetectedDisplaysHasChanged_slot: Monitor number changed: new num: 2");
    std::vector<std::string> decisions;
    for (const std::string& line : lines) {
        if (line.rfind("DisplayManger::canSlaveWindowBeShown", 0) == 0)
            decisions.push_back(line);
    }
    ASSERT_EQ(decisions.size(), 5u);
    EXPECT_EQ(decisions[0],
              "DisplayManger::canSlaveWindowBeShown: canBeShown=1 (DTU_detected = 1, WinApiNumbOfDisplays = 2, "
              "QtNumbOfDisplays = 2, RightMostMonitor is tablet=1, Instance runs on server=0)");
    EXPECT_EQ(decisions[3],
              "DisplayManger::canSlaveWindowBeShown: canBeShown=1 (DTU_detected = 1, WinApiNumbOfDisplays = 2, "
              "QtNumbOfDisplays = 2, RightMostMonitor is tablet=1, Instance runs on server=1)");
}

TEST(DisplayManagerOnTwoOutputs, APenDisplayOnTheLeftWarnsOnceUntilItIsMovedRight)
{
    penDisplayOn(kPenLeft, "DUMMY0");
    auto log = std::make_unique<LogCapture>();
    DisplayManger* m = manager(true);
    EXPECT_FALSE(m->canSlaveWindowBeShown());
    EXPECT_FALSE(m->slaveDisplayAvailable());
    auto warnings = shownWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    QWarningWidget* warning = warnings[0];
    EXPECT_EQ(warning->kind(), QWarningWidget::WrongDisplays);
    EXPECT_EQ(messageOf(warning),
              "<b>WARNING!</b><br>Signing device is not configured as right-most monitor. Please set it as the "
              "right-most monitor in display settings and then click Restart.<br><br>");
    EXPECT_TRUE(buttonShown(warning, "restartButton"));
    EXPECT_FALSE(buttonShown(warning, "closeButton"));
    screenshot("display-manager-pen-display-left.png");
    EXPECT_EQ(log->lines("DisplayManger::canSlaveWindowBeShown"),
              std::vector<std::string>{
                  "DisplayManger::canSlaveWindowBeShown: canBeShown=0 (DTU_detected = 1, WinApiNumbOfDisplays = 2, "
                  "QtNumbOfDisplays = 2, RightMostMonitor is tablet=0, Instance runs on server=0)"});

    {
        // In a remote session the display may be shown, but the monitors are still wrong:
        // the same warning stays.
        const SessionProtocol session(serverapi::ICA);
        EXPECT_TRUE(m->canSlaveWindowBeShown());
        EXPECT_TRUE(m->slaveDisplayAvailable());
        EXPECT_EQ(shownWarnings(), std::vector<QWarningWidget*>{warning});
    }
    EXPECT_FALSE(m->canSlaveWindowBeShown());
    EXPECT_EQ(shownWarnings(), std::vector<QWarningWidget*>{warning});

    const QPointer<QWarningWidget> watched(warning);
    log = std::make_unique<LogCapture>();
    penDisplayOn(kPenRight, "DUMMY1");
    EXPECT_TRUE(m->canSlaveWindowBeShown());
    EXPECT_TRUE(shownWarnings().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // no event loop runs here
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(log->lines("Qt detected").empty());
}

// A real output switched off: Qt reports the screen removed, the manager waits the longer
// removal time, and a single monitor is enough for the display only with the override.
TEST(DisplayManagerOnTwoOutputs, AnOutputSwitchedOffLeavesOneMonitor)
{
    DisplayManger* m = manager(true);
    int notifications = 0;
    QElapsedTimer clock;
    QObject::connect(m, &DisplayManger::displayManager_signal, [&] { ++notifications; });
    LogCapture log;
    clock.start();
    xrandr({"--output", "DUMMY1", "--off"});
    ASSERT_TRUE(TestEnv::waitFor([] { return QGuiApplication::screens().size() == 1; }, 5000));
    EXPECT_TRUE(TestEnv::waitFor([&] { return notifications > 0; }, 5000));
    EXPECT_GE(clock.elapsed(), 3000 * 95 / 100 - 20);  // coarse timers may fire 5% early
    TestEnv::processEventsFor(500);
    EXPECT_EQ(notifications, 1);

    penDisplayOn(kPenLeft, "DUMMY0");
    EXPECT_FALSE(m->canSlaveWindowBeShown());
    m->displayDTUOverride = true;
    EXPECT_TRUE(m->canSlaveWindowBeShown());
    EXPECT_FALSE(m->slaveDisplayAvailable());
    EXPECT_TRUE(shownWarnings().empty());
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "DisplayManger::screenRemoved_slot: Qt detected that screen is removed"),
        1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Qt detected", 0) == 0; }),
              0);
}
