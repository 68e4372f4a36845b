#include "viewer/BufferDrawer.h"

#include <utility>

BufferDrawer::BufferDrawer(Draw draw) : draw(std::move(draw)) {}

BufferDrawer::~BufferDrawer()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        hasWaiting = false;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void BufferDrawer::request(const Key& key)
{
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting = key;
        hasWaiting = true;
    }
    changed.notify_all();
}

bool BufferDrawer::isDrawing(const Key& key) const
{
    std::lock_guard<std::mutex> guard(lock);
    return (hasWaiting && waiting == key) || (hasRunning && running == key);
}

bool BufferDrawer::settle(const Key& key)
{
    std::unique_lock<std::mutex> guard(lock);
    if (hasWaiting && waiting == key)
        hasWaiting = false;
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
    changed.wait(guard, [&] { return !hasWaiting && !hasRunning; });
}

void BufferDrawer::cancel()
{
    std::unique_lock<std::mutex> guard(lock);
    hasWaiting = false;
    changed.wait(guard, [&] { return !hasRunning; });
    drawn.clear();
}

void BufferDrawer::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [&] { return stopping || hasWaiting; });
        if (stopping)
            return;
        const Key key = waiting;
        hasWaiting = false;
        running = key;
        hasRunning = true;
        guard.unlock();
        QImage image = draw(key.page, key.scale);
        guard.lock();
        drawn[key.page] = Drawn{key, std::move(image)};
        hasRunning = false;
        changed.notify_all();
    }
}
