// The runner: a few workers take tasks from a queue. The page's calls, the background loop and the
// update task run here; every task gets the runner's stop token, and stop() asks them all to end
// and waits for them. The program's one other thread of its own is the queue writer
// (engine/queue_writer.h): it lives and ends with the engine's state, in a layer below this one
// that runs without a runner in its tests; on the runner it would only keep a worker for good.
// Libraries start threads of their own (GLib's D-Bus worker, for one); what they hand to our code
// arrives on the main thread or on the thread that called them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace tarvel {

class Runner {
public:
    using Task = std::function<void(std::stop_token)>;

    // Starts no thread yet: a worker is added when a task finds none free, up to `max_workers`.
    explicit Runner(std::size_t max_workers);
    // Stops as stop() does, without a deadline.
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Any thread. Queues the task; false once stopping, and the task is dropped. A task that
    // runs for the program's life (the background loop) keeps its worker. An exception leaving
    // a task ends only that task.
    bool post(Task task) TARVEL_EXCLUDES(lock_);

    // Any thread. Asks every task to stop and drops those not started; returns at once.
    void request_stop() TARVEL_EXCLUDES(lock_);

    // Asks as request_stop() does and waits for the workers until the deadline. True when every
    // worker has ended and been joined; false leaves the late ones running, for a process about to
    // end.
    bool stop(std::chrono::steady_clock::duration deadline) TARVEL_EXCLUDES(lock_);

private:
    void work() TARVEL_EXCLUDES(lock_);

    const std::size_t max_workers_;
    std::stop_source stop_;
    Mutex lock_{kLeafRank};
    std::condition_variable_any changed_;
    std::deque<Task> queue_ TARVEL_GUARDED_BY(lock_);
    std::size_t idle_ TARVEL_GUARDED_BY(lock_) = 0;
    std::size_t running_ TARVEL_GUARDED_BY(lock_) = 0;
    std::vector<std::thread> workers_ TARVEL_GUARDED_BY(lock_);
};

}  // namespace tarvel
