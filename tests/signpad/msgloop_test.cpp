#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/GuiThread.h"
#include "platform/msgloop/MessageLoop.h"

using namespace Platform::MsgLoop;

namespace {

// What a window saw, in order: "name:message:wParam" per call.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> guard(mutex);
        entries.push_back(e);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return entries;
    }
};

Journal* journal = nullptr;
std::atomic<std::thread::id> lastCaller;

Result recordingProc(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    lastCaller = std::this_thread::get_id();
    if (message == WM_NCCREATE)
        setWindowData(window, reinterpret_cast<void*>(lParam));
    if (journal)
        journal->add(std::to_string(message) + ":" + std::to_string(wParam));
    if (message == WM_DESTROY)
        postQuitMessage(7);
    if (message == WM_USER + 9)  // answers with its wParam doubled
        return static_cast<Result>(wParam * 2);
    return message == WM_NCCREATE ? 1 : 0;
}

Result refusingProc(WindowHandle, unsigned message, WParam, LParam)
{
    return message == WM_CREATE ? -1 : 1;
}

// A thread with one window and a message loop; the window handle once it exists.
struct LoopThread {
    std::mutex mutex;
    std::condition_variable ready;
    WindowHandle window = 0;
    int exitCode = -1;
    std::thread thread;
    void start(const char* cls)
    {
        thread = std::thread([this, cls] {
            const WindowHandle w = createWindow(cls, this);
            {
                std::lock_guard<std::mutex> guard(mutex);
                window = w;
            }
            ready.notify_all();
            exitCode = runLoop();
        });
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [this] { return window != 0; });
    }
};

}  // namespace

TEST(MessageLoop, CreationSendAndPostOnOneThread)
{
    Journal j;
    journal = &j;
    ASSERT_TRUE(registerClass("test_rec_1", recordingProc));
    EXPECT_FALSE(registerClass("test_rec_1", refusingProc));
    ASSERT_TRUE(registerClass("test_refuse", refusingProc));
    EXPECT_EQ(createWindow("unknown_class", nullptr), 0u);
    EXPECT_EQ(createWindow("test_refuse", nullptr), 0u);

    int object = 0;
    const WindowHandle w = createWindow("test_rec_1", &object);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(windowData(w), &object);
    EXPECT_EQ(j.take(), (std::vector<std::string>{"129:0", "1:0"}));  // WM_NCCREATE, WM_CREATE
    EXPECT_EQ(sendMessage(w, WM_USER + 9, 21, 0), 42);                // a direct call
    EXPECT_TRUE(postMessage(w, WM_USER + 1, 1, 0));
    EXPECT_TRUE(postMessage(w, WM_USER + 2, 2, 0));
    EXPECT_TRUE(destroyWindow(w));  // WM_DESTROY asks for quit; the posted messages still come first
    EXPECT_FALSE(isWindow(w));
    EXPECT_EQ(runLoop(), 7);
    EXPECT_EQ(j.take(), (std::vector<std::string>{"129:0", "1:0", "1033:21", "2:0"}));
    // Posted to a window that died meanwhile: not dispatched. Dead windows answer 0 and false.
    EXPECT_EQ(sendMessage(w, WM_USER + 9, 1, 0), 0);
    EXPECT_FALSE(postMessage(w, WM_USER, 0, 0));
    // Handles are never reused.
    const WindowHandle next = createWindow("test_rec_1", nullptr);
    EXPECT_GT(next, w);
    destroyWindow(next);
    Message m;
    EXPECT_FALSE(getMessage(m));
    EXPECT_EQ(m.message, static_cast<unsigned>(WM_QUIT));
    journal = nullptr;
}

TEST(MessageLoop, CrossThreadSendsAreServedBeforePostsAndWhileWaiting)
{
    Journal j;
    journal = &j;
    registerClass("test_rec_2", recordingProc);
    LoopThread loop;
    loop.start("test_rec_2");
    EXPECT_EQ(sendMessage(loop.window, WM_USER + 9, 5, 0), 10);
    EXPECT_NE(lastCaller.load(), std::this_thread::get_id());  // ran on the window's thread

    // A window of this thread that the loop thread sends to while this thread waits for it.
    static WindowHandle mine = 0;
    registerClass("test_back", [](WindowHandle, unsigned message, WParam wParam, LParam) -> Result {
        if (message == WM_USER + 3)
            return static_cast<Result>(wParam + 1);
        return message == WM_NCCREATE ? 1 : 0;
    });
    mine = createWindow("test_back", nullptr);
    registerClass("test_ping", [](WindowHandle, unsigned message, WParam, LParam) -> Result {
        if (message == WM_USER + 4)
            return sendMessage(mine, WM_USER + 3, 40, 0);  // back to the waiting sender's thread
        if (message == WM_DESTROY)
            postQuitMessage(0);
        return message == WM_NCCREATE ? 1 : 0;
    });
    LoopThread ping;
    ping.start("test_ping");
    EXPECT_EQ(sendMessage(ping.window, WM_USER + 4, 0, 0), 41);

    // Posts wait behind sends that arrive later.
    postMessage(loop.window, WM_USER + 5, 1, 0);
    postMessage(loop.window, WM_USER + 5, 2, 0);
    std::thread sender([&] { sendMessage(loop.window, WM_USER + 6, 3, 0); });
    sender.join();
    postMessage(loop.window, WM_DESTROY, 0, 0);  // its procedure asks the loop to end
    loop.thread.join();
    EXPECT_EQ(loop.exitCode, 7);
    const auto entries = j.take();
    // The send (WM_USER+6) may overtake the two posts, never the other way round within posts.
    const auto pos = [&entries](const std::string& e) {
        return std::find(entries.begin(), entries.end(), e) - entries.begin();
    };
    EXPECT_LT(pos("1029:1"), pos("1029:2"));
    EXPECT_LT(pos("1030:3"), static_cast<long>(entries.size()));

    // The loop thread has ended: its window is gone.
    EXPECT_FALSE(isWindow(loop.window));
    EXPECT_EQ(sendMessage(loop.window, WM_USER + 9, 1, 0), 0);
    EXPECT_FALSE(postMessage(loop.window, WM_USER, 0, 0));
    postMessage(ping.window, WM_DESTROY, 0, 0);
    ping.thread.join();
    destroyWindow(mine);
    journal = nullptr;
}

