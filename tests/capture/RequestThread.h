#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "TestEnv.h"

// Runs work on a thread of its own, as a request thread of the capture service, while the
// calling (GUI) thread serves its events.
inline void onRequestThread(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    TestEnv::waitFor([&] { return done.load(); }, 30000);
    thread.join();
}
