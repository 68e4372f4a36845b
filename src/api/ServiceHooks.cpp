#include "api/ServiceHooks.h"

#include <mutex>

namespace {

std::mutex& hooksLock()
{
    static std::mutex lock;
    return lock;
}

ServiceHooks& installedHooks()
{
    static ServiceHooks hooks;
    return hooks;
}

}  // namespace

void ServiceHooks::install(const ServiceHooks& hooks)
{
    std::lock_guard<std::mutex> guard(hooksLock());
    installedHooks() = hooks;
}

ServiceHooks ServiceHooks::current()
{
    std::lock_guard<std::mutex> guard(hooksLock());
    return installedHooks();
}
