// The event dispatcher of the connection handlers' threads: timers, events posted from the
// thread itself and from others, quitting, and socket notifiers where the kernel's view
// can lag behind the loop's. (Its socket notifiers carry every server test of this program.)
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <vector>

#include "TestEnv.h"
#include "platform/eventloop/DirectSocketNotifier.h"
#include "platform/eventloop/PollEventDispatcher.h"
#include "platform/eventloop/StreamSocket.h"

namespace {

// Runs fn on the thread of context and waits (processing this thread's events) until done.
template <typename Fn>
bool runOn(QObject* context, Fn fn, int timeoutMs = 10000)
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

// A read notifier on fd, child of parent, that reads one byte per activation and counts it.
QSocketNotifier* countingReader(int fd, std::atomic<int>& reads, QObject* parent)
{
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [fd, &reads] {
        char byte = 0;
        if (read(fd, &byte, 1) == 1)
            ++reads;
    });
    return notifier;
}

// A thread running the dispatcher, with an object living there. However a test ends, the
// thread ends before its objects go.
struct LoopThread {
    QThread thread;
    QObject worker;
    LoopThread()
    {
        thread.setEventDispatcher(new Platform::PollEventDispatcher());
        worker.moveToThread(&thread);
        thread.start();
    }
    ~LoopThread()
    {
        thread.quit();
        thread.wait(10000);
    }
};

TEST(PollEventDispatcher, TimersPostedEventsAndQuit)
{
    LoopThread loop;
    QThread& thread = loop.thread;
    QObject& worker = loop.worker;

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

// The loop tells the kernel what it watches only at its next wait. A notifier switched off
// meanwhile is not woken, and a descriptor closed and its number given to a new socket is
// watched as the new one (the kernel forgets a closed descriptor by itself).
TEST(PollEventDispatcher, NotifiersFollowSwitchingAndReusedDescriptorNumbers)
{
    LoopThread loop;
    QObject& worker = loop.worker;

    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    int first[2] = {-1, -1};
    int second[2] = {-1, -1};
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_TRUE(runOn(&worker, [&] {
        reader = countingReader(first[0], reads, &worker);
        writer = new QSocketNotifier(first[0], QSocketNotifier::Write, &worker);
        QObject::connect(writer, &QSocketNotifier::activated, [&] { ++writes; });
        // On and off within one turn, as a socket does around a send: never woken.
        writer->setEnabled(false);
    }));
    ASSERT_EQ(write(first[1], "a", 1), 1);
    EXPECT_TRUE(TestEnv::waitFor([&] { return reads == 1; }, 10000)) << "first read";
    TestEnv::processEventsFor(100);
    EXPECT_EQ(writes, 0);
    ASSERT_TRUE(runOn(&worker, [&] { writer->setEnabled(true); }));
    EXPECT_TRUE(TestEnv::waitFor([&] { return writes > 0; }, 10000)) << "switched-on writer";
    // Off again, and the loop waits once more, so that the kernel watches reading only.
    ASSERT_TRUE(runOn(&worker, [&] { writer->setEnabled(false); }));
    ASSERT_TRUE(runOn(&worker, [] {}));

    // The first socket goes (notifiers first, as its owner does), and a new one gets its number.
    ASSERT_TRUE(runOn(&worker, [&] {
        delete writer;
        delete reader;
        close(first[0]);
    }));
    close(first[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    if (second[0] != first[0]) {
        close(second[0]);
        close(second[1]);
        GTEST_SKIP() << "the system did not reuse the number; nothing to check";
    }
    std::atomic<int> secondReads{0};
    ASSERT_TRUE(runOn(&worker, [&] { reader = countingReader(second[0], secondReads, &worker); }));
    ASSERT_EQ(write(second[1], "b", 1), 1);
    EXPECT_TRUE(TestEnv::waitFor([&] { return secondReads == 1; }, 10000)) << "reused number";

    ASSERT_TRUE(runOn(&worker, [&] { delete reader; }));
    close(second[0]);
    close(second[1]);
}

// A direct notifier runs its function under this dispatcher (straight from the wait) and
// under Qt's own (through its event). Under this one a function may delete another notifier
// of the same descriptor that is ready in the same wait: that one is not run any more.
TEST(PollEventDispatcher, DirectNotifiersRunUnderEitherDispatcher)
{
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "poll dispatcher" : "Qt's dispatcher");
        QThread thread;
        if (own)
            thread.setEventDispatcher(new Platform::PollEventDispatcher());
        QObject worker;
        worker.moveToThread(&thread);
        thread.start();

        int pair[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::atomic<int> reads{0};
        std::atomic<int> writesAfterDelete{0};
        std::atomic<bool> writerGone{false};
        Platform::DirectSocketNotifier* writer = nullptr;
        ASSERT_TRUE(runOn(&worker, [&] {
            writer = new Platform::DirectSocketNotifier(
                pair[0], QSocketNotifier::Write, [&] { writesAfterDelete += writerGone ? 1 : 0; }, &worker);
            new Platform::DirectSocketNotifier(
                pair[0], QSocketNotifier::Read,
                [&] {
                    char byte = 0;
                    if (read(pair[0], &byte, 1) == 1)
                        ++reads;
                    delete writer;
                    writer = nullptr;
                    writerGone = true;
                },
                &worker);
        }));
        ASSERT_EQ(write(pair[1], "a", 1), 1);
        EXPECT_TRUE(TestEnv::waitFor([&] { return reads == 1; }, 10000));
        ASSERT_TRUE(runOn(&worker, [] {}));
        EXPECT_EQ(writesAfterDelete, 0);
        ASSERT_EQ(write(pair[1], "b", 1), 1);
        EXPECT_TRUE(TestEnv::waitFor([&] { return reads == 2; }, 10000));

        ASSERT_TRUE(runOn(&worker, [&] { qDeleteAll(worker.children()); }));
        thread.quit();
        EXPECT_TRUE(thread.wait(10000));
        close(pair[0]);
        close(pair[1]);
    }
}

// Events posted from several threads at once all arrive: no wake-up is lost between the
// loop emptying its wake-up descriptor and a poster deciding whether to write to it.
TEST(PollEventDispatcher, EventsPostedFromManyThreadsAllArrive)
{
    LoopThread loop;
    QThread& thread = loop.thread;
    QObject& worker = loop.worker;

    constexpr int posters = 3;
    constexpr int perPoster = 30000;
    std::atomic<int> delivered{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < posters; ++i) {
        threads.emplace_back(QThread::create([&] {
            for (int n = 0; n < perPoster; ++n)
                QMetaObject::invokeMethod(
                    &worker, [&] { ++delivered; }, Qt::QueuedConnection);
        }));
        threads.back()->start();
    }
    for (auto& poster : threads)
        poster->wait();
    EXPECT_TRUE(TestEnv::waitFor([&] { return delivered == posters * perPoster; }, 20000)) << delivered;
    thread.quit();
    EXPECT_TRUE(thread.wait(10000));
}

// Bytes written to a socket and not flushed still leave at the loop's next turn, also when
// the loop decides only then to watch for room; a socket gone before that turn is left alone.
// What the peer end fd receives, up to count bytes or for 10 s at most.
std::string readFromPeer(int fd, size_t count)
{
    std::string received;
    QElapsedTimer clock;
    clock.start();
    while (received.size() < count && clock.elapsed() < 10000) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            char buffer[64];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, size_t(n));
        }
    }
    return received;
}

