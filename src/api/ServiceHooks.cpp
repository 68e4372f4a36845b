#include "api/ServiceHooks.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Every set of hooks ever installed stays alive (there are a few per run), so that a
// request that has just read the current one may keep using it without a lock.
struct Installed {
    std::mutex lock;
    std::vector<std::unique_ptr<const ServiceHooks>> all;
    std::atomic<const ServiceHooks*> current{nullptr};
};

Installed& installedHooks()
{
    static Installed hooks;
    return hooks;
}

}  // namespace

void ServiceHooks::install(const ServiceHooks& hooks)
{
    Installed& state = installedHooks();
    std::lock_guard<std::mutex> guard(state.lock);
    state.all.push_back(std::make_unique<const ServiceHooks>(hooks));
    state.current.store(state.all.back().get(), std::memory_order_release);
}

const ServiceHooks& ServiceHooks::installed()
{
    static const ServiceHooks none;
    const ServiceHooks* hooks = installedHooks().current.load(std::memory_order_acquire);
    return hooks ? *hooks : none;
}

ServiceHooks ServiceHooks::current()
{
    return installed();
}
