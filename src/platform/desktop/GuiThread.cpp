#include "platform/desktop/GuiThread.h"

#include <QApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/msgloop/MessageLoop.h"

namespace Platform {
namespace Desktop {

namespace {

// The GUI thread's id, taken when the application is made (on that thread).
std::atomic<std::thread::id> guiThread{};

void noteGuiThread()
{
    guiThread = std::this_thread::get_id();
}
Q_COREAPP_STARTUP_FUNCTION(noteGuiThread)

// One call handed to the GUI thread along two ways (its Qt event queue, and its message queue
// for when it waits in a send); whichever comes first runs it.
struct GuiCall {
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool ran = false;

    void finish(bool didRun)
    {
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        ran = didRun;
        condition.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return done; });
    }
};

// Held by the Qt event: ends the wait when the application drops the event unrun.
struct DropGuard {
    explicit DropGuard(std::shared_ptr<GuiCall> c) : call(std::move(c)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    ~DropGuard()
    {
        if (!call->claimed.exchange(true))
            call->finish(false);
    }
    std::shared_ptr<GuiCall> call;
};

}  // namespace

bool haveGui()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

bool runOnGui(const std::function<void()>& work)
{
    if (!haveGui())
        return false;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        work();
        return true;
    }
    auto call = std::make_shared<GuiCall>();
    const std::function<void()>* target = &work;  // valid while this thread waits
    auto run = [call, target] {
        if (call->claimed.exchange(true))
            return;
        (*target)();
        call->finish(true);
    };
    auto guard = std::make_shared<DropGuard>(call);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [run, guard] { run(); }, Qt::QueuedConnection);
    guard.reset();
    const std::thread::id gui = guiThread;
    const MsgLoop::TaskId task = gui == std::thread::id() ? 0 : MsgLoop::sendTask(gui, run);
    call->wait();
    if (task)
        MsgLoop::withdrawTask(gui, task);
    return call->ran;
}

bool postToGui(std::function<void()> work)
{
    if (!haveGui())
        return false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    return true;
}

}  // namespace Desktop
}  // namespace Platform
