/*
 * Owns one dlopen() handle together with the Load address found in it, and closes the handle on
 * destruction or replacement. load() has to succeed before callLoad() reaches a driver; until then
 * callLoad() gives -1. Closing the handle may unmap the driver's code, so procedures obtained
 * through callLoad() must not be used after that.
 */
#include "platform/vchannel/DriverModule.h"

#include <dlfcn.h>

namespace Platform {
namespace VChannel {

DriverModule::~DriverModule()
{
    if (handle)
        ::dlclose(handle);
}

DriverModule::DriverModule(DriverModule&& other) noexcept : handle(other.handle), loadEntry(other.loadEntry)
{
    other.handle = nullptr;
    other.loadEntry = nullptr;
}

DriverModule& DriverModule::operator=(DriverModule&& other) noexcept
{
    if (this != &other) {
        if (handle)
            ::dlclose(handle);
        handle = other.handle;
        loadEntry = other.loadEntry;
        other.handle = nullptr;
        other.loadEntry = nullptr;
    }
    return *this;
}

bool DriverModule::load(const std::string& path, std::string* error)
{
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        if (error)
            *error = ::dlerror();
        return false;
    }
    void* entry = ::dlsym(module, LoadEntry);
    if (!entry) {
        if (error)
            *error = path + " has no entry " + LoadEntry;
        ::dlclose(module);
        return false;
    }
    // Closed only once the new module and its entry are found, so a failed load leaves the earlier
    // driver usable.
    if (handle)
        ::dlclose(handle);
    handle = module;
    loadEntry = reinterpret_cast<LoadFn>(entry);
    return true;
}

int DriverModule::callLoad(DriverLink& link) const
{
    return loadEntry ? loadEntry(&link) : -1;
}

}  // namespace VChannel
}  // namespace Platform