TEST(MessageLoop, SendToAThreadThatEndsIsAnswered)
{
    registerClass("test_slow", [](WindowHandle, unsigned message, WParam, LParam) -> Result {
        if (message == WM_USER + 7) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            postQuitMessage(0);
            return 5;
        }
        return message == WM_NCCREATE ? 1 : 0;
    });
    LoopThread loop;
    loop.start("test_slow");
    EXPECT_EQ(sendMessage(loop.window, WM_USER + 7, 0, 0), 5);
    // Sent while the thread is ending or gone: answered with 0, never left waiting.
    const Result r = sendMessage(loop.window, WM_USER + 7, 0, 0);
    EXPECT_TRUE(r == 0 || r == 5);
    loop.thread.join();
    EXPECT_EQ(sendMessage(loop.window, WM_USER + 7, 0, 0), 0);
}

// A thread waiting in a send serves work handed to it by the thread it waits for; work taken
// back before it started never runs. The GUI thread's calls go the same way, so a pad thread
// that needs the GUI thread while the GUI thread waits for it does not hang both.
TEST(MessageLoop, TasksRunWhileTheirThreadWaitsInASend)
{
    static std::thread::id waiting;
    static std::atomic<int> ranOnWaiter{0};
    waiting = std::this_thread::get_id();
    registerClass("test_task", [](WindowHandle, unsigned message, WParam, LParam) -> Result {
        if (message == WM_USER + 8) {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            sendTask(waiting, [&] {
                ranOnWaiter += std::this_thread::get_id() == waiting ? 1 : 100;
                std::lock_guard<std::mutex> guard(m);
                done = true;
                cv.notify_all();
            });
            std::unique_lock<std::mutex> lock(m);
            return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }) ? 1 : 0;
        }
        if (message == WM_USER + 10) {
            const bool ok = Platform::Desktop::runOnGui([] { ranOnWaiter += 10; });
            return ok ? 1 : 0;
        }
        if (message == WM_DESTROY)
            postQuitMessage(0);
        return message == WM_NCCREATE ? 1 : 0;
    });
    LoopThread loop;
    loop.start("test_task");
    EXPECT_EQ(sendMessage(loop.window, WM_USER + 8, 0, 0), 1);
    EXPECT_EQ(ranOnWaiter.load(), 1);

    // This test's main thread is the GUI thread: a pad thread's call to it while it waits.
    EXPECT_EQ(sendMessage(loop.window, WM_USER + 10, 0, 0), 1);
    EXPECT_EQ(ranOnWaiter.load(), 11);

    const TaskId taken = sendTask(waiting, [] { ranOnWaiter += 1000; });
    ASSERT_NE(taken, 0u);
    EXPECT_TRUE(withdrawTask(waiting, taken));
    EXPECT_FALSE(withdrawTask(waiting, taken));
    EXPECT_EQ(sendMessage(loop.window, WM_USER + 8, 0, 0), 1);  // serves what is queued here
    EXPECT_EQ(ranOnWaiter.load(), 12);
    EXPECT_EQ(sendTask(waiting, nullptr), 0u);

    postMessage(loop.window, WM_DESTROY, 0, 0);
    loop.thread.join();
}

// A loop that polls (the capture loop): a peek serves what was sent, takes one posted message
// at a time and never waits; a quit stays for the next getMessage.
TEST(MessageLoop, PeekTakesOnePostedMessageWithoutWaiting)
{
    std::thread thread([] {
        Journal j;
        journal = &j;
        ASSERT_TRUE(registerClass("test_rec_peek", recordingProc) || isClassRegistered("test_rec_peek"));
        const WindowHandle w = createWindow("test_rec_peek", nullptr);
        ASSERT_NE(w, 0u);
        Message m;
        EXPECT_FALSE(peekMessage(m));
        EXPECT_TRUE(postMessage(w, WM_USER + 1, 1, 0));
        EXPECT_TRUE(postMessage(w, WM_USER + 2, 2, 0));
        bool taskRan = false;
        sendTask(std::this_thread::get_id(), [&] { taskRan = true; });
        ASSERT_TRUE(peekMessage(m));
        EXPECT_TRUE(taskRan);  // served before the posted message was taken
        EXPECT_EQ(m.message, static_cast<unsigned>(WM_USER + 1));
        dispatchMessage(m);
        postQuitMessage(3);
        ASSERT_TRUE(peekMessage(m));
        EXPECT_EQ(m.message, static_cast<unsigned>(WM_USER + 2));
        EXPECT_FALSE(peekMessage(m));
        EXPECT_FALSE(getMessage(m));
        EXPECT_EQ(m.wParam, 3u);
        EXPECT_EQ(j.take(), (std::vector<std::string>{"129:0", "1:0", "1025:1"}));
        journal = nullptr;
        destroyWindow(w);
    });
    thread.join();
}
