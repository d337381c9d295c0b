// The application's shared state: the one engine, its locks and the services it uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "api/token_store.h"
#include "base/mutex.h"
#include "engine/engine.h"
#include "engine/queue_writer.h"
#include "engine/store.h"
#include "engine/sync_schedule.h"
#include "engine/view.h"

namespace tarvel {

struct AppState {
    AppState(ApiClient& api, TokenStore& tokens, std::filesystem::path data_dir,
             std::string server_url, store::Loaded loaded);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The queue writer's, with engine_lock (QueueWriter).
    void queue_file_fell_behind() TARVEL_REQUIRES(engine_lock);
    void write_files_now(const Account& account) TARVEL_REQUIRES(engine_lock);
    void write_index_now() TARVEL_REQUIRES(engine_lock);
    void wait_for_file_writes() TARVEL_EXCLUDES(engine_lock);

    // Writes every file that lags behind memory, for a program about to end. Takes engine_lock;
    // never waits for a sync cycle nor for the queue writer.
    void write_pending_files() TARVEL_EXCLUDES(engine_lock);

    // The longest a delivered event stays in its queue file.
    static constexpr std::chrono::seconds kQueueWriteDelay = QueueWriter::kQueueWriteDelay;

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
    // Last, so that it starts once the engine exists and stops before it goes.
    QueueWriter queue_writer_{engine_lock, engine_, data_dir};
};

// The view for a command's answer or a pushed event, built for `now`: it takes the notice.
View get_view(AppState& app, std::int64_t now);

}  // namespace tarvel
