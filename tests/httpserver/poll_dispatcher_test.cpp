// The event dispatcher of the connection handlers' threads: timers, events posted from the
// thread itself and from others, and quitting. (Its socket notifiers carry every server
// test of this program.)
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "TestEnv.h"
#include "platform/eventloop/PollEventDispatcher.h"

namespace {

// Runs fn on the thread of context and waits (processing this thread's events) until done.
template <typename Fn>
bool runOn(QObject* context, Fn fn, int timeoutMs = 5000)
{
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        context,
        [&] {
            fn();
            done = true;
        },
        Qt::QueuedConnection);
    return TestEnv::waitFor([&] { return done.load(); }, timeoutMs);
}

TEST(PollEventDispatcher, TimersPostedEventsAndQuit)
{
    QThread thread;
    thread.setEventDispatcher(new Platform::PollEventDispatcher());
    QObject worker;
    worker.moveToThread(&thread);
    thread.start();

    // An event posted from another thread wakes the waiting thread at once.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runOn(&worker, [] {}));
    EXPECT_LT(clock.elapsed(), 2000);

    std::atomic<int> ticks{0};
    std::atomic<int> zeroShots{0};
    std::atomic<int> stopped{0};
    std::atomic<int> remaining{-2};
    QTimer* repeating = nullptr;
    QTimer* cancelled = nullptr;
    ASSERT_TRUE(runOn(&worker, [&] {
        repeating = new QTimer(&worker);
        QObject::connect(repeating, &QTimer::timeout, [&] { ++ticks; });
        repeating->start(30);
        cancelled = new QTimer(&worker);
        QObject::connect(cancelled, &QTimer::timeout, [&] { ++stopped; });
        cancelled->start(50);
        cancelled->stop();
        // A zero timer and an event the thread posts to itself run without waiting.
        QTimer::singleShot(0, &worker, [&] { ++zeroShots; });
        QMetaObject::invokeMethod(
            &worker, [&] { ++zeroShots; }, Qt::QueuedConnection);
        remaining = repeating->remainingTime();
    }));
    EXPECT_TRUE(TestEnv::waitFor([&] { return ticks >= 3 && zeroShots == 2; }, 5000));
    EXPECT_GE(remaining, 0);
    EXPECT_LE(remaining, 30);
    ASSERT_TRUE(runOn(&worker, [&] { repeating->stop(); }));
    const int after = ticks;
    TestEnv::processEventsFor(150);
    EXPECT_EQ(ticks, after);
    EXPECT_EQ(stopped, 0);

    // quit() from this thread ends the thread's event loop.
    ASSERT_TRUE(runOn(&worker, [&] {
        delete repeating;
        delete cancelled;
    }));
    thread.quit();
    EXPECT_TRUE(thread.wait(5000));
}

}  // namespace
