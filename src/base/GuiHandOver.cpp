#include "base/GuiHandOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// One question in hand-over: queued, running on the GUI thread, then answered or cancelled.
struct Question {
    enum State { Queued, Running, Answered, Cancelled };
    State state = Queued;
    std::function<void()> interrupt;
};

// All questions of the process share one lock and one condition: questions are rare, and
// the callers wake only to look at their own question's state.
struct Desk {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Question>> waiting;
    bool stopped = false;
};

Desk& desk()
{
    static Desk instance;
    return instance;
}

// Cancels every waiting question; the interrupts of running ones go to the GUI thread.
void cancelAll(const char* why)
{
    Desk& d = desk();
    std::vector<std::function<void()>> interrupts;
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        for (const auto& question : d.waiting) {
            if (question->state == Question::Running && question->interrupt)
                interrupts.push_back(question->interrupt);
            if (question->state == Question::Queued || question->state == Question::Running) {
                question->state = Question::Cancelled;
                ++count;
            }
        }
    }
    d.changed.notify_all();
    if (count > 0)
        qWarning("GuiHandOver: %s; %d waiting question(s) answered as cancelled", why, count);
    QCoreApplication* app = QCoreApplication::instance();
    for (auto& interrupt : interrupts) {
        if (!app)
            break;
        QMetaObject::invokeMethod(app, std::move(interrupt), Qt::QueuedConnection);
    }
}

// Marks the question cancelled when its task is dropped unrun (the application went away
// with the task still queued); owned by the queued task, so it goes when the task goes.
class DropGuard {
public:
    explicit DropGuard(std::shared_ptr<Question> question) : question(std::move(question)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    ~DropGuard()
    {
        Desk& d = desk();
        {
            std::lock_guard<std::mutex> guard(d.lock);
            if (question->state != Question::Queued && question->state != Question::Running)
                return;
            question->state = Question::Cancelled;
        }
        d.changed.notify_all();
    }

private:
    std::shared_ptr<Question> question;
};

}  // namespace

bool GuiHandOver::run(std::function<void()> task, std::function<void()> interrupt)
{
    QCoreApplication* app = QCoreApplication::instance();
    Desk& d = desk();
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (!app || d.stopped) {
            qWarning("GuiHandOver: %s; the question is answered as cancelled",
                     app ? "the program stops" : "no application runs");
            return false;
        }
    }
    if (QThread::currentThread() == app->thread()) {
        task();
        return true;
    }

    auto question = std::make_shared<Question>();
    question->interrupt = std::move(interrupt);
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.waiting.push_back(question);
    }
    auto dropGuard = std::make_shared<DropGuard>(question);
    QMetaObject::invokeMethod(
        app,
        [question, dropGuard, task = std::move(task)] {
            Desk& d = desk();
            {
                std::lock_guard<std::mutex> guard(d.lock);
                if (question->state != Question::Queued)
                    return;  // cancelled before it could start: nobody waits for it
                question->state = Question::Running;
            }
            task();
            {
                std::lock_guard<std::mutex> guard(d.lock);
                if (question->state == Question::Running)
                    question->state = Question::Answered;
            }
            d.changed.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock<std::mutex> lock(d.lock);
    d.changed.wait(lock,
                   [&] { return question->state == Question::Answered || question->state == Question::Cancelled; });
    for (auto it = d.waiting.begin(); it != d.waiting.end(); ++it) {
        if (*it == question) {
            d.waiting.erase(it);
            break;
        }
    }
    return question->state == Question::Answered;
}

void GuiHandOver::stop()
{
    {
        std::lock_guard<std::mutex> guard(desk().lock);
        desk().stopped = true;
    }
    cancelAll("the program stops");
}

void GuiHandOver::restart()
{
    std::lock_guard<std::mutex> guard(desk().lock);
    desk().stopped = false;
}

void GuiHandOver::cancelWaiting()
{
    cancelAll("waiting questions are cancelled");
}

int GuiHandOver::waiting()
{
    std::lock_guard<std::mutex> guard(desk().lock);
    int count = 0;
    for (const auto& question : desk().waiting) {
        if (question->state == Question::Queued || question->state == Question::Running)
            ++count;
    }
    return count;
}
