#include "base/text.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvel::text {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;  // bytes taken; 1 for an invalid byte
    bool valid;
};

Decoded decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || lead == 0xC0 || lead == 0xC1 || at + length > text.size()) {
        return {0xFFFD, 1, false};
    }
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return {0xFFFD, 1, false};
        }
        code_point = (code_point << 6) | (next & 0x3F);
    }
    bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (overlong || surrogate || code_point > 0x10FFFF) {
        return {0xFFFD, 1, false};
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

}  // namespace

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

}  // namespace tarvel::text
