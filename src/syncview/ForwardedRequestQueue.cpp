/*
 * Passes requests from push() to a single worker thread that hands them to the runner. One mutex
 * guards the deque and the running, stopping and finished flags, and one condition variable
 * signals both new work and the end of the worker. stop() sets stopping, the worker answers with
 * finished, and only then is it joined.
 */
#include "syncview/ForwardedRequestQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <chrono>
#include <exception>
#include <system_error>

#include "base/LogFormat.h"

namespace {

// How often stop() on the GUI thread serves its events while the running request ends.
constexpr std::chrono::milliseconds stopPoll(10);

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

ForwardedRequestQueue::ForwardedRequestQueue(Runner run, std::size_t maxWaiting)
    : runner(std::move(run)), maxWaiting(maxWaiting)
{
}

ForwardedRequestQueue::~ForwardedRequestQueue()
{
    stop();
}

ForwardedRequestQueue::Push ForwardedRequestQueue::push(DataPacket& request, std::string* why)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (stopping)
        return Push::Stopped;
    // The one that runs, or the first in line while the thread has yet to take it up, is not
    // one that waits behind it.
    const std::size_t inLine = waiting.size() + (running ? 1 : 0);
    // With maxWaiting 2, one running and one waiting make 2 and another is taken; with two waiting
    // the sum is 3 and it is refused.
    if (inLine > maxWaiting)
        return Push::Full;
    // The thread must exist before the request is moved, so that NoThread leaves the caller's
    // packet intact.
    if (!worker.joinable()) {
        try {
            worker = std::thread(&ForwardedRequestQueue::work, this);
        } catch (const std::system_error& e) {
            if (why != nullptr)
                *why = e.code().message();
            return Push::NoThread;
        }
    }
    waiting.push_back(std::move(request));
    wake.notify_all();
    return Push::Queued;
}

void ForwardedRequestQueue::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping)
            break;
        DataPacket request = std::move(waiting.front());
        waiting.pop_front();
        running = true;
        // Runs without the lock, so push() and stop() are not held up by a long capture.
        lock.unlock();
        // An exception leaving the thread function would terminate the program.
        try {
            runner(request);
        } catch (const std::exception& e) {
            logFormat(QtCriticalMsg, "WebApi: a forwarded request ended with an exception: %s", e.what());
        } catch (...) {
            logFormat(QtCriticalMsg, "WebApi: a forwarded request ended with an exception");
        }
        // Objects the request left for deletion go now: this thread runs no event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        lock.lock();
        running = false;
    }
    finished = true;
    wake.notify_all();
}

void ForwardedRequestQueue::stop()
{
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    if (!waiting.empty())
        logFormat(QtWarningMsg, "WebApi: %zu forwarded requests dropped unanswered: the program ends", waiting.size());
    waiting.clear();
    wake.notify_all();
    // True when no request ever started the thread, or when an earlier stop() has joined it, so
    // the destructor may call again.
    if (!worker.joinable())
        return;
    const bool serveEvents = onGuiThread();
    // Joining at once would block the GUI thread while the running request may need its events.
    // The lock is released around them so that the worker can set finished and handlers can call
    // push().
    while (!finished) {
        if (serveEvents) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            lock.lock();
        }
        wake.wait_for(lock, stopPoll, [this] { return finished; });
    }
    lock.unlock();
    worker.join();
}
