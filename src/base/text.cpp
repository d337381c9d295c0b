#include "base/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvel::text {
namespace {

struct Decoded {
    char32_t code_point;
    // Bytes taken. An invalid sequence takes its maximal subpart: the longest start of a
    // well-formed sequence that it is, or one byte when even its first byte cannot start one, so
    // that each such piece becomes one U+FFFD, as Python and Rust decode.
    std::size_t length;
    bool valid;
};

Decoded decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The range the second byte must fall in excludes overlong forms, surrogates and code points
    // beyond U+10FFFF; every later byte is a plain continuation byte.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0xFFFD, 1, false};
    }
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size() || byte(at + i) < low || byte(at + i) > high) {
            return {0xFFFD, i, false};
        }
        code_point = (code_point << 6) | (byte(at + i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, length, true};
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Byte ranges of the pieces between runs of white space.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::optional<std::size_t> word_start;
    std::size_t at = 0;
    while (at < text.size()) {
        Decoded d = decode(text, at);
        bool space = d.valid && is_space(d.code_point);
        if (space && word_start) {
            result.push_back(text.substr(*word_start, at - *word_start));
            word_start.reset();
        } else if (!space && !word_start) {
            word_start = at;
        }
        at += d.length;
    }
    if (word_start) {
        result.push_back(text.substr(*word_start));
    }
    return result;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t sequence_length(std::string_view text, std::size_t at) {
    const Decoded decoded = decode(text, at);
    return decoded.valid ? decoded.length : 0;
}

std::string trim(std::string_view text) {
    std::vector<std::string_view> pieces = words(text);
    if (pieces.empty()) {
        return {};
    }
    const char* begin = pieces.front().data();
    const char* end = pieces.back().data() + pieces.back().size();
    return std::string(begin, end);
}

std::string collapse_spaces(std::string_view text) {
    std::string out;
    for (std::string_view word : words(text)) {
        if (!out.empty()) {
            out += ' ';
        }
        out += word;
    }
    return out;
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) {
        ++count;
    }
    return count;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        Decoded d = decode(bytes, at);
        if (d.valid) {
            out.append(bytes.substr(at, d.length));
        } else {
            append_utf8(out, 0xFFFD);
        }
        at += d.length;
    }
    return out;
}

std::string from_locale_charset(std::string_view message) {
    const std::string_view charset = nl_langinfo(CODESET);
    if (charset == "UTF-8" || charset == "ANSI_X3.4-1968") {
        // UTF-8 already, or ASCII, which the C library writes only as it is.
        return replace_invalid_utf8(message);
    }
    const iconv_t converter = iconv_open("UTF-8", std::string(charset).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return replace_invalid_utf8(message);
    }
    std::string out;
    std::string input(message);
    char* in = input.data();
    std::size_t in_left = input.size();
    char buffer[256];
    while (in_left > 0) {
        char* next = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t done = iconv(converter, &in, &in_left, &next, &out_left);
        out.append(buffer, static_cast<std::size_t>(next - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte that is no character of the set, or a character cut off at the end.
            append_utf8(out, 0xFFFD);
            ++in;
            --in_left;
        }
    }
    iconv_close(converter);
    return out;
}

}  // namespace tarvel::text
