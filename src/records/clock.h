// Time helpers shared by the view model and the work-day actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// The computer's clock in whole Unix seconds; 0 when it is set before 1970.
std::int64_t now_seconds();

// YYYY-MM-DD of moment t read at the offset (seconds east of UTC), proleptic Gregorian.
std::string local_date(std::int64_t t, std::int64_t utc_offset);

// (t + offset) mod 86400, always in 0..86399.
std::int64_t seconds_into_day(std::int64_t t, std::int64_t utc_offset);

// "H:MM" or "HH:MM" (a leading "+" allowed on each part) as seconds into the day; nullopt when the
// text is not such a time or is out of range.
std::optional<std::int64_t> read_schedule_time(std::string_view text);

}  // namespace tarvel
