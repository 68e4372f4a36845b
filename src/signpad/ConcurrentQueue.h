#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace TORVEX {
namespace SignPad {

// A locked queue of owned elements between threads.
template <typename T>
class ConcurrentQueue {
public:
    void push(std::unique_ptr<T> element)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(std::move(element));
        }
        condition.notify_one();
    }

    // The front element; waits for one at most timeout_ms, or without limit for 0. Null
    // when none came in time.
    std::unique_ptr<T> pop(int timeout_ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto ready = [this] { return !queue.empty(); };
        if (timeout_ms == 0)
            condition.wait(lock, ready);
        else if (!condition.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready))
            return nullptr;
        std::unique_ptr<T> front = std::move(queue.front());
        queue.pop_front();
        return front;
    }

    // Discards every element (freed after the lock is released).
    void flush()
    {
        std::deque<std::unique_ptr<T>> taken;
        {
            std::lock_guard<std::mutex> guard(mutex);
            taken.swap(queue);
        }
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return queue.size();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::unique_ptr<T>> queue;
};

}  // namespace SignPad
}  // namespace TORVEX
