#include "shell/background_loop.h"

#include <chrono>

#include "engine/sync.h"
#include "engine/view.h"
#include "records/clock.h"
#include "shell/reminder.h"

namespace tarvel {

namespace {

constexpr std::chrono::seconds kPause{30};

// Leaves the notice to the pushed view.
bool reasons_owed(AppState& app, std::int64_t now) {
    MutexLock lock(app.engine_lock);
    return !build_view(app.engine(), app.server_url, now, false).reasons.empty();
}

}  // namespace

void push_view_after_each_cycle(AppState& app, DesktopEvents& desktop) {
    app.after_sync_cycle = [&app, &desktop] {
        desktop.push_event("view", to_json(get_view(app, now_seconds())));
    };
}

void run_background_loop(AppState& app, DesktopEvents& desktop, std::stop_token stop) {
    Reminder reminder;
    while (!stop.stop_requested()) {
        // A round that fails is only a round missed; the next one comes after the same pause.
        try {
            sync_cycle(app);
            if (reminder.due(reasons_owed(app, now_seconds()), Reminder::Clock::now())) {
                desktop.request_show_main_window();
            }
        } catch (...) {
        }
        app.sync_schedule.wait_for_request(kPause, stop);
    }
}

}  // namespace tarvel
