/*
 * Checks that has_flag finds the hidden-launch argument in an argument list only when one element
 * equals it exactly, using one table of lists and expected answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/launch.h"

namespace tarvel {
namespace {

struct FlagCase {
    const char* name;
    std::vector<std::string> args;
    bool hidden;
};

class HiddenLaunch : public ::testing::TestWithParam<FlagCase> {};

TEST_P(HiddenLaunch, CountsOnlyTheExactArgument) {
    EXPECT_EQ(has_flag(GetParam().args, kHiddenArgument), GetParam().hidden);
}

// The comparison covers the whole string and respects case, so a value, an extra letter or a
// trailing space is enough to miss. Position does not matter: the first element, normally the
// program path, is searched like the others, and an empty list gives false.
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

}  // namespace
}  // namespace tarvel
