// UTF-8 text helpers for the texts users type and the names the system reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel::text {

// White space in the Unicode sense is trimmed from both ends.
std::string trim(std::string_view text);

// Words split at every run of Unicode white space, joined with single spaces.
std::string collapse_spaces(std::string_view text);

// The number of Unicode characters of valid UTF-8.
std::size_t count_characters(std::string_view text);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace tarvel::text
