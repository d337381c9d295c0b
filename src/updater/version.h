// Release versions as Semantic Versioning 2.0.0 orders them.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::updater {

class Version {
public:
    // MAJOR.MINOR.PATCH, then an optional "-" pre-release and "+" build metadata; nullopt for any
    // other text, including leading zeros in numbers and empty identifiers.
    static std::optional<Version> parse(std::string_view text);

    // Build metadata does not take part: 1.0.0+a and 1.0.0+b are equal.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }

private:
    Version() = default;

    // Numbers are kept as their digits, so no release number is too large to compare.
    std::string major_;
    std::string minor_;
    std::string patch_;
    std::vector<std::string> pre_release_;
};

}  // namespace tarvel::updater
