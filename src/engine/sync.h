// The sync cycle: delivers every account's queue, applies and caches the server's states, keeps
// the online flag and the notice, and removes accounts whose binding the administrator revoked.
#pragma once

#include <string_view>

#include "engine/app_state.h"
#include "records/records.h"

namespace tarvel {

// Returns once a whole cycle that began after the call has ended: run on this thread, or, when a
// cycle is running already, the one follow-up that the thread running it runs for every request
// made meanwhile. It cannot fail.
void sync_cycle(AppState& app);

// Asks for a cycle and returns at once; the background loop (or a cycle running now) runs it.
void request_sync(AppState& app);

// Both act only on the account as it was when the request was made: the same id holding the
// same token. A binding made anew meanwhile is another account's business.
//
// Puts the state in memory; its cache file follows at the end of the account's run of
// deliveries, written by the queue writer (AppState::write_files_now).
void apply_server_state(AppState& app, std::string_view account_id, std::string_view token,
                        const ServerState& state) TARVEL_REQUIRES(app.engine_lock);
// Within a cycle (sync_lock held).
void unbind_by_admin(AppState& app, std::string_view account_id, std::string_view token)
    TARVEL_REQUIRES(app.sync_lock) TARVEL_EXCLUDES(app.token_lock, app.engine_lock);

}  // namespace tarvel
