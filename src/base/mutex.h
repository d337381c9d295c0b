// A mutex whose guarded data the compiler knows. Clang's thread-safety analysis (-Wthread-safety,
// an error in the clang builds) lets data marked TARVEL_GUARDED_BY(m) be touched only while m is
// held, and a function marked TARVEL_REQUIRES(m) be called only so. Each mutex also has a rank:
// a thread takes mutexes in rising rank only, which debug builds check at every lock.
#pragma once

#include <cassert>
#include <mutex>

#if defined(__clang__)
#define TARVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARVEL_THREAD_ANNOTATION(x)
#endif
#define TARVEL_CAPABILITY(x) TARVEL_THREAD_ANNOTATION(capability(x))
#define TARVEL_SCOPED_CAPABILITY TARVEL_THREAD_ANNOTATION(scoped_lockable)
#define TARVEL_GUARDED_BY(x) TARVEL_THREAD_ANNOTATION(guarded_by(x))
#define TARVEL_REQUIRES(...) TARVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TARVEL_EXCLUDES(...) TARVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TARVEL_ACQUIRE(...) TARVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARVEL_RELEASE(...) TARVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARVEL_RETURN_CAPABILITY(x) TARVEL_THREAD_ANNOTATION(lock_returned(x))
#define TARVEL_NO_THREAD_SAFETY_ANALYSIS TARVEL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tarvel {

// The rank of a mutex that is held for a few instructions and takes no other mutex meanwhile, such
// as one guarding a pool or a cache: it may be taken whatever else is held.
inline constexpr unsigned kLeafRank = 31;

class TARVEL_CAPABILITY("mutex") Mutex {
public:
    // Ranks are small numbers (below 32); a lower rank is taken first.
    explicit Mutex(unsigned rank) : rank_bit_(1u << rank) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() TARVEL_ACQUIRE() {
        // Nothing of this rank or above may be held already: that order can deadlock.
        assert((held_ranks() & ~(rank_bit_ - 1)) == 0 && "mutexes taken out of rank order");
        mutex_.lock();
        held_ranks() |= rank_bit_;
    }
    // Never waits, so it cannot deadlock whatever else is held.
    bool try_lock() TARVEL_THREAD_ANNOTATION(try_acquire_capability(true)) {
        if (!mutex_.try_lock()) {
            return false;
        }
        held_ranks() |= rank_bit_;
        return true;
    }
    void unlock() TARVEL_RELEASE() {
        held_ranks() &= ~rank_bit_;
        mutex_.unlock();
    }

private:
    static unsigned& held_ranks() {
        thread_local unsigned held = 0;
        return held;
    }

    std::mutex mutex_;
    const unsigned rank_bit_;
};

// Holds a Mutex for its scope. `native()` is for std::condition_variable_any, which unlocks and
// locks again through the Mutex itself.
class TARVEL_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) TARVEL_ACQUIRE(mutex) : lock_(mutex) {}
    ~MutexLock() TARVEL_RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    std::unique_lock<Mutex>& native() { return lock_; }

private:
    std::unique_lock<Mutex> lock_;
};

}  // namespace tarvel
