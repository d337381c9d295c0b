#include "engine/app_state.h"

namespace tarvel {

void SyncSchedule::request() {
    {
        MutexLock lock(lock_);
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

AppState::AppState(ApiClient& api_client, TokenStore& token_store, std::filesystem::path data,
                   std::string server, store::Loaded loaded)
    : api(api_client),
      tokens(token_store),
      data_dir(std::move(data)),
      server_url(std::move(server)) {
    engine_.accounts = std::move(loaded.accounts);
    engine_.current = std::move(loaded.current);
    queue_writer_ = std::thread([this] { write_queues_when_due(); });
}

AppState::~AppState() {
    {
        MutexLock lock(engine_lock);
        stopping_ = true;
    }
    queue_write_wake_.notify_one();
    queue_writer_.join();
}

void AppState::queue_file_fell_behind() {
    if (!queue_write_due_) {
        queue_write_due_ = std::chrono::steady_clock::now() + kQueueWriteDelay;
        queue_write_wake_.notify_one();
    }
}

void AppState::write_pending_files() {
    MutexLock lock(engine_lock);
    for (Account& account : engine_.accounts) {
        store::catch_up_files(account);
    }
}

// Sleeps without a timeout while no queue file is behind, so an idle program is never woken.
void AppState::write_queues_when_due() {
    MutexLock lock(engine_lock);
    while (!stopping_) {
        if (!queue_write_due_) {
            queue_write_wake_.wait(lock.native());
            continue;
        }
        if (queue_write_wake_.wait_until(lock.native(), *queue_write_due_) ==
            std::cv_status::timeout) {
            queue_write_due_.reset();
            for (Account& account : engine_.accounts) {
                if (account.queue_file_behind) {
                    store::write_queue_file(account);
                }
            }
        }
    }
}

View get_view(AppState& app, std::int64_t now) {
    MutexLock lock(app.engine_lock);
    return build_view(app.engine(), app.server_url, now, true);
}

}  // namespace tarvel
