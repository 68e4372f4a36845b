#pragma once

#include <functional>

// Hands a question from any thread to the GUI thread (the application object's thread) and
// makes the asking thread wait for the answer on a condition variable, never by polling.
// The GUI thread never waits for an asking thread, so the hand-over cannot deadlock; and an
// asking thread never waits for a GUI thread that will not answer: when the program stops,
// every waiting question is answered "cancelled" at once, so request threads can end on
// their own instead of being killed.
class GuiHandOver {
public:
    // Runs task on the GUI thread and waits until it has run; on the GUI thread itself it
    // runs at once. True when the task ran to its end; false ("cancelled") when there is no
    // application object, after stop(), or when stop() or cancelWaiting() comes first.
    //
    // A cancelled caller returns while its task may still be queued or running, so the task
    // must own everything it touches (copies, shared pointers), never the caller's stack.
    // A task cancelled before it started is dropped; for one cancelled while it runs,
    // interrupt (when given) is called on the GUI thread, to close the task's dialog.
    static bool run(std::function<void()> task, std::function<void()> interrupt = {});

    // The program stops: every waiting caller is answered "cancelled" now, and every later
    // call at once. Start-up may open the hand-over again with restart().
    static void stop();
    static void restart();

    // Answers every caller waiting now "cancelled" and interrupts their running tasks;
    // later questions are served as before (for a service part that must stop its request
    // threads while the program goes on).
    static void cancelWaiting();

    // Number of callers waiting now.
    static int waiting();
};
