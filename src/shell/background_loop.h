// The background loop: 30 seconds after the end of the previous cycle, or as soon as a cycle is
// asked for (an action, the window shown), it syncs; after every cycle, whoever ran it, the fresh
// view goes to the page; the window comes forward while late reasons are owed.
#pragma once

#include <stop_token>

#include "engine/app_state.h"
#include "shell/desktop.h"

namespace tarvel {

// Sets the state's after-cycle hook to push the view; before any other thread uses the state.
void push_view_after_each_cycle(AppState& app, DesktopEvents& desktop);

// Runs on the calling thread until `stop` is requested, which ends a wait at once.
void run_background_loop(AppState& app, DesktopEvents& desktop, std::stop_token stop);

}  // namespace tarvel
