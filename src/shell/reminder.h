// When the background loop brings the window forward because late reasons are owed: at once when
// they become owed, then again only after more than 1799 whole seconds on the monotonic clock, so
// moving the wall clock neither hurries nor delays it.
#pragma once

#include <chrono>
#include <optional>

namespace tarvel {

class Reminder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1800};

    // Called once per cycle. True when the window is to be brought forward now; the reminder
    // then counts from `now`. A cycle that owes nothing forgets the last reminder.
    bool due(bool reasons_owed, Clock::time_point now);

private:
    std::optional<Clock::time_point> last_;
};

}  // namespace tarvel
