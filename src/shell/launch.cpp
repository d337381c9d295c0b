#include "shell/launch.h"

#include <algorithm>
#include <charconv>

#include "base/catalogue.h"
#include "shell/config.h"

namespace tarvel {

namespace {

constexpr std::string_view kVersionArgument = "--version";
constexpr std::string_view kHelpArgument = "--help";
// Ends the options, as for every command: what follows is no option, whatever it looks like.
constexpr std::string_view kEndOfOptions = "--";

// The index of the end-of-options argument after the program's path, or the number of
// arguments: the options are the arguments before it.
std::size_t options_end(const std::vector<std::string>& args) {
    const auto begin = args.begin() + (args.empty() ? 0 : 1);
    return static_cast<std::size_t>(std::find(begin, args.end(), kEndOfOptions) - args.begin());
}

std::string help_text() {
    return catalogue::help(config::kExecutableName, config::kDescription, config::kWebDriver);
}

bool understood(std::string_view argument) {
    if (argument == kHiddenArgument || argument == kVersionArgument || argument == kHelpArgument) {
        return true;
    }
    if constexpr (config::kWebDriver) {
        if (argument == kAutomationArgument) {
            return true;
        }
        for (const std::string_view prefix : {kReleaseAfterArgument, kSecretServiceWaitArgument}) {
            if (argument.substr(0, prefix.size()) == prefix) {
                return seconds_argument({std::string(argument)}, prefix).has_value();
            }
        }
    }
    return false;
}

}  // namespace

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::any_of(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(options_end(args)),
                       [flag](const std::string& a) { return a == flag; });
}

std::optional<std::string> answer_to_question(const std::vector<std::string>& args) {
    // The program's own path is no question, whatever it is called.
    const std::size_t end = options_end(args);
    for (std::size_t i = 1; i < end; ++i) {
        if (args[i] == kVersionArgument) {
            return std::string(config::kProductName) + " " + std::string(config::kVersion) + "\n";
        }
        if (args[i] == kHelpArgument) {
            return help_text();
        }
    }
    return std::nullopt;
}

std::optional<std::string> unknown_argument(const std::vector<std::string>& args) {
    const std::size_t end = options_end(args);
    for (std::size_t i = 1; i < end; ++i) {
        if (!understood(args[i])) {
            return args[i];
        }
    }
    // The program takes no operands.
    if (end + 1 < args.size()) {
        return args[end + 1];
    }
    return std::nullopt;
}

std::string unknown_argument_text(std::string_view argument) {
    return catalogue::unknown_argument(config::kExecutableName, argument) + help_text();
}

unsigned secret_service_wait_seconds(const std::vector<std::string>& args) {
    if constexpr (config::kWebDriver) {
        if (auto seconds = seconds_argument(args, kSecretServiceWaitArgument)) {
            return *seconds;
        }
    }
    return config::kSecretServiceWait;
}

std::optional<unsigned> seconds_argument(const std::vector<std::string>& args,
                                         std::string_view prefix) {
    constexpr unsigned kDay = 86400;
    std::optional<unsigned> found;
    const std::size_t end = options_end(args);
    for (std::size_t i = 0; i < end; ++i) {
        const std::string_view text(args[i]);
        if (text.substr(0, prefix.size()) != prefix) {
            continue;
        }
        const std::string_view digits = text.substr(prefix.size());
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        found = error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
                        value <= kDay
                    ? std::optional<unsigned>(value)
                    : std::nullopt;
    }
    return found;
}

}  // namespace tarvel
