#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/launch.h"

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

INSTANTIATE_TEST_SUITE_P(
    Arguments, HiddenLaunch,
    ::testing::Values(
        FlagCase{"no_arguments", {"/opt/tarvel-office/bin/tarvel-office"}, false},
        FlagCase{"alone", {"tarvel-office", "--hidden"}, true},
        FlagCase{"among_others", {"tarvel-office", "--automation", "--hidden", "x"}, true},
        FlagCase{"as_the_program_path", {"--hidden"}, true},
        FlagCase{"capitalised", {"tarvel-office", "--Hidden"}, false},
        FlagCase{"single_dash", {"tarvel-office", "-hidden"}, false},
        FlagCase{"with_a_value", {"tarvel-office", "--hidden=1"}, false},
        FlagCase{"longer_word", {"tarvel-office", "--hiddenx"}, false},
        FlagCase{"with_a_space", {"tarvel-office", "--hidden "}, false},
        FlagCase{"before_the_end_of_options", {"tarvel-office", "--hidden", "--"}, true},
        FlagCase{"after_the_end_of_options", {"tarvel-office", "--", "--hidden"}, false},
        FlagCase{"empty_list", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the program prints and then ends for; nullptr where it starts as usual.
struct QuestionCase {
    const char* name;
    std::vector<std::string> args;
    const char* answer_starts;
};

class Questions : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(Questions, AreAnsweredOnlyForTheExactArguments) {
    const auto answer = answer_to_question(GetParam().args);
    if (GetParam().answer_starts == nullptr) {
        EXPECT_FALSE(answer.has_value()) << *answer;
        return;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rfind(GetParam().answer_starts, 0), 0u) << *answer;
}

constexpr const char* kVersionLine = "Тарвель офис 0.1.5\n";
constexpr const char* kUsageLine = "Использование: tarvel-office [--hidden]\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, Questions,
    ::testing::Values(
        QuestionCase{"version", {"tarvel-office", "--version"}, kVersionLine},
        QuestionCase{"help", {"tarvel-office", "--help"}, kUsageLine},
        QuestionCase{
            "version_among_others", {"tarvel-office", "--hidden", "--version"}, kVersionLine},
        QuestionCase{"first_question_wins", {"tarvel-office", "--help", "--version"}, kUsageLine},
        QuestionCase{"a_launch", {"tarvel-office", "--hidden"}, nullptr},
        QuestionCase{"no_arguments", {"tarvel-office"}, nullptr},
        QuestionCase{"as_the_program_path", {"--version"}, nullptr},
        QuestionCase{"capitalised", {"tarvel-office", "--Version"}, nullptr},
        QuestionCase{"short_form", {"tarvel-office", "-h"}, nullptr},
        QuestionCase{"with_a_value", {"tarvel-office", "--help=all"}, nullptr},
        QuestionCase{"empty_list", {}, nullptr},
        QuestionCase{"after_the_end_of_options", {"tarvel-office", "--", "--help"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct SecondsCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<unsigned> seconds;
};

class ReleaseAfter : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(ReleaseAfter, ReadsWholeSecondsOnly) {
    EXPECT_EQ(seconds_argument(GetParam().args, kReleaseAfterArgument), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ReleaseAfter,
    ::testing::Values(
        SecondsCase{"none", {"tarvel-office", "--hidden"}, std::nullopt},
        SecondsCase{"given", {"tarvel-office", "--release-after=2"}, 2u},
        SecondsCase{"zero", {"tarvel-office", "--release-after=0"}, 0u},
        SecondsCase{"a_day", {"tarvel-office", "--release-after=86400"}, 86400u},
        SecondsCase{"over_a_day", {"tarvel-office", "--release-after=86401"}, std::nullopt},
        SecondsCase{"empty", {"tarvel-office", "--release-after="}, std::nullopt},
        SecondsCase{"negative", {"tarvel-office", "--release-after=-1"}, std::nullopt},
        SecondsCase{"with_a_unit", {"tarvel-office", "--release-after=2s"}, std::nullopt},
        SecondsCase{"huge", {"tarvel-office", "--release-after=99999999999999"}, std::nullopt},
        SecondsCase{
            "the_last_counts", {"tarvel-office", "--release-after=5", "--release-after=1"}, 1u},
        SecondsCase{
            "without_the_equals_sign", {"tarvel-office", "--release-after", "2"}, std::nullopt},
        SecondsCase{"after_the_end_of_options",
                    {"tarvel-office", "--release-after=5", "--", "--release-after=1"},
                    5u}),
    [](const auto& info) { return std::string(info.param.name); });

// What the program refuses with its usage and status 2, before anything starts; nullptr where the
// command line is one it understands.
struct UnknownCase {
    const char* name;
    std::vector<std::string> args;
    const char* unknown;
};

class UnknownArguments : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownArguments, AreFoundBeforeAnythingStarts) {
    const auto unknown = unknown_argument(GetParam().args);
    if (GetParam().unknown == nullptr) {
        EXPECT_FALSE(unknown.has_value()) << *unknown;
        return;
    }
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(*unknown, GetParam().unknown);
}

constexpr bool kTestBuild = config::kWebDriver;

INSTANTIATE_TEST_SUITE_P(
    Arguments, UnknownArguments,
    ::testing::Values(
        UnknownCase{"none", {"tarvel-office"}, nullptr}, UnknownCase{"empty_list", {}, nullptr},
        UnknownCase{"hidden", {"tarvel-office", "--hidden"}, nullptr},
        UnknownCase{
            "every_known_one", {"tarvel-office", "--hidden", "--help", "--version"}, nullptr},
        UnknownCase{"the_program_path_is_no_option", {"-x"}, nullptr},
        UnknownCase{"short_help", {"tarvel-office", "-h"}, "-h"},
        UnknownCase{"bogus", {"tarvel-office", "--bogus"}, "--bogus"},
        UnknownCase{"capitalised", {"tarvel-office", "--Hidden"}, "--Hidden"},
        UnknownCase{"single_dash", {"tarvel-office", "-hidden"}, "-hidden"},
        UnknownCase{"with_a_value", {"tarvel-office", "--hidden=1"}, "--hidden=1"},
        UnknownCase{"help_with_a_value", {"tarvel-office", "--help=all"}, "--help=all"},
        UnknownCase{"a_word", {"tarvel-office", "hidden"}, "hidden"},
        UnknownCase{"empty_argument", {"tarvel-office", ""}, ""},
        UnknownCase{"the_first_wins", {"tarvel-office", "--hidden", "-v", "--x"}, "-v"},
        UnknownCase{"end_of_options", {"tarvel-office", "--hidden", "--"}, nullptr},
        UnknownCase{"end_of_options_alone", {"tarvel-office", "--"}, nullptr},
        UnknownCase{"an_operand", {"tarvel-office", "--", "--hidden"}, "--hidden"},
        UnknownCase{"the_end_of_options_twice", {"tarvel-office", "--", "--"}, "--"},
        UnknownCase{"an_option_before_the_end", {"tarvel-office", "-x", "--", "y"}, "-x"},
        UnknownCase{
            "automation", {"tarvel-office", "--automation"}, kTestBuild ? nullptr : "--automation"},
        UnknownCase{"release_after",
                    {"tarvel-office", "--release-after=5"},
                    kTestBuild ? nullptr : "--release-after=5"},
        UnknownCase{"release_after_without_seconds",
                    {"tarvel-office", "--release-after=soon"},
                    "--release-after=soon"},
        UnknownCase{"secret_service_wait",
                    {"tarvel-office", "--secret-service-wait=3"},
                    kTestBuild ? nullptr : "--secret-service-wait=3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnknownArgumentText, NamesTheArgumentThenGivesTheUsage) {
    const std::string text = unknown_argument_text("--bogus");
    EXPECT_EQ(text.rfind("tarvel-office: неизвестный параметр «--bogus»\n"
                         "Использование: tarvel-office [--hidden]\n",
                         0),
              0u)
        << text;
    for (const char* option : {"--hidden", "--version", "--help"}) {
        EXPECT_NE(text.find(std::string("  ") + option + " "), std::string::npos) << option;
    }
}

TEST(SecretServiceWait, IsAMinuteUnlessATestBuildIsToldOtherwise) {
    EXPECT_EQ(secret_service_wait_seconds({"tarvel-office"}), 60u);
    EXPECT_EQ(secret_service_wait_seconds({"tarvel-office", "--secret-service-wait=3"}),
              kTestBuild ? 3u : 60u);
}

TEST(Help, NamesEveryOptionALaunchUnderstands) {
    const std::string help = *answer_to_question({"tarvel-office", "--help"});
    for (const char* option : {"--hidden", "--version", "--help"}) {
        EXPECT_NE(help.find(std::string("  ") + option + " "), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace tarvel
