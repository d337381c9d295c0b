#include "engine/queue_writer.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/store.h"

namespace tarvel {
namespace {

// An account's files being written by the queue writer, away from the engine lock: the queue, the
// state, or both, as memory held them when the writer took them. The queue is taken as its file's
// text, which costs a copy of its bytes under the lock, and putting it in place a comparison of
// those bytes with the queue in memory.
struct StagedFiles {
    std::string account_id;
    std::filesystem::path queue_file;
    std::optional<std::string> queue;
    std::size_t queue_events = 0;
    std::filesystem::path cache_file;
    std::optional<ServerState> state;
    // Whether each staged file was written whole, away from the lock.
    bool queue_written = false;
    bool state_written = false;
};

// accounts.json being written by the queue writer, as memory held it when the writer took it.
struct StagedIndex {
    std::filesystem::path file;
    std::string text;
    bool written = false;
};

// Beside the file; its own temporary file differs from the one a write under the lock uses.
std::filesystem::path staged_file(const std::filesystem::path& file) {
    return file.string() + ".staged";
}

// Whether a file holding the text `staged` still holds every event `queue` holds: its list ends
// with exactly the queue's events, so the queue in memory is the staged one with none appended
// since, at most some delivered from its head. The events delivered meanwhile are still listed,
// which only means the server is sent them again after a crash, and knows them by their ids.
bool covers(std::string_view staged, const EventQueue& queue) {
    // The staged text is "[", the events' texts joined by ",", and "]".
    std::size_t end = staged.size() - 1;
    for (std::size_t i = queue.size(); i-- > 0;) {
        const std::string& text = queue.json_at(i);
        if (end < text.size() + 1 || staged.compare(end - text.size(), text.size(), text) != 0) {
            return false;
        }
        end -= text.size() + 1;
        if (staged[end] != ',' && !(staged[end] == '[' && end == 0)) {
            return false;
        }
    }
    return true;
}

// Renames the staged queue file into place if it still holds every event the queue holds and the
// file is still behind (a write under the lock since then wrote a newer queue); otherwise drops
// it. Returns whether the file stays behind.
bool commit_staged_queue(Account* account, const StagedFiles& staged) {
    const std::filesystem::path file = staged_file(staged.queue_file);
    if (!staged.queue_written || account == nullptr || account->queue_path != staged.queue_file ||
        !account->queue_file_behind || !covers(*staged.queue, account->queue) ||
        std::rename(file.c_str(), staged.queue_file.c_str()) != 0) {
        std::remove(file.c_str());
        return account != nullptr && account->queue_file_behind;
    }
    // Not flushed: a rename lost to a power cut only brings back events already delivered.
    account->queue_file_behind = account->queue.size() != staged.queue_events;
    return account->queue_file_behind;
}

// Renames the staged cache file into place only while memory still holds that very state, so that
// an older state never replaces a newer one. Returns whether the file stays behind.
bool commit_staged_state(Account* account, const StagedFiles& staged) {
    const std::filesystem::path file = staged_file(staged.cache_file);
    if (!staged.state_written || account == nullptr || account->cache_path != staged.cache_file ||
        !account->cache_file_behind || account->state != staged.state ||
        std::rename(file.c_str(), staged.cache_file.c_str()) != 0) {
        std::remove(file.c_str());
        return account != nullptr && account->cache_file_behind && account->state;
    }
    account->cache_file_behind = false;
    return false;
}

// Renames the staged index into place if memory still holds what it holds and the file is still
// behind; otherwise drops it. Returns whether the file stays behind.
bool commit_staged_index(Engine& engine, const StagedIndex& staged) {
    const std::filesystem::path file = staged_file(staged.file);
    if (!staged.written || !engine.index_file_behind || store::index_json(engine) != staged.text ||
        std::rename(file.c_str(), staged.file.c_str()) != 0) {
        std::remove(file.c_str());
        return engine.index_file_behind;
    }
    engine.index_file_behind = false;
    return false;
}

}  // namespace

QueueWriter::QueueWriter(Mutex& engine_lock, Engine& engine, std::filesystem::path data_dir)
    : engine_lock_(engine_lock), engine_(engine), index_file_(store::index_path(data_dir)) {
    queue_writer_ = std::thread([this] { write_files_when_due(); });
}

QueueWriter::~QueueWriter() {
    {
        MutexLock lock(engine_lock_);
        stopping_ = true;
    }
    queue_write_wake_.notify_one();
    queue_writer_.join();
}

void QueueWriter::queue_file_fell_behind() {
    if (!queue_write_due_) {
        queue_write_due_ = std::chrono::steady_clock::now() + kQueueWriteDelay;
        queue_write_wake_.notify_one();
    }
}

void QueueWriter::write_files_now(const Account& account) {
    if (account.queue_file_behind || (account.cache_file_behind && account.state)) {
        write_now_ = true;
        queue_write_wake_.notify_one();
    }
}

void QueueWriter::write_index_now() {
    if (engine_.index_file_behind) {
        write_now_ = true;
        queue_write_wake_.notify_one();
    }
}

void QueueWriter::wait_for_file_writes() {
    MutexLock lock(engine_lock_);
    while ((write_now_ || writing_) && !stopping_) {
        pass_ended_.wait(lock.native());
    }
}

// Sleeps without a timeout while no file is behind, so an idle program is never woken. The files
// are copied under the lock and written away from it: rewriting and flushing a long queue takes
// long enough that views and deliveries would wait for it. Only the rename is done under the
// lock, and only while the file stays a whole one.
void QueueWriter::write_files_when_due() {
    MutexLock lock(engine_lock_);
    while (!stopping_) {
        if (!write_now_) {
            if (!queue_write_due_) {
                queue_write_wake_.wait(lock.native());
                continue;
            }
            if (queue_write_wake_.wait_until(lock.native(), *queue_write_due_) !=
                std::cv_status::timeout) {
                continue;
            }
        }
        write_now_ = false;
        queue_write_due_.reset();
        std::vector<StagedFiles> due;
        for (const Account& account : engine_.accounts) {
            StagedFiles staged{account.id, account.queue_path, std::nullopt,
                               0,          account.cache_path, std::nullopt};
            if (account.queue_file_behind) {
                staged.queue = to_json(account.queue);
                staged.queue_events = account.queue.size();
            }
            if (account.cache_file_behind && account.state) {
                staged.state = account.state;
            }
            if (staged.queue || staged.state) {
                due.push_back(std::move(staged));
            }
        }
        std::optional<StagedIndex> index;
        if (engine_.index_file_behind) {
            index = StagedIndex{index_file_, store::index_json(engine_)};
        }
        writing_ = true;
        lock.native().unlock();
        if (index) {
            index->written =
                store::write_record_file(staged_file(index->file), index->text).has_value();
        }
        for (StagedFiles& staged : due) {
            staged.queue_written =
                staged.queue && store::write_queue(staged_file(staged.queue_file), *staged.queue,
                                                   staged.queue_events);
            staged.state_written =
                staged.state &&
                store::write_cached_state(staged_file(staged.cache_file), *staged.state);
        }
        lock.native().lock();
        bool behind = index && commit_staged_index(engine_, *index);
        for (const StagedFiles& staged : due) {
            Account* account = engine_.find(staged.account_id);
            if (staged.queue) {
                behind = commit_staged_queue(account, staged) || behind;
            }
            if (staged.state) {
                behind = commit_staged_state(account, staged) || behind;
            }
        }
        // A file that stays behind (a failed write, or one that changed meanwhile) is tried again
        // after the delay, never at once, so that a folder that refuses writes is not hammered.
        if (behind) {
            queue_file_fell_behind();
        }
        writing_ = false;
        pass_ended_.notify_all();
    }
}

}  // namespace tarvel
