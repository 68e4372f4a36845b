#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <thread>

#include "TestEnv.h"
#include "base/GuiHandOver.h"
#include "gui/BrevantaGUI.h"

// Helpers of the dialog tests: asking from a request thread while the test's GUI thread serves
// the dialogs, a responder that plays the user, screenshots of one window, captured warnings.
namespace DialogTest {

// Runs ask on a thread of its own (a request thread) and serves the GUI meanwhile; its
// answer. When the thread has not returned within timeoutMs, its questions are cancelled
// (so the test fails instead of hanging).
template <typename Ask>
auto onRequestThread(Ask ask, int timeoutMs = 30000) -> decltype(ask())
{
    std::atomic<bool> done{false};
    decltype(ask()) answer{};
    std::thread thread([&] {
        answer = ask();
        done = true;
    });
    if (!TestEnv::waitFor([&] { return done.load(); }, timeoutMs)) {
        ADD_FAILURE() << "the request thread did not return in time";
        GuiHandOver::cancelWaiting();
        TestEnv::waitFor([&] { return done.load(); }, timeoutMs);
    }
    thread.join();
    return answer;
}

// Plays the user for every dialog the bridge shows; removed again on destruction.
struct Responder {
    explicit Responder(BrevantaGUI::Responder answer) { BrevantaGUI::setResponder(std::move(answer)); }
    ~Responder() { BrevantaGUI::setResponder(nullptr); }
};

// Makes the program's message catalogue the one texts come from (call before the first text).
void useProgramCatalogue();

// Saves what the X server shows of the window as build/test-artifacts/gui/<name>.png.
void screenshot(QWidget& window, const QString& name);

// The child widget of that object name, or null.
template <typename W>
W* child(QWidget& dialog, const char* name)
{
    return dialog.findChild<W*>(QString::fromLatin1(name));
}

// Collects the warnings of the process while it lives.
class Warnings {
public:
    Warnings();
    ~Warnings();
    QStringList lines() const;
    bool contain(const QString& part) const;
};

}  // namespace DialogTest
