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

// Appends one code point, encoded as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when the bytes there
// start none.
std::size_t sequence_length(std::string_view text, std::size_t at);

// The number of Unicode characters of valid UTF-8.
std::size_t count_characters(std::string_view text);

// Each maximal invalid subpart of the bytes replaced by one U+FFFD, as Python and Rust decode.
std::string replace_invalid_utf8(std::string_view bytes);

// A message of the C library (strerror and the like) as UTF-8. Such texts come in the character
// set of the process's locale, which need not be UTF-8 (ru_RU.KOI8-R, say); what does not
// convert is replaced by U+FFFD.
std::string from_locale_charset(std::string_view message);

}  // namespace tarvel::text
