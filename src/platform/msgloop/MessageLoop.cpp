/*
 * Gives each thread a queue of its own, guarded by that queue's mutex, and keeps windows, classes
 * and queues in one process-wide registry with a separate mutex. A send to another thread puts an
 * item into the owner's queue, then waits on the sender's own queue until the owner has run the
 * procedure and stored the result. While waiting, the sender serves items sent to it, so two
 * threads that send to each other do not block for good. The registry mutex and a queue mutex are
 * not held together, and procedures and tasks run with neither held, because they may call back
 * into these functions.
 */
#include "platform/msgloop/MessageLoop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace Platform {
namespace MsgLoop {

namespace {

struct ThreadQueue;

// One cross-thread send: the sender waits on its own queue until `done`.
struct SendState {
    // The queue whose mutex guards done and result, and whose condition wakes the waiting sender.
    std::shared_ptr<ThreadQueue> sender;
    bool done = false;
    Result result = 0;
};

// A message sent from another thread, or a task (then state is empty).
struct SentItem {
    Message message;
    std::shared_ptr<SendState> state;
    std::function<void()> task;
    // Stays 0 for messages; ids of tasks start at 1.
    TaskId taskId = 0;
};

struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<SentItem> sent;
    std::deque<Message> posted;
    // A flag and not a queued message, so that getMessage can report it after the posted messages
    // that are still waiting.
    bool quit = false;
    int quitCode = 0;
    // Cleared under the mutex when the thread ends. Whoever adds an item checks it under the same
    // lock, so nothing can enter a queue that will not be served again.
    bool alive = true;
};

struct WindowRecord {
    WindowProc proc = nullptr;
    void* data = nullptr;
    // Ownership is decided by comparing this pointer with a thread's queue, not by thread id.
    std::shared_ptr<ThreadQueue> owner;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, WindowProc> classes;
    std::map<WindowHandle, WindowRecord> windows;
    // Only counts up from 1, which keeps 0 free for "none" and keeps a dead handle from naming a
    // later window.
    WindowHandle nextHandle = 1;
    // The queues of the threads, found by id for tasks; a task may create one ahead of its thread.
    std::map<std::thread::id, std::shared_ptr<ThreadQueue>> threads;
    TaskId nextTask = 1;
};

Registry& registry()
{
    static Registry* instance = new Registry;  // outlives every thread's clean-up
    return *instance;
}

// Sets both fields under the sender's mutex, the one sendMessage holds when it tests done, so the
// sender cannot see done without the result or miss the wake-up. The caller must not hold a queue
// mutex.
void completeSend(const SentItem& item, Result result)
{
    ThreadQueue& sender = *item.state->sender;
    std::lock_guard<std::mutex> guard(sender.mutex);
    item.state->done = true;
    item.state->result = result;
    sender.condition.notify_all();
}

// The window's procedure when it is alive and belongs to `owner`.
WindowProc procFor(WindowHandle window, const ThreadQueue* owner)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.windows.find(window);
    // A null owner skips the thread check, which is how isWindow accepts windows of every thread.
    if (it == r.windows.end() || (owner && it->second.owner.get() != owner))
        return nullptr;
    return it->second.proc;
}

std::shared_ptr<ThreadQueue> ownerOf(WindowHandle window)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.windows.find(window);
    return it == r.windows.end() ? nullptr : it->second.owner;
}

// Runs on the receiving thread without its queue lock. A task has no state to answer, so it must
// return before completeSend, which dereferences the state.
void serve(const SentItem& item, ThreadQueue* self)
{
    if (item.task) {
        item.task();
        return;
    }
    // The window may have been destroyed after the message was queued. The result then stays 0,
    // but the send is still completed, or its sender would wait forever.
    Result result = 0;
    if (WindowProc proc = procFor(item.message.window, self))
        result = proc(item.message.window, item.message.message, item.message.wParam, item.message.lParam);
    completeSend(item, result);
}

// Ends a thread's windows and answers whatever still waits on it.
struct ThreadHolder {
    std::shared_ptr<ThreadQueue> queue;

    ThreadHolder()
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        // sendTask may already have made a queue for this thread id. Taking it over keeps the
        // tasks that were queued before the thread first came here.
        std::shared_ptr<ThreadQueue>& slot = r.threads[std::this_thread::get_id()];
        if (!slot)
            slot = std::make_shared<ThreadQueue>();
        queue = slot;
    }

    ~ThreadHolder()
    {
        // The thread is ending: its windows go without further messages.
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> guard(r.mutex);
            // The system may give the same id to a later thread, which must start with a queue of
            // its own.
            r.threads.erase(std::this_thread::get_id());
            for (auto it = r.windows.begin(); it != r.windows.end();) {
                if (it->second.owner == queue)
                    it = r.windows.erase(it);
                else
                    ++it;
            }
        }
        // Items are taken out under the lock and answered after it, since completeSend locks the
        // sender's queue and two queue mutexes must not be held at once. Tasks still waiting are
        // dropped without running.
        std::deque<SentItem> pending;
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            queue->alive = false;
            pending.swap(queue->sent);
            queue->posted.clear();
        }
        for (const SentItem& item : pending) {
            if (item.state)
                completeSend(item, 0);
        }
    }
};

