/*
 * Checks three small rules of the desktop shell as tables of inputs and expected results:
 * recognising the hidden-launch argument, spacing out reminders, and converting an image to tray
 * icon bytes. Only the reminder carries state, so its cases are sequences fed to one object, while
 * the others are single calls. Time is passed in as a value and nothing waits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lib/launch.h"
#include "lib/reminder.h"
#include "lib/sni_pixmap.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

struct FlagCase {
    const char* name;
    std::vector<std::string> args;
    bool hidden;
};

class HiddenLaunch : public ::testing::TestWithParam<FlagCase> {};

TEST_P(HiddenLaunch, CountsOnlyTheExactArgument) {
    EXPECT_EQ(has_flag(GetParam().args, kHiddenArgument), GetParam().hidden);
}

// The near misses matter most here: different case, one dash, an attached value or a trailing
// space must all leave the flag unset, while the exact word counts even in first place.
INSTANTIATE_TEST_SUITE_P(
    Arguments, HiddenLaunch,
    ::testing::Values(FlagCase{"no_arguments", {"/opt/tarvel-office/bin/tarvel-office"}, false},
                      FlagCase{"alone", {"tarvel-office", "--hidden"}, true},
                      FlagCase{
                          "among_others", {"tarvel-office", "--automation", "--hidden", "x"}, true},
                      FlagCase{"as_the_program_path", {"--hidden"}, true},
                      FlagCase{"capitalised", {"tarvel-office", "--Hidden"}, false},
                      FlagCase{"single_dash", {"tarvel-office", "-hidden"}, false},
                      FlagCase{"with_a_value", {"tarvel-office", "--hidden=1"}, false},
                      FlagCase{"longer_word", {"tarvel-office", "--hiddenx"}, false},
                      FlagCase{"with_a_space", {"tarvel-office", "--hidden "}, false},
                      FlagCase{"empty_list", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One cycle of the background loop: whether reasons are owed, and the monotonic time.
struct Cycle {
    bool owed;
    // An offset from the start of the case, not from the previous cycle.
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
    const Reminder::Clock::time_point start{};
    // The same Reminder sees the cycles in order, since each answer depends on when it last said
    // yes and on whether reasons were still owed in between.
    for (std::size_t i = 0; i < GetParam().cycles.size(); ++i) {
        const Cycle& cycle = GetParam().cycles[i];
        EXPECT_EQ(reminder.due(cycle.owed, start + cycle.at), cycle.due) << "cycle " << i;
    }
}

// The wait is counted from the last reminder given, not from a fixed grid. After one at 1830 s,
// 3600 s is only 1770 s later and too early, while 3630 s is exactly 1800 s later and due. A cycle
// with nothing owed clears the memory, so a new debt at 60 s is announced at once.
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

struct PixmapCase {
    const char* name;
    int width;
    int height;
    int rowstride;
    int channels;
    std::vector<std::uint8_t> pixels;
    // Empty when the input is expected to be refused.
    std::vector<std::uint8_t> argb;
};

class SniPixmap : public ::testing::TestWithParam<PixmapCase> {};

TEST_P(SniPixmap, WritesAlphaRedGreenBlueRowsWithoutPadding) {
    const PixmapCase& c = GetParam();
    EXPECT_EQ(sni_argb32({c.width, c.height, c.rowstride, c.channels, c.pixels}), c.argb);
}

// The last row need not be padded: a stride of 6 with two rows of 3 bytes needs 6 + 3 = 9 bytes,
// which is just what that case has. In too_few_bytes, 8 + 8 = 16 are needed and 12 given, so the
// result is empty. A stride below width times channels, a zero size and two channels are refused
// the same way. Three channels get an alpha of 255.
INSTANTIATE_TEST_SUITE_P(
    Images, SniPixmap,
    ::testing::Values(
        // The icon's blue at full and at half alpha: not premultiplied, so the colour stays.
        PixmapCase{"rgba",
                   2,
                   1,
                   8,
                   4,
                   {0, 71, 171, 255, 0, 71, 171, 128},
                   {255, 0, 71, 171, 128, 0, 71, 171}},
        PixmapCase{"row_padding_dropped",
                   1,
                   2,
                   8,
                   4,
                   {1, 2, 3, 4, 9, 9, 9, 9, 5, 6, 7, 8},
                   {4, 1, 2, 3, 8, 5, 6, 7}},
        PixmapCase{"last_row_without_padding",
                   1,
                   2,
                   6,
                   3,
                   {1, 2, 3, 9, 9, 9, 4, 5, 6},
                   {255, 1, 2, 3, 255, 4, 5, 6}},
        PixmapCase{"rgb_is_opaque", 1, 1, 3, 3, {10, 20, 30}, {255, 10, 20, 30}},
        PixmapCase{"too_few_bytes", 2, 2, 8, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}},
        PixmapCase{"rowstride_shorter_than_a_row", 2, 1, 4, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
        PixmapCase{"no_pixels", 0, 0, 0, 4, {}, {}},
        PixmapCase{"two_channels", 1, 1, 2, 2, {1, 2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel
