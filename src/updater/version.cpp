/*
 * Parses semantic version strings and puts them in order, which is how the updater decides whether
 * an offered release is newer than the running one. Parsing peels the text from the right: build
 * metadata, then the pre-release part, then the three core numbers. Numbers stay strings of
 * digits, so their length is unlimited and nothing can overflow. Comparison relies on parsing
 * having refused leading zeros.
 */
#include "updater/version.h"

#include <algorithm>

namespace tarvel::updater {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_numeric(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number without leading zeros: "0" is one, "01" is not.
bool is_version_number(std::string_view text) {
    return is_numeric(text) && (text.size() == 1 || text[0] != '0');
}

// Always returns at least one part, and keeps empty ones: "1..2" gives "1", "" and "2", and empty
// text gives one empty part. The callers' checks then reject those empty parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool valid_identifiers(const std::vector<std::string_view>& identifiers) {
    return std::all_of(identifiers.begin(), identifiers.end(), [](std::string_view id) {
        return !id.empty() && std::all_of(id.begin(), id.end(), is_identifier_char);
    });
}

// Without leading zeros the longer number is the larger, so "10" beats "9" on length alone; at
// equal length, character order is numeric order.
std::strong_ordering compare_numbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

// Numeric identifiers compare as numbers and sort before alphanumeric ones; alphanumeric ones
// compare in ASCII order.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        return compare_numbers(a, b);
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    std::string_view build;
    // Build metadata goes first because it may itself hold a '-': in "1.0.0+a-b" that dash starts
    // no pre-release. It is checked but not stored, so versions differing only in it compare
    // equal.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        build = text.substr(plus + 1);
        text = text.substr(0, plus);
        if (!valid_identifiers(split(build, '.'))) {
            return std::nullopt;
        }
    }
    std::vector<std::string_view> pre_release;
    // Only the first dash separates; later ones belong to identifiers, as in "1.0.0-a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        pre_release = split(text.substr(dash + 1), '.');
        text = text.substr(0, dash);
        if (!valid_identifiers(pre_release)) {
            return std::nullopt;
        }
        for (std::string_view id : pre_release) {
            // "01" is refused here, while "01a" passes because it is not numeric.
            if (is_numeric(id) && !is_version_number(id)) {
                return std::nullopt;
            }
        }
    }
    const auto core = split(text, '.');
    if (core.size() != 3 || !std::all_of(core.begin(), core.end(), is_version_number)) {
        return std::nullopt;
    }
    Version version;
    version.major_ = core[0];
    version.minor_ = core[1];
    version.patch_ = core[2];
    version.pre_release_.assign(pre_release.begin(), pre_release.end());
    return version;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
    for (auto order : {compare_numbers(major_, other.major_), compare_numbers(minor_, other.minor_),
                       compare_numbers(patch_, other.patch_)}) {
        if (order != 0) {
            return order;
        }
    }
    // A pre-release comes before the release itself.
    if (pre_release_.empty() != other.pre_release_.empty()) {
        return pre_release_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const auto common = std::min(pre_release_.size(), other.pre_release_.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifiers(pre_release_[i], other.pre_release_[i]); order != 0) {
            return order;
        }
    }
    // With all shared identifiers equal, the longer list is greater: "1.0.0-alpha" sorts before
    // "1.0.0-alpha.1".
    return pre_release_.size() <=> other.pre_release_.size();
}

}  // namespace tarvel::updater
