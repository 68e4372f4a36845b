// The pad threads' message loop beside a plain condition-variable ping-pong, in the same run:
// posted-message throughput and the round trip of a cross-thread send.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/msgloop/MessageLoop.h"

using namespace Platform::MsgLoop;

namespace {

std::atomic<long> handled{0};

Result benchProc(WindowHandle, unsigned message, WParam, LParam)
{
    if (message == WM_USER)
        ++handled;
    if (message == WM_DESTROY)
        postQuitMessage(0);
    return message == WM_NCCREATE ? 1 : 0;
}

// A thread with one window running its loop.
struct LoopThread {
    std::atomic<WindowHandle> window{0};
    std::thread thread;
    LoopThread()
    {
        registerClass("bench_class", benchProc);
        thread = std::thread([this] {
            window = createWindow("bench_class", nullptr);
            runLoop();
        });
        while (!window)
            std::this_thread::yield();
    }
    ~LoopThread()
    {
        postMessage(window, WM_DESTROY, 0, 0);
        thread.join();
    }
};

void BM_PostedMessages(benchmark::State& state)
{
    LoopThread loop;
    const int batch = 1000;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            postMessage(loop.window, WM_USER, 0, 0);
        sendMessage(loop.window, WM_USER + 1, 0, 0);  // returns once the posts before it are handled
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostedMessages);

void BM_CrossThreadSend(benchmark::State& state)
{
    LoopThread loop;
    for (auto _ : state)
        benchmark::DoNotOptimize(sendMessage(loop.window, WM_USER + 1, 0, 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrossThreadSend);

// The peer: one request and one answer through a mutex and a condition variable.
void BM_ConditionVariablePingPong(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    long asked = 0, answered = 0;
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stop || asked > answered; });
            if (stop)
                return;
            answered = asked;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        cv.notify_all();
        cv.wait(lock, [&] { return answered == asked; });
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
    }
    cv.notify_all();
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConditionVariablePingPong);

}  // namespace

BENCHMARK_MAIN();
