/*
 * Keeps a process-wide set of window class names behind a lock, so that repeated requests skip the
 * platform call.
 */
#include "signpad/WindowClassRegistry.h"

#include <QtGlobal>

#include "base/LogFormat.h"

namespace TORVEX {
namespace SignPad {

WindowClassRegistry& WindowClassRegistry::instance()
{
    static WindowClassRegistry registry;
    return registry;
}

bool WindowClassRegistry::register_class(const std::string& class_name, Platform::MsgLoop::WindowProc proc)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (registered.count(class_name))
        return true;
    // A class the platform already knows counts as registered. The name is stored only on success,
    // which is what lets a later call try again.
    if (Platform::MsgLoop::registerClass(class_name, proc) || Platform::MsgLoop::isClassRegistered(class_name))
        registered.insert(class_name);
    else
        logFormat(QtCriticalMsg, "SignPad lib: ERROR: Could not register class. GetLastError(): %d", 0);
    return true;
}

}  // namespace SignPad
}  // namespace TORVEX
