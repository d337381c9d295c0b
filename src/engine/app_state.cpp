#include "engine/app_state.h"

#include <utility>

namespace tarvel {
namespace {

Engine engine_of(store::Loaded loaded) {
    Engine engine;
    engine.accounts = std::move(loaded.accounts);
    engine.current = std::move(loaded.current);
    engine.kept = std::move(loaded.kept);
    return engine;
}

}  // namespace

AppState::AppState(ApiClient& api_client, TokenStore& token_store, std::filesystem::path data,
                   std::string server, store::Loaded loaded)
    : api(api_client),
      tokens(token_store),
      data_dir(std::move(data)),
      server_url(std::move(server)),
      engine_(engine_of(std::move(loaded))) {}

// The writer was handed this very engine_lock; the analysis cannot see through the reference.
void AppState::queue_file_fell_behind() TARVEL_NO_THREAD_SAFETY_ANALYSIS {
    queue_writer_.queue_file_fell_behind();
}

void AppState::write_files_now(const Account& account) TARVEL_NO_THREAD_SAFETY_ANALYSIS {
    queue_writer_.write_files_now(account);
}

void AppState::write_index_now() TARVEL_NO_THREAD_SAFETY_ANALYSIS {
    queue_writer_.write_index_now();
}

void AppState::wait_for_file_writes() {
    queue_writer_.wait_for_file_writes();
}

// A pass of the writer in flight when this runs finds the files caught up and drops what it
// staged.
void AppState::write_pending_files() {
    MutexLock lock(engine_lock);
    for (Account& account : engine_.accounts) {
        store::catch_up_files(account);
    }
    if (engine_.index_file_behind) {
        store::save_index(data_dir, engine_);
    }
}

View get_view(AppState& app, std::int64_t now) {
    MutexLock lock(app.engine_lock);
    return build_view(app.engine(), app.server_url, now, true);
}

}  // namespace tarvel
