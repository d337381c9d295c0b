#include <gtest/gtest.h>

#include "records/clock.h"

namespace tarvel {
namespace {

struct DateCase {
    std::int64_t t;
    std::int64_t offset;
    const char* date;
};

TEST(LocalDate, FloorDivisionAndProlepticCalendar) {
    const DateCase cases[] = {
        {0, 0, "1970-01-01"},
        {0, -1, "1969-12-31"},
        {-1, 0, "1969-12-31"},
        {-86400, 0, "1969-12-31"},
        {-86401, 0, "1969-12-30"},
        {1714510800, 10800, "2024-05-01"},  // 2024-04-30 21:00 UTC
        {1714510799, 10800, "2024-04-30"},
        {951782400, 0, "2000-02-29"},    // a leap day in a year divisible by 400
        {-2203891200, 0, "1900-03-01"},  // 1900 had no 29 February
        {-62135596800, 0, "0001-01-01"},
        {-62167219200, 0, "0000-01-01"},
        {253402300799, 0, "9999-12-31"},
        {1735689599, 1, "2025-01-01"},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(local_date(c.t, c.offset), c.date) << c.t << " at " << c.offset;
    }
}

TEST(LocalDate, ExtremeValuesDoNotOverflow) {
    EXPECT_FALSE(local_date(INT64_MAX, INT64_MAX).empty());
    EXPECT_FALSE(local_date(INT64_MIN, INT64_MIN).empty());
    EXPECT_EQ(seconds_into_day(INT64_MAX, INT64_MAX), ((INT64_MAX % 86400) * 2) % 86400);
}

TEST(SecondsIntoDay, AlwaysWithinTheDay) {
    EXPECT_EQ(seconds_into_day(0, 0), 0);
    EXPECT_EQ(seconds_into_day(-1, 0), 86399);
    EXPECT_EQ(seconds_into_day(0, -3600), 82800);
    EXPECT_EQ(seconds_into_day(1714510800, 10800), 0);
    EXPECT_EQ(seconds_into_day(86400 * 3 + 32700, 0), 32700);
}

struct TimeCase {
    const char* text;
    std::optional<std::int64_t> seconds;
};

TEST(ScheduleTime, ReadsHoursAndMinutes) {
    const TimeCase cases[] = {
        {"9:05", 32700},
        {"09:00", 32400},
        {"00:00", 0},
        {"23:59", 86340},
        {"+9:+5", 32700},
        {"24:00", {}},
        {"12:60", {}},
        {"1230", {}},
        {"ab:cd", {}},
        {"", {}},
        {":", {}},
        {"9:", {}},
        {":30", {}},
        {"-1:00", {}},
        {"9:05:00", {}},
        {" 9:05", {}},
        {"9:05 ", {}},
        {"++9:05", {}},
        {"99999999999999999999:00", {}},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(read_schedule_time(c.text), c.seconds) << '"' << c.text << '"';
    }
}

TEST(Now, IsWholeSecondsSinceTheEpoch) {
    EXPECT_GT(now_seconds(), 1700000000);
}

}  // namespace
}  // namespace tarvel
