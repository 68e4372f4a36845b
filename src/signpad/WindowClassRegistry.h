#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/msgloop/MessageLoop.h"

namespace TORVEX {
namespace SignPad {

// Registers each window class of the pad library once per process; a failed registration is
// tried again on the next call.
class WindowClassRegistry {
public:
    static WindowClassRegistry& instance();
    bool register_class(const std::string& class_name, Platform::MsgLoop::WindowProc proc);

private:
    std::mutex mutex;
    std::set<std::string> registered;
};

}  // namespace SignPad
}  // namespace TORVEX
