// The display manager collects display events until they settle and then asks the display
// window once to decide again: bursts give one notification, a removal waits longer, and a
// pen-display report that changes nothing is no event.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestEnv.h"
#include "syncview/DisplayManger.h"

namespace {

// Qt's default (coarse) timers may fire up to 5% early, and the clock reads whole ms.
int earliest(int ms)
{
    return ms * 95 / 100 - 20;
}

struct Event {
    int at;  // ms after the first event
    std::function<void()> fire;
};

struct Settled {
    int notifications = 0;
    qint64 firstAfterMs = -1;  // from the first event
    int timerStarts = 0;
    std::vector<std::string> dtuReports;  // the pen-display reports logged
};

// Fires the events at their times and counts the notifications until quietMs after the last
// possible one.
Settled settle(const std::vector<Event>& events, int quietMs)
{
    DisplayManger* manager = DisplayManger::slaveWindowDisplayManger();
    LogCapture log;
    Settled out;
    QElapsedTimer clock;
    const QMetaObject::Connection connection =
        QObject::connect(manager, &DisplayManger::displayManager_signal, [&](DisplayManger* sender) {
            EXPECT_EQ(sender, manager);
            if (out.notifications++ == 0)
                out.firstAfterMs = clock.elapsed();
        });
    clock.start();
    for (const Event& e : events)
        QTimer::singleShot(e.at, manager, e.fire);
    TestEnv::processEventsFor(quietMs);
    QObject::disconnect(connection);
    for (const std::string& line : log.lines()) {
        if (line == "startTimerOrProlongTimeoutIfNeeded TIMER STARTED")
            ++out.timerStarts;
        else if (line.rfind("DisplayManger::dtuDetected_slot", 0) == 0)
            out.dtuReports.push_back(line);
    }
    return out;
}

void screenAdded()
{
    emit qApp->screenAdded(QGuiApplication::primaryScreen());
}
void screenRemoved()
{
    emit qApp->screenRemoved(QGuiApplication::primaryScreen());
}
void dtu(bool present)
{
    emit DisplayManger::slaveWindowDisplayManger()->dtuDetected_signal(present);
}

}  // namespace

TEST(DisplaySettle, BurstsGiveOneNotificationAfterTheyHaveSettled)
{
    const struct {
        const char* name;
        std::vector<Event> events;
        int notBeforeMs;  // from the first event
    } cases[] = {
        {"three screens 100 ms apart: 2000 ms after the first",
         {{0, screenAdded}, {100, screenAdded}, {200, screenAdded}},
         2000},
        {"a late event leaves 400 ms more", {{0, screenAdded}, {1800, screenAdded}}, 2200},
        {"a removal on an idle timer waits 3000 ms", {{0, screenRemoved}}, 3000},
        {"a removal joins a running timer", {{0, screenAdded}, {100, screenRemoved}}, 2000},
        {"a pen display found, then lost", {{0, [] { dtu(true); }}, {100, [] { dtu(false); }}}, 2000},
    };
    for (const auto& c : cases) {
        const Settled s = settle(c.events, c.notBeforeMs + 1500);
        EXPECT_EQ(s.notifications, 1) << c.name;
        EXPECT_EQ(s.timerStarts, 1) << c.name;
        EXPECT_GE(s.firstAfterMs, earliest(c.notBeforeMs)) << c.name;
        EXPECT_LT(s.firstAfterMs, c.notBeforeMs + 1000) << c.name;
    }
}

TEST(DisplaySettle, ThePenDisplayStateReportedAgainIsNoEvent)
{
    EXPECT_EQ(settle({{0, [] { dtu(true); }}}, 2600).notifications, 1);
    const Settled again = settle({{0, [] { dtu(true); }}}, 2600);
    EXPECT_EQ(again.notifications, 0);
    EXPECT_EQ(again.timerStarts, 0);
    EXPECT_EQ(again.dtuReports, std::vector<std::string>{"DisplayManger::dtuDetected_slot: 1"});
    EXPECT_TRUE(DisplayManger::slaveWindowDisplayManger()->dtuDetected);
}
