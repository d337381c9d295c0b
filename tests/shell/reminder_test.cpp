/*
 * Plays a series of background cycles against one Reminder and checks in which of them it asks for
 * the window. The object remembers its last reminder between calls, so the cycles of a case depend
 * on their order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/reminder.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// One cycle of the background loop: whether reasons are owed, and the monotonic time.
struct Cycle {
    bool owed;
    // Measured from the start of the case, not from the previous cycle.
    std::chrono::milliseconds at;
    bool due;
};

struct ReminderCase {
    const char* name;
    std::vector<Cycle> cycles;
};

class ReminderTimes : public ::testing::TestWithParam<ReminderCase> {};

TEST_P(ReminderTimes, BringsTheWindowForwardAtMostEvery1800Seconds) {
    Reminder reminder;
    // A fixed time point instead of the real clock lets hours pass without any waiting.
    const Reminder::Clock::time_point start{};
    for (std::size_t i = 0; i < GetParam().cycles.size(); ++i) {
        const Cycle& cycle = GetParam().cycles[i];
        EXPECT_EQ(reminder.due(cycle.owed, start + cycle.at), cycle.due) << "cycle " << i;
    }
}

// The interval runs from the last reminder given: after one at 1830 s, 3600 s is only 1770 s later
// and stays quiet, while 3630 s is exactly 1800 s later and is due. A cycle with nothing owed
// clears that memory, so 60 s is due again.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ReminderTimes,
    ::testing::Values(
        ReminderCase{"nothing_owed_never", {{false, 0ms, false}, {false, 4000s, false}}},
        ReminderCase{"first_owed_cycle_at_once", {{true, 0ms, true}}},
        ReminderCase{"next_cycles_wait",
                     {{true, 0ms, true}, {true, 30s, false}, {true, 1000s, false}}},
        ReminderCase{"1799_whole_seconds_is_too_early",
                     {{true, 0ms, true}, {true, 1799s, false}, {true, 1799s + 999ms, false}}},
        ReminderCase{"1800_seconds_is_due", {{true, 0ms, true}, {true, 1800s, true}}},
        ReminderCase{
            "counts_from_the_last_reminder",
            {{true, 0ms, true}, {true, 1830s, true}, {true, 3600s, false}, {true, 3630s, true}}},
        ReminderCase{"reasons_sent_forgets_the_last_reminder",
                     {{true, 0ms, true}, {false, 30s, false}, {true, 60s, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
