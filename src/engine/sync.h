// The sync cycle: delivers every account's queue, applies and caches the server's states, keeps
// the online flag and the notice, and removes accounts whose binding the administrator revoked.
#pragma once

#include <string_view>

#include "engine/app_state.h"
#include "engine/records/records.h"

namespace tarvel {

// Runs one whole cycle; waits first when another cycle is running. It cannot fail.
void sync_cycle(AppState& app);

void apply_server_state(AppState& app, std::string_view account_id, const ServerState& state);
void unbind_by_admin(AppState& app, std::string_view account_id);

}  // namespace tarvel
