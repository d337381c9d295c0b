#include "shell/background_loop.h"

#include <chrono>
#include <thread>

#include "engine/accounts.h"
#include "records/clock.h"
#include "engine/sync.h"
#include "engine/view.h"
#include "shell/reminder.h"

namespace tarvel {

namespace {
constexpr std::chrono::seconds kPause{30};
}

void run_background_loop(AppState& app, DesktopEvents& desktop) {
    Reminder reminder;
    for (;;) {
        // An exception leaving this thread would end the program; a round that fails is only
        // a round missed, and the next one comes after the same pause.
        try {
            sync_cycle(app);
            const View view = get_view(app, now_seconds());
            desktop.push_event("view", to_json(view));
            if (reminder.due(!view.reasons.empty(), Reminder::Clock::now())) {
                desktop.request_show_main_window();
            }
        } catch (...) {
        }
        std::this_thread::sleep_for(kPause);
    }
}

}  // namespace tarvel