// Serves every message sent to the thread (lock held on entry and on return).
void serveSent(ThreadQueue& self, std::unique_lock<std::mutex>& lock)
{
    while (!self.sent.empty()) {
        // The item leaves the queue before the lock is released, because the procedure may itself
        // send and so serve further items from this same deque. Emptiness is tested anew after
        // each one.
        SentItem item = std::move(self.sent.front());
        self.sent.pop_front();
        lock.unlock();
        serve(item, &self);
        lock.lock();
    }
}

ThreadQueue& currentQueue();

std::shared_ptr<ThreadQueue>& currentQueuePointer()
{
    // Built on a thread's first call and destroyed when the thread ends, which is what triggers
    // the clean-up of its windows and pending sends.
    thread_local ThreadHolder holder;
    return holder.queue;
}

ThreadQueue& currentQueue()
{
    return *currentQueuePointer();
}

}  // namespace

bool registerClass(const std::string& className, WindowProc proc)
{
    if (!proc)
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.classes.emplace(className, proc).second;
}

bool isClassRegistered(const std::string& className)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.classes.count(className) != 0;
}

WindowHandle createWindow(const std::string& className, void* creationParameter)
{
    const std::shared_ptr<ThreadQueue> self = currentQueuePointer();
    WindowHandle window;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        auto cls = r.classes.find(className);
        if (cls == r.classes.end() || !cls->second)
            return 0;
        window = r.nextHandle++;
        // The window is entered before its procedure first runs, so that WM_NCCREATE can already
        // use the handle, for example with setWindowData or setWindowProc.
        r.windows[window] = WindowRecord{cls->second, nullptr, self};
    }
    WindowProc proc = procFor(window, self.get());
    if (!proc || proc(window, WM_NCCREATE, 0, reinterpret_cast<LParam>(creationParameter)) == 0) {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        // A refusal at this stage removes the window without WM_DESTROY; a refused WM_CREATE below
        // goes through destroyWindow and does send it.
        r.windows.erase(window);
        return 0;
    }
    proc = procFor(window, self.get());  // WM_NCCREATE may have replaced it
    if (!proc || proc(window, WM_CREATE, 0, reinterpret_cast<LParam>(creationParameter)) == -1) {
        destroyWindow(window);
        return 0;
    }
    // The procedure may have destroyed its own window during WM_CREATE even though it did not
    // refuse.
    return isWindow(window) ? window : 0;
}

bool destroyWindow(WindowHandle window)
{
    ThreadQueue* self = &currentQueue();
    WindowProc proc = procFor(window, self);
    if (!proc)
        return false;
    // The record stays in place while WM_DESTROY runs, so the procedure can still read its window
    // data. The registry lock is taken only afterwards, as the procedure may need it.
    proc(window, WM_DESTROY, 0, 0);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.windows.erase(window);
    return true;
}

bool isWindow(WindowHandle window)
{
    return procFor(window, nullptr) != nullptr;
}

void setWindowData(WindowHandle window, void* data)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.windows.find(window);
    if (it != r.windows.end())
        it->second.data = data;
}

void* windowData(WindowHandle window)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.windows.find(window);
    return it == r.windows.end() ? nullptr : it->second.data;
}

void setWindowProc(WindowHandle window, WindowProc proc)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.windows.find(window);
    if (it != r.windows.end() && proc)
        it->second.proc = proc;
}

// Calls the procedure directly for a window of the own thread. Otherwise it queues the item with
// the owner and then alternates between checking for the answer, serving one incoming item and
// sleeping.
Result sendMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    const std::shared_ptr<ThreadQueue> self = currentQueuePointer();
    const std::shared_ptr<ThreadQueue> owner = ownerOf(window);
    if (!owner)
        return 0;
    if (owner == self) {
        WindowProc proc = procFor(window, self.get());
        return proc ? proc(window, message, wParam, lParam) : 0;
    }
    auto state = std::make_shared<SendState>();
    state->sender = self;
    {
        std::lock_guard<std::mutex> guard(owner->mutex);
        // The owner may have ended since ownerOf looked it up; without this test the item would
        // never be answered.
        if (!owner->alive)
            return 0;
        owner->sent.push_back(SentItem{Message{window, message, wParam, lParam}, state, nullptr, 0});
        owner->condition.notify_all();
    }
    std::unique_lock<std::mutex> lock(self->mutex);
    for (;;) {
        // Tested before each served item, so the send returns as soon as its answer is there and
        // leaves the remaining items to the next call that serves them. An answer that came before
        // the first wait is found here too.
        if (state->done)
            return state->result;
        if (!self->sent.empty()) {
            SentItem item = std::move(self->sent.front());
            self->sent.pop_front();
            lock.unlock();
            serve(item, self.get());
            lock.lock();
            continue;
        }
        // Posted messages and a quit wake this as well; the loop then finds nothing to do and
        // sleeps again, leaving them for getMessage.
        self->condition.wait(lock);
    }
}

