/*
 * Checks the library's blocking and timing helpers against real threads and the steady clock: a
 * release counter with a timeout, a countdown timer that calls back through an interface, and a
 * queue whose pop waits. Tests take a start time before an operation and compare the elapsed
 * milliseconds with a lower bound and, where a hang or a late return matters, an upper one. Where
 * log output is part of the expectation, a LogCapture is set up before the first operation and its
 * complete list of lines is compared, so an additional message fails the test too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "PadTestSupport.h"
#include "signpad/ConcurrentQueue.h"
#include "signpad/DeadlineTimer.h"
#include "signpad/Synchronizator.h"

using namespace TORVEX::SignPad;
using Clock = std::chrono::steady_clock;

namespace {

// The cast drops fractions: 299.9 ms counts as 299, so a check for at least 300 passes only once
// the full time has gone by.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Slack for a loaded machine (and ThreadSanitizer): lower bounds are exact, upper bounds generous.
constexpr long long kSlackMs = 1500;

// Counts and times the callbacks, which arrive on the timer's thread. The time is stored before
// the count goes up, so a test that has seen calls above 0 can read firedAtMs without finding -1.
struct Target : DeadlineTimerInterface {
    std::atomic<int> calls{0};
    std::atomic<long long> firedAtMs{-1};
    // Not atomic, so tests set it before they arm the timer and leave it alone afterwards.
    Clock::time_point start = Clock::now();
    std::function<void()> onFire;
    void signal_timer_elapsed() override
    {
        firedAtMs = msSince(start);
        ++calls;
        if (onFire)
            onFire();
    }
};

}  // namespace

TEST(Synchronizator, WaitsForReleaseOrTimesOut)
{
    LogCapture log;
    {
        auto sync = Synchronizator::create(1);
        const auto start = Clock::now();
        std::thread worker([sync] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sync->release();
        });
        // False means released in time, true means the wait ran out.
        EXPECT_FALSE(sync->wait(1, 6000, "released"));
        const long long took = msSince(start);
        EXPECT_GE(took, 95);
        EXPECT_LT(took, 100 + kSlackMs);
        worker.join();
    }
    {
        auto sync = Synchronizator::create(1);
        const auto start = Clock::now();
        EXPECT_TRUE(sync->wait(1, 300, "never released"));
        EXPECT_GE(msSince(start), 300);
    }
    {
        // More parts than the maximum are clamped: one release is enough.
        auto sync = Synchronizator::create(1);
        // The release comes before the wait and still counts, since the counter remembers it.
        sync->release();
        EXPECT_FALSE(sync->wait(3, 1000, "clamped"));
    }
    {
        auto sync = Synchronizator::create(5);
        sync->release();
        sync->release();
        // Two of five parts were released singly; without this call the wait would run its whole
        // 5000 ms, well past the 1500 ms allowed.
        sync->release_all();
        const auto start = Clock::now();
        EXPECT_FALSE(sync->wait(5, 5000, "all"));
        EXPECT_LT(msSince(start), kSlackMs);
    }
    const auto lines = logged(log);
    // Only the timed-out wait and the clamped one log; the waits that were released normally leave
    // no line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("never released: Synchronizator: Waiting to long: ", 0), 0u) << lines[0];
    // stoi stops at the first character that is not a digit, so the text after the number does no
    // harm.
    const int reported =
        std::stoi(lines[0].substr(std::string("never released: Synchronizator: Waiting to long: ").size()));
    EXPECT_GE(reported, 300);
    EXPECT_NE(lines[0].find(" ms, Stopped waiting to finish!"), std::string::npos);
    EXPECT_EQ(lines[1],
              "Synchronizator: Synchronizator::wait(): clamped: defined parts_to_wait greater than max defined at "
              "Synchronizator creation: 3>1");
}

TEST(Synchronizator, StoredExceptionIsRethrownOnEveryWait)
{
    LogCapture log;
    auto sync = Synchronizator::create(1);
    std::thread worker([sync] {
        try {
            throw std::runtime_error("pad failed to open");
        } catch (...) {
            sync->set_exception(std::current_exception());
        }
    });
    // Joining first means the exception is already stored, so neither wait below depends on
    // timing.
    worker.join();
    for (int i = 0; i < 2; ++i) {
        try {
            sync->wait(1, 1000, "open");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "pad failed to open");
        }
    }
    EXPECT_EQ(logged(log), (std::vector<std::string>{"open: Synchronizator::wait(): Exception was thrown!",
                                                     "open: Synchronizator::wait(): Exception was thrown!"}));
}

// What a timer is expected to do is waited for; what it must not do is looked for after the
// moment it would have, with room on either side of a stop for a thread scheduled late.
TEST(DeadlineTimer, FiresOnceStopsAndRestarts)
{
    // A value of -1 skips the stop or the restart. With 0 expected calls there is nothing to wait
    // for, and only the final count is checked.
    struct Case {
        const char* name;
        double seconds;
        int stopAfterMs;  // -1: never stopped; 0: at once
        int restartZeroAfterMs;
        int expectedCalls;
    } cases[] = {
        {"fires", 0.2, -1, -1, 1},
        {"stopped at once", 0.3, 0, -1, 0},
        {"stopped midway", 1.0, 150, -1, 0},
        {"restart(0) stops", 1.0, -1, 150, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = std::make_shared<Target>();
        auto timer = DeadlineTimer::create(target);
        target->start = Clock::now();
        timer->restart(c.seconds);
        if (c.stopAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stopAfterMs));
            timer->stop();
        }
        if (c.restartZeroAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.restartZeroAfterMs));
            timer->restart(0.0);
        }
        if (c.expectedCalls) {
            EXPECT_TRUE(eventually([&] { return target->calls >= c.expectedCalls; }));
            EXPECT_GE(target->firedAtMs, static_cast<long long>(c.seconds * 1000));
        }
        // Sleeps the whole countdown plus 300 ms. A timer of 1.0 s stopped at 150 ms is looked at
        // after about 1450 ms, past its original deadline; one that has fired gets time to fire
        // wrongly again.
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(c.seconds * 1000) + 300));
        EXPECT_EQ(target->calls, c.expectedCalls);
    }
}

TEST(DeadlineTimer, LastActivityMovesTheRunningCountdown)
{
    auto target = std::make_shared<Target>();
    auto timer = DeadlineTimer::create(target);
    target->start = Clock::now();
    timer->restart(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Read before the activity is reported, so the lower bound holds even if this thread is paused
    // in between. With activity at 300 ms the timer is due at 1300 ms, not 1000.
    const long long activityAt = msSince(target->start);
    timer->set_last_activity(DeadlineTimer::now_ticks());
    ASSERT_TRUE(eventually([&] { return target->calls > 0; }));
    // A second from the activity, not from the start.
    EXPECT_GE(target->firedAtMs, activityAt + 1000);
    EXPECT_LT(target->firedAtMs, activityAt + 1000 + kSlackMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(target->calls, 1);
}

TEST(DeadlineTimer, RefusesRestartFromItsCallbackAndOutlivesItsTarget)
{
    LogCapture log;
    const std::string refused =
        "Signpad lib: DeadlineTimer::restart: timer restart called from signal_timer_elapsed() - deadlock would occur!";
    const std::string targetGone =
        "SignPad lib: Could not send signal from deadline timer, object is already destroyed!";
    {
        auto target = std::make_shared<Target>();
        auto timer = DeadlineTimer::create(target);
        target->onFire = [&timer] { timer->restart(0.1); };
        timer->restart(0.1);
        EXPECT_TRUE(eventually([&] { return target->calls > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a restart would have fired by now
        EXPECT_EQ(target->calls, 1);
    }
    {
        auto target = std::make_shared<Target>();
        auto timer = DeadlineTimer::create(target);
        timer->restart(0.1);
        // The test held the only lasting reference; the expected log line requires that the timer
        // does not keep its target alive.
        target.reset();
        // Nothing shows the timer has fired but its debug line, which the logger writes out only
        // with its next flush: the wait is long beside the timer's 0.1 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    {
        // The callback drops the last owner of the timer: the timer goes on its own thread.
        struct Owner : DeadlineTimerInterface {
            std::shared_ptr<DeadlineTimer> timer;
            std::atomic<bool> fired{false};
            void signal_timer_elapsed() override
            {
                // The local owner keeps this object alive, so only the timer is destroyed here,
                // inside its own callback. Its cleanup cannot join the thread it runs on. The flag
                // is set afterwards, so seeing it proves that the destruction returned.
                timer.reset();
                fired = true;
            }
        };
        auto owner = std::make_shared<Owner>();
        owner->timer = DeadlineTimer::create(owner);
        owner->timer->restart(0.05);
        EXPECT_TRUE(eventually([&] { return owner->fired.load(); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(logged(log), (std::vector<std::string>{refused, targetGone}));
}

TEST(ConcurrentQueue, PopWaitsOrTimesOut)
{
    ConcurrentQueue<int> queue;
    const auto start = Clock::now();
    EXPECT_EQ(queue.pop(50), nullptr);
    EXPECT_GE(msSince(start), 50);

    std::thread producer([&queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        queue.push(std::make_unique<int>(7));
    });
    const auto waitStart = Clock::now();
    // A timeout of 0 waits until an item arrives instead of returning at once.
    std::unique_ptr<int> got = queue.pop(0);
    // Joined before the ASSERT, which leaves the function on failure: destroying a thread that is
    // still joinable would end the program.
    producer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
    // The producer may have slept a little before waitStart was taken, hence 140 rather than 150.
    EXPECT_GE(msSince(waitStart), 140);

    for (int i = 0; i < 3; ++i)
        queue.push(std::make_unique<int>(i));
    // Items come out in the order they went in; the flush then drops 1 and 2.
    EXPECT_EQ(*queue.pop(10), 0);
    queue.flush();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.pop(20), nullptr);
}
