#include "shell/reminder.h"

namespace tarvel {

bool Reminder::due(bool reasons_owed, Clock::time_point now) {
    if (!reasons_owed) {
        last_.reset();
        return false;
    }
    // Whole seconds, truncated: 1799.9 s is still too early.
    if (last_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_) < kInterval) {
        return false;
    }
    last_ = now;
    return true;
}

}  // namespace tarvel