bool postMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    const std::shared_ptr<ThreadQueue> owner = ownerOf(window);
    if (!owner)
        return false;
    std::lock_guard<std::mutex> guard(owner->mutex);
    if (!owner->alive)
        return false;
    owner->posted.push_back(Message{window, message, wParam, lParam});
    owner->condition.notify_all();
    return true;
}

void postQuitMessage(int exitCode)
{
    ThreadQueue& self = currentQueue();
    std::lock_guard<std::mutex> guard(self.mutex);
    // A second call before the quit is delivered only replaces the exit code.
    self.quit = true;
    self.quitCode = exitCode;
    self.condition.notify_all();
}

bool getMessage(Message& out)
{
    ThreadQueue& self = currentQueue();
    std::unique_lock<std::mutex> lock(self.mutex);
    for (;;) {
        // Served procedures may post messages or ask to quit, so both are looked at afterwards.
        // From the last emptiness test in serveSent to the wait below the lock is not released, so
        // no notification is lost between them.
        serveSent(self, lock);
        if (!self.posted.empty()) {
            out = self.posted.front();
            self.posted.pop_front();
            return true;
        }
        if (self.quit) {
            // Each request ends one loop; after the reset the thread can run another.
            self.quit = false;
            out = Message{0, WM_QUIT, static_cast<WParam>(self.quitCode), 0};
            return false;
        }
        self.condition.wait(lock);
    }
}

bool peekMessage(Message& out)
{
    ThreadQueue& self = currentQueue();
    std::unique_lock<std::mutex> lock(self.mutex);
    serveSent(self, lock);
    if (self.posted.empty())
        return false;
    out = self.posted.front();
    self.posted.pop_front();
    return true;
}

Result dispatchMessage(const Message& message)
{
    // The procedure is looked up at dispatch time, so a replacement made since the post takes
    // effect, and a window that is dead or belongs to another thread gives 0.
    WindowProc proc = procFor(message.window, &currentQueue());
    return proc ? proc(message.window, message.message, message.wParam, message.lParam) : 0;
}

int runLoop()
{
    Message message;
    while (getMessage(message))
        dispatchMessage(message);
    // The message that ended the loop is WM_QUIT with the exit code: after postQuitMessage(3),
    // wParam is 3 and so is the return value.
    return static_cast<int>(message.wParam);
}

TaskId sendTask(std::thread::id thread, std::function<void()> task)
{
    if (!task)
        return 0;
    std::shared_ptr<ThreadQueue> queue;
    TaskId id;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        std::shared_ptr<ThreadQueue>& slot = r.threads[thread];
        if (!slot)
            slot = std::make_shared<ThreadQueue>();
        queue = slot;
        // Drawn under the registry mutex, so ids are unique across all threads.
        id = r.nextTask++;
    }
    std::lock_guard<std::mutex> guard(queue->mutex);
    if (!queue->alive)
        return 0;
    queue->sent.push_back(SentItem{Message{}, nullptr, std::move(task), id});
    queue->condition.notify_all();
    return id;
}

bool withdrawTask(std::thread::id thread, TaskId task)
{
    std::shared_ptr<ThreadQueue> queue;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        auto it = r.threads.find(thread);
        if (it == r.threads.end())
            return false;
        queue = it->second;
    }
    SentItem withdrawn;  // destroyed after the lock
    std::lock_guard<std::mutex> guard(queue->mutex);
    // An item is removed from the queue before it runs, so a task still found here has not
    // started, and one taken out here will not.
    auto it = std::find_if(queue->sent.begin(), queue->sent.end(),
                           [task](const SentItem& item) { return item.task && item.taskId == task; });
    if (it == queue->sent.end())
        return false;
    // Moved out first, so that erasing does not destroy the callable and its captures while the
    // queue is locked; their destructors could call back into this code.
    withdrawn = std::move(*it);
    queue->sent.erase(it);
    return true;
}

}  // namespace MsgLoop
}  // namespace Platform
