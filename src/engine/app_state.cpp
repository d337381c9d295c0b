#include "engine/app_state.h"

#include <cstdio>
#include <vector>

namespace tarvel {
namespace {

// A queue file being written by the queue writer, away from the engine lock.
struct StagedQueue {
    std::string account_id;
    std::filesystem::path file;
    EventQueue queue;
};

// Beside the queue file; its own temporary file differs from the one an append writes.
std::filesystem::path staged_file(const std::filesystem::path& file) {
    return file.string() + ".staged";
}

// Whether a file holding `staged` still holds every event `queue` holds: the queue in memory is
// the staged one with none appended since, at most some delivered from its head. The events
// delivered meanwhile are still listed, which only means the server is sent them again after a
// crash, and knows them by their ids.
bool covers(const EventQueue& staged, const EventQueue& queue) {
    if (queue.empty()) {
        return true;
    }
    return queue.size() <= staged.size() && queue.back().id == staged.back().id &&
           queue.front().id == staged[staged.size() - queue.size()].id;
}

}  // namespace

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

// Sleeps without a timeout while no queue file is behind, so an idle program is never woken. The
// queues are copied under the lock and written away from it: rewriting and flushing a long queue
// takes long enough that views and deliveries would wait for it. Only the rename is done under
// the lock, and only while the file stays a whole one.
void AppState::write_queues_when_due() {
    MutexLock lock(engine_lock);
    while (!stopping_) {
        if (!queue_write_due_) {
            queue_write_wake_.wait(lock.native());
            continue;
        }
        if (queue_write_wake_.wait_until(lock.native(), *queue_write_due_) !=
            std::cv_status::timeout) {
            continue;
        }
        queue_write_due_.reset();
        std::vector<StagedQueue> due;
        for (const Account& account : engine_.accounts) {
            if (account.queue_file_behind) {
                due.push_back({account.id, account.queue_path, account.queue});
            }
        }
        lock.native().unlock();
        std::vector<bool> written;
        for (const StagedQueue& staged : due) {
            written.push_back(static_cast<bool>(
                store::write_record_file(staged_file(staged.file), to_json(staged.queue),
                                         store::queue_durability(staged.queue))));
        }
        lock.native().lock();
        for (std::size_t i = 0; i < due.size(); ++i) {
            commit_staged_queue(due[i].account_id, due[i].file, due[i].queue, written[i]);
        }
    }
}

void AppState::commit_staged_queue(const std::string& account_id, const std::filesystem::path& file,
                                   const EventQueue& queue, bool written) {
    const std::filesystem::path staged = staged_file(file);
    Account* account = engine_.find(account_id);
    // An event queued meanwhile wrote the file itself, and the staged one would lose it.
    if (!written || account == nullptr || account->queue_path != file ||
        !covers(queue, account->queue) || std::rename(staged.c_str(), file.c_str()) != 0) {
        std::remove(staged.c_str());
        if (account != nullptr && account->queue_file_behind) {
            queue_file_fell_behind();
        }
        return;
    }
    // Not flushed: a rename lost to a power cut only brings back events already delivered.
    account->queue_file_behind = account->queue.size() != queue.size();
    if (account->queue_file_behind) {
        queue_file_fell_behind();
    }
}

View get_view(AppState& app, std::int64_t now) {
    MutexLock lock(app.engine_lock);
    return build_view(app.engine(), app.server_url, now, true);
}

}  // namespace tarvel
