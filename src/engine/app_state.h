// The application's shared state: the one engine, its locks and the services it uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "api/token_store.h"
#include "base/mutex.h"
#include "engine/engine.h"
#include "engine/store.h"
#include "engine/sync_schedule.h"
#include "engine/view.h"

namespace tarvel {

struct AppState {
    AppState(ApiClient& api, TokenStore& tokens, std::filesystem::path data_dir,
             std::string server_url, store::Loaded loaded);
    // Stops the queue writer once its pass in progress is done, then writes every file still
    // behind memory, as write_pending_files does: no write handed over is lost with the state.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Called with engine_lock held once a queue file has fallen behind memory: it is written
    // within kQueueWriteDelay, also while the sync cycle waits on the server.
    void queue_file_fell_behind() TARVEL_REQUIRES(engine_lock);

    // Called with engine_lock held at the end of an account's run of deliveries: the queue
    // writer writes whichever of its files lags behind memory at once, so that the cycle never
    // waits for a file. Does nothing when neither lags.
    void write_files_now(const Account& account) TARVEL_REQUIRES(engine_lock);

    // Returns once no file handed over by write_files_now is waiting for the queue writer or
    // being written by it; files left for kQueueWriteDelay are not waited for. A write that fails
    // counts as done (the file stays behind and is tried again later).
    void wait_for_file_writes() TARVEL_EXCLUDES(engine_lock);

    // Writes every file that lags behind memory, for a program about to end. Takes engine_lock;
    // never waits for a sync cycle nor for the queue writer.
    void write_pending_files() TARVEL_EXCLUDES(engine_lock);

    // The longest a delivered event stays in its queue file.
    static constexpr std::chrono::seconds kQueueWriteDelay{1};

    ApiClient& api;
    TokenStore& tokens;
    const std::filesystem::path data_dir;
    const std::string server_url;

    SyncSchedule sync_schedule;
    // Called by the thread that ran a sync cycle, after it, with no lock held: the shell pushes
    // the fresh view to the page. Set before any other thread uses the state.
    std::function<void()> after_sync_cycle;
    // Tests only: called with no lock held between the steps of ending a revoked binding ("kept",
    // "token removed", "index written"), so that a test can stop the program at each.
    std::function<void(std::string_view step)> revocation_step;

    // The three locks, always taken in this order and never the other way round (their ranks;
    // debug builds check the order at every lock).
    // Lets one sync cycle run at a time.
    Mutex sync_lock{0};
    // Keeps a credential-store write together with the account change it goes with (binding,
    // unbinding), so the slow store never runs under engine_lock and never between the two.
    Mutex token_lock{1};
    // Guards the engine; held only for short sections, never across a server request.
    Mutex engine_lock{2};

    // The engine is reachable only while engine_lock is held.
    Engine& engine() TARVEL_REQUIRES(engine_lock) { return engine_; }
    const Engine& engine() const TARVEL_REQUIRES(engine_lock) { return engine_; }

private:
    Engine engine_ TARVEL_GUARDED_BY(engine_lock);
    void write_files_when_due() TARVEL_EXCLUDES(engine_lock);
    // Writes every lagging file under the lock, as write_pending_files does.
    void catch_up_all_files() TARVEL_REQUIRES(engine_lock);

    std::optional<std::chrono::steady_clock::time_point> queue_write_due_
        TARVEL_GUARDED_BY(engine_lock);
    // A pass of the writer is asked for at once, or runs now away from the lock.
    bool write_now_ TARVEL_GUARDED_BY(engine_lock) = false;
    bool writing_ TARVEL_GUARDED_BY(engine_lock) = false;
    bool stopping_ TARVEL_GUARDED_BY(engine_lock) = false;
    std::condition_variable_any queue_write_wake_;
    // Told at the end of every pass of the writer.
    std::condition_variable_any pass_ended_;
    // Last, so that it starts once everything it uses exists.
    std::thread queue_writer_;
};

// The view for a command's answer or a pushed event, built for `now`: it takes the notice.
View get_view(AppState& app, std::int64_t now);

}  // namespace tarvel
