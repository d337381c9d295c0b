// The queue writer: a thread of its own that catches an engine's queue and cache files, and its
// index, up with memory away from the engine lock, within a delay or at once when asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/mutex.h"
#include "engine/engine.h"

namespace tarvel {

class QueueWriter {
public:
    // Starts the writer's thread. `engine_lock` guards `engine`; both outlive the writer. The
    // index is accounts.json in `data_dir`.
    QueueWriter(Mutex& engine_lock, Engine& engine, std::filesystem::path data_dir);
    // Stops the writer once its pass in progress is done; files still behind stay behind.
    ~QueueWriter();
    QueueWriter(const QueueWriter&) = delete;
    QueueWriter& operator=(const QueueWriter&) = delete;

    // Called with the engine lock held once a queue file has fallen behind memory: it is written
    // within kQueueWriteDelay, also while the sync cycle waits on the server.
    void queue_file_fell_behind() TARVEL_REQUIRES(engine_lock_);

    // Called with the engine lock held at the end of an account's run of deliveries: writes
    // whichever of its files lags behind memory at once, so that the cycle never waits for a
    // file. Does nothing when neither lags.
    void write_files_now(const Account& account) TARVEL_REQUIRES(engine_lock_);

    // The same for the index, when it lags behind (Engine::index_file_behind).
    void write_index_now() TARVEL_REQUIRES(engine_lock_);

    // Returns once no file handed over by write_files_now is waiting for the writer or being
    // written by it; files left for kQueueWriteDelay are not waited for. A write that fails counts
    // as done (the file stays behind and is tried again later).
    void wait_for_file_writes() TARVEL_EXCLUDES(engine_lock_);

    // The longest a delivered event stays in its queue file.
    static constexpr std::chrono::seconds kQueueWriteDelay{1};

private:
    void write_files_when_due() TARVEL_EXCLUDES(engine_lock_);

    Mutex& engine_lock_;
    Engine& engine_ TARVEL_GUARDED_BY(engine_lock_);
    const std::filesystem::path index_file_;
    std::optional<std::chrono::steady_clock::time_point> queue_write_due_
        TARVEL_GUARDED_BY(engine_lock_);
    // A pass of the writer is asked for at once, or runs now away from the lock.
    bool write_now_ TARVEL_GUARDED_BY(engine_lock_) = false;
    bool writing_ TARVEL_GUARDED_BY(engine_lock_) = false;
    bool stopping_ TARVEL_GUARDED_BY(engine_lock_) = false;
    std::condition_variable_any queue_write_wake_;
    // Told at the end of every pass of the writer.
    std::condition_variable_any pass_ended_;
    // Last, so that it starts once everything it uses exists.
    std::thread queue_writer_;
};

}  // namespace tarvel
