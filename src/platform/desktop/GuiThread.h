#pragma once

#include <functional>

// Work for the Qt GUI thread from any thread. The GUI thread may itself be waiting for the
// caller's thread (a window message sent to a pad thread, which the pad thread answers only
// after this call): the work then runs on the GUI thread while it waits there, as a sent
// message would, instead of after the wait, which would never end.
namespace Platform {
namespace Desktop {

// Whether the process has a GUI application (a QApplication) to run such work.
bool haveGui();
// Runs work on the GUI thread and waits for it; direct on the GUI thread. False (work not
// run) without a GUI application, or when the application dropped the call unrun.
bool runOnGui(const std::function<void()>& work);
// Runs work on the GUI thread later; false without a GUI application.
bool postToGui(std::function<void()> work);

}  // namespace Desktop
}  // namespace Platform
