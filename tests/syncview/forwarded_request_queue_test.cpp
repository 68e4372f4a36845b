// The queue of requests the other side forwards: how many may wait behind the one that runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "syncview/ForwardedRequestQueue.h"

namespace {

constexpr std::size_t maxWaiting = 8;

DataPacket request(std::uint32_t id)
{
    DataPacket packet(1, "request " + std::to_string(id));
    packet.uRemoteId = id;
    return packet;
}

}  // namespace

// While one runs, eight more wait and the ninth is refused and left to the caller; once the
// line has moved on, there is room again. Those taken run in the order they came.
TEST(ForwardedRequestQueue, EightWaitBehindTheOneThatRunsTheNinthIsRefused)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::uint32_t> ran;
    ForwardedRequestQueue queue(
        [&](const DataPacket& packet) {
            std::unique_lock<std::mutex> lock(mutex);
            ran.push_back(packet.uRemoteId);
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        },
        maxWaiting);
    const auto waitUntilRan = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return ran.size() >= count; });
    };

    DataPacket first = request(1);
    ASSERT_EQ(queue.push(first), ForwardedRequestQueue::Push::Queued);
    ASSERT_TRUE(waitUntilRan(1));
    for (std::uint32_t id = 2; id <= 1 + maxWaiting; ++id) {
        DataPacket waiting = request(id);
        EXPECT_EQ(queue.push(waiting), ForwardedRequestQueue::Push::Queued) << id;
    }
    DataPacket onePast = request(2 + maxWaiting);
    EXPECT_EQ(queue.push(onePast), ForwardedRequestQueue::Push::Full);
    EXPECT_EQ(onePast.uRemoteId, 2 + maxWaiting);
    EXPECT_EQ(onePast.payload, request(2 + maxWaiting).payload);

    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(waitUntilRan(1 + maxWaiting));
    DataPacket later = request(100);
    EXPECT_EQ(queue.push(later), ForwardedRequestQueue::Push::Queued);
    ASSERT_TRUE(waitUntilRan(2 + maxWaiting));
    std::vector<std::uint32_t> expected;
    for (std::uint32_t id = 1; id <= 1 + maxWaiting; ++id)
        expected.push_back(id);
    expected.push_back(100);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(ran, expected);
    }

    queue.stop();
    DataPacket afterStop = request(101);
    EXPECT_EQ(queue.push(afterStop), ForwardedRequestQueue::Push::Stopped);
    EXPECT_EQ(afterStop.payload, request(101).payload);
}
