#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// A record of callbacks that a higher layer installs at start-up and a lower layer reads from
// any thread. Every record ever installed stays alive (there are a few per run), so that a
// reader that has just taken the current one may keep using it without a lock, also after a
// later install().
template <typename Record>
class InstalledRecord {
public:
    static void install(const Record& record)
    {
        State& state = instance();
        std::lock_guard<std::mutex> guard(state.lock);
        state.all.push_back(std::make_unique<const Record>(record));
        state.current.store(state.all.back().get(), std::memory_order_release);
    }

    // The installed record; an empty one while none is.
    static const Record& installed()
    {
        static const Record none{};
        const Record* record = instance().current.load(std::memory_order_acquire);
        return record ? *record : none;
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::unique_ptr<const Record>> all;
        std::atomic<const Record*> current{nullptr};
    };

    static State& instance()
    {
        static State state;
        return state;
    }
};
