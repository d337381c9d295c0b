// When sync cycles run: one at a time, and requests made meanwhile folded into one follow-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace tarvel {

// When sync cycles run: one at a time, and every request made while one runs is folded into a
// single follow-up cycle. No thread waits on the sync lock for a request of its own.
class SyncSchedule {
public:
    // Any thread; never waits. The thread that waits in wait_for_request, or the one running a
    // cycle now, runs one soon.
    void request() TARVEL_EXCLUDES(lock_);

    // Returns once a cycle that began after this call has ended: runs it on this thread when no
    // cycle is running, else waits while the thread running one runs the follow-up. The thread
    // that ran a cycle calls `after_cycle` after it.
    void run_or_join(const std::function<void()>& cycle, const std::function<void()>& after_cycle)
        TARVEL_EXCLUDES(lock_);

    // Any thread; never waits. `done` runs on the thread that runs cycles, with no lock held,
    // once a cycle that began after this call has ended; the cycle is asked for as request()
    // does. Until then no thread waits for it.
    void after_a_later_cycle(std::function<void()> done) TARVEL_EXCLUDES(lock_);

    // Waits until a cycle is asked for that nobody runs yet, `timeout` passes or `stop` is
    // requested.
    void wait_for_request(std::chrono::steady_clock::duration timeout, std::stop_token stop)
        TARVEL_EXCLUDES(lock_);

private:
    Mutex lock_{kLeafRank};
    std::condition_variable_any changed_;
    bool running_ TARVEL_GUARDED_BY(lock_) = false;
    bool wanted_ TARVEL_GUARDED_BY(lock_) = false;
    std::uint64_t started_ TARVEL_GUARDED_BY(lock_) = 0;
    std::uint64_t finished_ TARVEL_GUARDED_BY(lock_) = 0;
    // Each with the number of the cycle whose end it waits for.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting_ TARVEL_GUARDED_BY(lock_);
};

}  // namespace tarvel
