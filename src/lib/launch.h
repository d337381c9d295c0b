// What the command line says about this launch. The program understands one argument of its own,
// --hidden; test builds also understand --automation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

inline constexpr std::string_view kHiddenArgument = "--hidden";
inline constexpr std::string_view kAutomationArgument = "--automation";

// True when any argument, the program's own path included, is exactly `flag`: no other spelling,
// no appended value.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

}  // namespace tarvel
