#include "engine/sync_schedule.h"

#include <utility>
#include <vector>

namespace tarvel {

void SyncSchedule::request() {
    {
        MutexLock lock(lock_);
        wanted_ = true;
    }
    changed_.notify_all();
}

void SyncSchedule::after_a_later_cycle(std::function<void()> done) {
    {
        MutexLock lock(lock_);
        waiting_.emplace_back(started_ + 1, std::move(done));
        wanted_ = true;
    }
    changed_.notify_all();
}

void SyncSchedule::run_or_join(const std::function<void()>& cycle,
                               const std::function<void()>& after_cycle) {
    MutexLock lock(lock_);
    wanted_ = true;
    // A cycle already running began before this call; the next one to begin answers it.
    const std::uint64_t answering = started_ + 1;
    changed_.notify_all();
    while (finished_ < answering) {
        if (running_) {
            changed_.wait(lock.native());
            continue;
        }
        running_ = true;
        while (wanted_) {
            wanted_ = false;
            ++started_;
            lock.native().unlock();
            // Neither may leave with the schedule marked as running, or no cycle would run again.
            try {
                cycle();
            } catch (...) {
            }
            try {
                if (after_cycle) {
                    after_cycle();
                }
            } catch (...) {
            }
            lock.native().lock();
            ++finished_;
            changed_.notify_all();
            std::vector<std::function<void()>> answered;
            const std::uint64_t finished = finished_;
            std::erase_if(waiting_, [&](auto& waiter) {
                if (waiter.first > finished) {
                    return false;
                }
                answered.push_back(std::move(waiter.second));
                return true;
            });
            if (!answered.empty()) {
                lock.native().unlock();
                for (const auto& done : answered) {
                    try {
                        done();
                    } catch (...) {
                    }
                }
                lock.native().lock();
            }
        }
        running_ = false;
        changed_.notify_all();
    }
}

void SyncSchedule::wait_for_request(std::chrono::steady_clock::duration timeout,
                                    std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Registered before the lock is taken: a stop requested already runs the callback here.
    std::stop_callback wake(stop, [this] {
        { MutexLock lock(lock_); }
        changed_.notify_all();
    });
    MutexLock lock(lock_);
    while (!stop.stop_requested() && !(wanted_ && !running_)) {
        if (changed_.wait_until(lock.native(), deadline) == std::cv_status::timeout) {
            return;
        }
    }
}

}  // namespace tarvel
