#include "engine/app_state.h"

namespace tarvel {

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
