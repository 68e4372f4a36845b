#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Message-only windows and per-thread message queues, as the pad drivers and the pad GUI
// thread use them: a window belongs to the thread that created it and its procedure runs
// only on that thread. Each thread has one queue. A message sent to a window of the own
// thread is a direct call; sent from another thread it waits until the owner has handled it,
// and the sender serves messages sent to its own windows meanwhile. Sent messages are served
// before posted ones. Window handles are never reused; a destroyed window (or one whose
// thread has ended) answers a send with 0 and a post with false.
namespace Platform {
namespace MsgLoop {

using WindowHandle = std::uint64_t;  // 0: none
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using Result = std::intptr_t;
using WindowProc = Result (*)(WindowHandle window, unsigned message, WParam wParam, LParam lParam);

enum : unsigned {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_QUIT = 0x0012,
    WM_NCCREATE = 0x0081,
    WM_USER = 0x0400,
};

struct Message {
    WindowHandle window = 0;
    unsigned message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// Registers a window class; false when the name is taken (the first registration stays).
bool registerClass(const std::string& className, WindowProc proc);
bool isClassRegistered(const std::string& className);

// Creates a window of a registered class on the calling thread. WM_NCCREATE (lParam: the
// creation parameter; a result of 0 refuses) and WM_CREATE (-1 refuses) run before this
// returns. 0 when the class is unknown or creation was refused.
WindowHandle createWindow(const std::string& className, void* creationParameter);
// Destroys a window of the calling thread: WM_DESTROY runs, then the handle is dead. False
// for a dead window or one of another thread.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);

// Per-window data (the creator's object), and the procedure, which may be replaced.
void setWindowData(WindowHandle window, void* data);
void* windowData(WindowHandle window);
void setWindowProc(WindowHandle window, WindowProc proc);

Result sendMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam);
bool postMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam);
// Asks the calling thread's loop to end once its queue is empty.
void postQuitMessage(int exitCode);

// Waits for the next posted message of the calling thread, serving sent messages meanwhile;
// false (with message WM_QUIT and the exit code in wParam) once a quit was asked and the
// queue is empty.
bool getMessage(Message& out);
// Serves the messages sent to the calling thread and takes its next posted message without
// waiting: false when none is queued (a quit asked stays for getMessage).
bool peekMessage(Message& out);
Result dispatchMessage(const Message& message);
// getMessage and dispatchMessage until quit; the exit code.
int runLoop();

// Work handed to another thread, served like a message sent to one of its windows: it runs on
// that thread the next time the thread serves sent messages (in getMessage, or while it waits
// in sendMessage). So a thread that waits for a send can still do what the thread it waits for
// needs of it. The thread need not have used these functions yet. Does not wait; 0 for an empty
// task or when the thread's queue has closed (the thread is ending).
using TaskId = std::uint64_t;
TaskId sendTask(std::thread::id thread, std::function<void()> task);
// Takes back a task that has not started; false once it has started (or was never there).
bool withdrawTask(std::thread::id thread, TaskId task);

}  // namespace MsgLoop
}  // namespace Platform
