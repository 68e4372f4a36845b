/*
 * Checks how the monitor enumerator sorts the X server's monitors into main, rightmost and pen
 * display, and how long it waits when no pen display is there. The monitors are defined with
 * xrandr and the enumerator must report them with the same rectangles. Both tests time the first
 * use of instance(), so each needs a process where nothing has called it yet. The single-screen
 * test also needs an X server without the monitors the other test defines.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>

#include "PadTestSupport.h"
#include "TestEnv.h"
#include "signpad/MonitorEnumerator.h"

using namespace TORVEX::SignPad;
using Clock = std::chrono::steady_clock;

namespace {

// A failed ASSERT leaves only this helper: the test is marked as failed, but its caller carries
// on.
void xrandr(const QStringList& args)
{
    QByteArray out, err;
    ASSERT_EQ(TestEnv::run("xrandr", args, &out, 10000, &err), 0)
        << args.join(' ').toStdString() << ": " << err.toStdString();
}

bool operator==(const MonitorRect& a, const MonitorRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.is_tablet == b.is_tablet;
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(MonitorEnumerator, MainRightmostAndPenDisplay)
{
    // Each size is pixels/millimetres: 1920 px over 508 mm by 1080 px over 286 mm, at +0+0. "none"
    // defines a monitor that belongs to no output.
    xrandr({"--setmonitor", "MAIN", "1920/508x1080/286+0+0", "screen"});
    xrandr({"--setmonitor", "WAC-Test", "640/170x1080/286+1920+0", "none"});
    LogCapture log;
    const auto start = Clock::now();
    MonitorEnumerator& m = MonitorEnumerator::instance();
    EXPECT_LT(msSince(start), 500);  // the pen display is there at once: no waiting
    EXPECT_TRUE(m.get_main_monitor() == (MonitorRect{0, 0, 1920, 1080, false}));
    EXPECT_TRUE(m.get_rightmost_monitor() == (MonitorRect{1920, 0, 640, 1080, true}));
    EXPECT_TRUE(m.get_tablet_monitor() == (MonitorRect{1920, 0, 640, 1080, true}));
    m.log_monitors();
    EXPECT_EQ(logged(log), (std::vector<std::string>{"Signpad: monitor 1 dimensions: 0,0 (1920*1080)",
                                                     "Signpad: monitor 2 dimensions: 1920,0 (640*1080)"}));
}

TEST(MonitorEnumerator, SingleScreenWaitsForAPenDisplayThenGivesUp)
{
    LogCapture log;
    const auto start = Clock::now();
    MonitorEnumerator& m = MonitorEnumerator::instance();  // first use: waits 2 × 500 ms
    EXPECT_GE(msSince(start), 1000);
    ASSERT_EQ(m.monitors().size(), 1u);
    EXPECT_FALSE(m.monitors()[0].is_tablet);
    auto timed = [&m](std::uint32_t timeout) {
        const auto s = Clock::now();
        const bool found = m.wait_for_tablet(timeout);
        return std::make_pair(found, msSince(s));
    };
    const auto shortWait = timed(200);
    EXPECT_FALSE(shortWait.first);
    EXPECT_GE(shortWait.second, 500);  // still one retry
    const auto noWait = timed(0);
    EXPECT_FALSE(noWait.first);
    EXPECT_LT(noWait.second, 500);

    // Two monitors, the second named in lower case only: no pen display, but more than one monitor.
    xrandr({"--setmonitor", "LEFT", "1280/338x1080/286+0+0", "screen"});
    xrandr({"--setmonitor", "wac-lower", "1280/338x1080/286+1280+0", "none"});
    // The monitors were added after instance() was built, so this call has to see the new layout.
    // It returns true although is_tablet stays false: a second monitor is enough.
    EXPECT_TRUE(m.wait_for_tablet(0));
    EXPECT_TRUE(m.get_tablet_monitor() == (MonitorRect{1280, 0, 1280, 1080, false}));
    const auto lines = logged(log);
    ASSERT_EQ(lines.size(), 4u);
    // Three waits ended on one monitor: the first use, the 200 ms one and the 0 ms one. The
    // message comes once for each wait, not once for each retry.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i], "Signpad: Signpad lib: Only one monitor present and monitor not a tablet.");
    EXPECT_EQ(lines[3],
              "Signpad: Signpad lib: Multiple monitors, but no tablet detected. Could be virtualized environment or "
              "unrecognized tablet device.");
}
