// The background loop: every 30 seconds after the end of the previous cycle it syncs, pushes the
// fresh view to the page and brings the window forward while late reasons are owed.
#pragma once

#include "engine/app_state.h"
#include "shell/desktop.h"

namespace tarvel {

// Runs on the calling thread for the rest of the process; there is no way out of it.
[[noreturn]] void run_background_loop(AppState& app, DesktopEvents& desktop);

}  // namespace tarvel
