/*
 * Maps window handles to shared objects under one mutex, so that one thread can look up an object
 * while another adds or removes entries.
 */
#pragma once

#include <QtGlobal>
#include <map>
#include <memory>
#include <mutex>

#include "base/LogFormat.h"
#include "platform/msgloop/MessageLoop.h"

namespace TORVEX {
namespace SignPad {

// Window handle → the object that owns the window, behind a lock.
template <typename T>
class HwndObjectMap {
public:
    using Handle = Platform::MsgLoop::WindowHandle;

    ~HwndObjectMap()
    {
        if (!map.empty())
            logFormat(QtWarningMsg, "Signpad lib: HwndObjectMap~ is called while hwnd_object_map is not empty!");
    }
    void insert(Handle handle, std::shared_ptr<T> object)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // emplace() leaves an existing key alone, so the old entry goes first and the newest
        // object wins for a handle.
        map.erase(handle);
        map.emplace(handle, std::move(object));
    }
    std::shared_ptr<T> find(Handle handle) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = map.find(handle);
        // The caller gets its own reference, so the object outlives an erase() on another thread
        // for as long as the caller uses it.
        return it == map.end() ? nullptr : it->second;
    }
    bool erase(Handle handle)
    {
        std::shared_ptr<T> removed;  // released after the lock
        std::lock_guard<std::mutex> guard(mutex);
        auto it = map.find(handle);
        if (it == map.end())
            return false;
        removed = std::move(it->second);
        map.erase(it);
        return true;
    }

private:
    mutable std::mutex mutex;
    std::map<Handle, std::shared_ptr<T>> map;
};

}  // namespace SignPad
}  // namespace TORVEX
