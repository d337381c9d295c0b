// What the command line says about this launch. The program understands one argument of its own,
// --hidden; test builds also understand --automation, --release-after=SECONDS and
// --secret-service-wait=SECONDS. --version and --help only ask about the program: it answers them
// and starts nothing. "--" ends the options; the program takes no operands after it. Anything else
// is a mistake, answered with the usage and status 2.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

inline constexpr std::string_view kHiddenArgument = "--hidden";
inline constexpr std::string_view kAutomationArgument = "--automation";
inline constexpr std::string_view kReleaseAfterArgument = "--release-after=";
inline constexpr std::string_view kSecretServiceWaitArgument = "--secret-service-wait=";

// True when any argument, the program's own path included, is exactly `flag`: no other spelling,
// no appended value.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// The text to print for a command line that asks with --version or --help (the first of the two
// given wins), or nothing for a launch.
std::optional<std::string> answer_to_question(const std::vector<std::string>& args);

// The first argument after the program's path that this build does not understand, or nothing.
std::optional<std::string> unknown_argument(const std::vector<std::string>& args);

// What goes to the standard error stream for an argument it does not understand: one line
// naming it, then the usage.
std::string unknown_argument_text(std::string_view argument);

// Seconds start-up waits for the credential store: the build's own, or in test builds the value
// of --secret-service-wait=.
unsigned secret_service_wait_seconds(const std::vector<std::string>& args);

// The whole seconds of the last argument `prefix` + digits (at most a day); nullopt when there
// is none or its value is not such a number.
std::optional<unsigned> seconds_argument(const std::vector<std::string>& args,
                                         std::string_view prefix);

}  // namespace tarvel
