#include "shell/runner.h"

#include <utility>

namespace tarvel {

Runner::Runner(std::size_t max_workers) : max_workers_(max_workers) {}

Runner::~Runner() {
    stop(std::chrono::steady_clock::duration::max());
}

bool Runner::post(Task task) {
    MutexLock lock(lock_);
    if (stop_.stop_requested()) {
        return false;
    }
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && workers_.size() < max_workers_) {
        ++running_;
        workers_.emplace_back([this] { work(); });
    }
    changed_.notify_one();
    return true;
}

void Runner::work() {
    MutexLock lock(lock_);
    while (!stop_.stop_requested()) {
        if (queue_.empty()) {
            ++idle_;
            changed_.wait(lock.native());
            --idle_;
            continue;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.native().unlock();
        try {
            task(stop_.get_token());
        } catch (...) {
        }
        lock.native().lock();
    }
    --running_;
    changed_.notify_all();
}

void Runner::request_stop() {
    // The tasks' stop callbacks run here, so no lock of the runner may be held.
    stop_.request_stop();
    MutexLock lock(lock_);
    queue_.clear();
    changed_.notify_all();
}

bool Runner::stop(std::chrono::steady_clock::duration deadline) {
    request_stop();
    std::vector<std::thread> ended;
    {
        MutexLock lock(lock_);
        const bool forever = deadline == std::chrono::steady_clock::duration::max();
        const auto until =
            std::chrono::steady_clock::now() + (forever ? deadline.zero() : deadline);
        while (running_ > 0) {
            if (forever) {
                changed_.wait(lock.native());
            } else if (changed_.wait_until(lock.native(), until) == std::cv_status::timeout) {
                return false;
            }
        }
        ended = std::move(workers_);
        workers_.clear();
    }
    for (std::thread& worker : ended) {
        worker.join();
    }
    return true;
}

}  // namespace tarvel
