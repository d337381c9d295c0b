#include "records/clock.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace tarvel {
namespace {

constexpr std::int64_t kDay = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// Days since 1970-01-01 of t + offset, computed in parts so that no sum of two outside values can
// overflow.
std::int64_t local_days(std::int64_t t, std::int64_t offset) {
    return floor_div(t, kDay) + floor_div(offset, kDay) +
           (floor_mod(t, kDay) + floor_mod(offset, kDay)) / kDay;
}

std::optional<std::int64_t> read_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::int64_t now_seconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : seconds;
}

std::string local_date(std::int64_t t, std::int64_t utc_offset) {
    // Days to a proleptic Gregorian date, counting from 0000-03-01 in 400-year eras.
    std::int64_t z = local_days(t, utc_offset) + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02lld-%02lld", year < 0 ? "-" : "",
                  static_cast<long long>(year < 0 ? -year : year), static_cast<long long>(month),
                  static_cast<long long>(day));
    return buffer;
}

std::int64_t seconds_into_day(std::int64_t t, std::int64_t utc_offset) {
    return (floor_mod(t, kDay) + floor_mod(utc_offset, kDay)) % kDay;
}

std::optional<std::int64_t> read_schedule_time(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::int64_t> hour = read_decimal(text.substr(0, colon));
    std::optional<std::int64_t> minute = read_decimal(text.substr(colon + 1));
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
        return std::nullopt;
    }
    return *hour * 3600 + *minute * 60;
}

}  // namespace tarvel
