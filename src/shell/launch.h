// What the command line says about this launch. The program understands one argument of its own,
// --hidden; test builds also understand --automation and --release-after=SECONDS. --version and
// --help only ask about the program: it answers them and starts nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

inline constexpr std::string_view kHiddenArgument = "--hidden";
inline constexpr std::string_view kAutomationArgument = "--automation";
inline constexpr std::string_view kReleaseAfterArgument = "--release-after=";

// True when any argument, the program's own path included, is exactly `flag`: no other spelling,
// no appended value.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// The text to print for a command line that asks with --version or --help (the first of the two
// given wins), or nothing for a launch.
std::optional<std::string> answer_to_question(const std::vector<std::string>& args);

// The whole seconds of the last argument `prefix` + digits (at most a day); nullopt when there
// is none or its value is not such a number.
std::optional<unsigned> seconds_argument(const std::vector<std::string>& args,
                                         std::string_view prefix);

}  // namespace tarvel
