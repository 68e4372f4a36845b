/*
 * Passes page keys to one drawing thread under a single mutex and condition variable. request()
 * replaces the waiting list, run() takes its front, draws it and files the result, and collect()
 * moves the results out. The key being drawn is kept in running, valid while hasRunning is set, so
 * that settle(), waitIdle() and cancel() can wait for its end.
 */
#include "viewer/BufferDrawer.h"

#include <algorithm>
#include <utility>

BufferDrawer::BufferDrawer(Draw draw, Notify drawn) : draw(std::move(draw)), notify(std::move(drawn)) {}

BufferDrawer::~BufferDrawer()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        waiting.clear();
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void BufferDrawer::request(const std::vector<Key>& keys)
{
    if (!thread.joinable() && !keys.empty())
        thread = std::thread([this] { run(); });
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting.clear();
        for (const Key& key : keys) {
            // With page 3 being drawn, a request for pages 3, 4, 4 and 5 at the same scale and
            // generation queues 4 and 5.
            if (!(hasRunning && running == key) && std::find(waiting.begin(), waiting.end(), key) == waiting.end())
                waiting.push_back(key);
        }
    }
    changed.notify_all();
}

bool BufferDrawer::isDrawing(const Key& key) const
{
    std::lock_guard<std::mutex> guard(lock);
    return (hasRunning && running == key) || std::find(waiting.begin(), waiting.end(), key) != waiting.end();
}

bool BufferDrawer::settle(const Key& key)
{
    std::unique_lock<std::mutex> guard(lock);
    waiting.erase(std::remove(waiting.begin(), waiting.end(), key), waiting.end());
    if (!hasRunning || !(running == key))
        return false;
    // Once this drawing ends the thread may take up another one: only this one is awaited.
    changed.wait(guard, [&] { return !hasRunning || !(running == key); });
    return true;
}

void BufferDrawer::collect(std::map<int, Drawn>& ready)
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : drawn)
        ready[entry.first] = std::move(entry.second);
    drawn.clear();
}

void BufferDrawer::waitIdle()
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return waiting.empty() && !hasRunning; });
}

void BufferDrawer::cancel()
{
    std::unique_lock<std::mutex> guard(lock);
    waiting.clear();
    changed.wait(guard, [&] { return !hasRunning; });
    drawn.clear();
}

void BufferDrawer::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [&] { return stopping || !waiting.empty(); });
        if (stopping)
            return;
        const Key key = waiting.front();
        waiting.pop_front();
        running = key;
        hasRunning = true;
        // Released while drawing, so that request() and collect() need not wait for a slow page.
        guard.unlock();
        QImage image = draw(key.page, key.scale);
        guard.lock();
        drawn[key.page] = Drawn{key, std::move(image)};
        // Told while the drawing still counts as running: cancel() returns only after it.
        if (notify) {
            // Released here too, because the callback may call request() or collect(), which take
            // the mutex. It must not call cancel() or waitIdle(): hasRunning is still set, and the
            // thread would wait for itself.
            guard.unlock();
            notify();
            guard.lock();
        }
        hasRunning = false;
        changed.notify_all();
    }
}