TEST(PollEventDispatcher, UnflushedWritesLeaveAtTheNextTurn)
{
    LoopThread loop;
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int gonePair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, gonePair), 0);
    Platform::StreamSocket* socket = nullptr;
    ASSERT_TRUE(runOn(&loop.worker, [&] {
        socket = new Platform::StreamSocket(&loop.worker);
        ASSERT_TRUE(socket->adopt(pair[0]));
        socket->write("first ");
        socket->write("answer");
        // Written and gone within one turn: nothing of it may run later.
        auto* gone = new Platform::StreamSocket();
        ASSERT_TRUE(gone->adopt(gonePair[0]));
        gone->write("dropped");
        delete gone;
    }));
    EXPECT_EQ(readFromPeer(pair[1], 12), "first answer");
    ASSERT_TRUE(runOn(&loop.worker, [&] { delete socket; }));
    close(pair[1]);
    close(gonePair[1]);
}

// A connection read on one thread (a listener's) and served on another (a handler's): the bytes
// it holds, those still to come and those written before the hand-over all arrive, and nothing
// of the socket runs on the first thread any more.
TEST(PollEventDispatcher, AStreamSocketHandedToAnotherThreadGoesOnThere)
{
    LoopThread first;
    LoopThread second;
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Platform::StreamSocket* socket = nullptr;
    ASSERT_TRUE(runOn(&first.worker, [&] {
        socket = new Platform::StreamSocket();
        ASSERT_TRUE(socket->adopt(pair[0]));
    }));
    ASSERT_EQ(write(pair[1], "head", 4), 4);
    std::atomic<qint64> held{0};
    ASSERT_TRUE(TestEnv::waitFor([&] {
        runOn(&first.worker, [&] { held = socket->bytesAvailable(); });
        return held == 4;
    }));
    ASSERT_TRUE(runOn(&first.worker, [&] {
        // Left for the loop to send: the first thread's loop must not take it up after this.
        socket->write("early ");
        socket->handOver(&second.thread);
    }));
    std::string taken;
    std::atomic<bool> gotBody{false};
    ASSERT_TRUE(runOn(&second.worker, [&] {
        EXPECT_EQ(socket->thread(), &second.thread);
        socket->resume();
        socket->setReadHandler([&] {
            if (socket->bytesAvailable() >= 8)
                gotBody = true;
        });
    }));
    ASSERT_EQ(write(pair[1], "body", 4), 4);
    ASSERT_TRUE(TestEnv::waitFor([&] { return gotBody.load(); }));
    ASSERT_TRUE(runOn(&second.worker, [&] {
        taken = socket->readAll().toStdString();
        socket->write("answer");
        socket->flush();
    }));
    EXPECT_EQ(taken, "headbody");
    EXPECT_EQ(readFromPeer(pair[1], 12), "early answer");
    ASSERT_TRUE(runOn(&second.worker, [&] { delete socket; }));
    close(pair[1]);
}

}  // namespace
