#pragma once

#include <QMutex>
#include <mutex>

// Holds a lock that its users hold only for moments (a look-up, a copy), for the scope of
// the object. A thread that finds the lock taken tries again a few times before it waits
// asleep: on a busy machine falling asleep and being woken cost far more than the wait,
// and with many threads meeting at one such lock the sleeps would add up.
template <typename Mutex>
class BriefLock {
public:
    explicit BriefLock(Mutex& mutex) : mutex(mutex) { acquire(mutex); }
    ~BriefLock() { mutex.unlock(); }
    BriefLock(const BriefLock&) = delete;
    BriefLock& operator=(const BriefLock&) = delete;

private:
    static constexpr int spins = 64;

    static void acquire(Mutex& mutex)
    {
        for (int tries = 0; tries < spins; ++tries) {
            if (tryOnce(mutex))
                return;
            pause();
        }
        mutex.lock();
    }

    static bool tryOnce(std::mutex& m) { return m.try_lock(); }
    static bool tryOnce(QMutex& m) { return m.tryLock(); }
    static bool tryOnce(QRecursiveMutex& m) { return m.tryLock(); }

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    Mutex& mutex;
};
