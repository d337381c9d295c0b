// The one reader of JSON text: it checks the text as nlohmann's parser does (the two accept and
// refuse the same texts and hand over the same values), without that parser's cost of keeping a
// copy of every character it reads for its error messages, which a reader that only wants the
// values pays at every byte.
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/text.h"

namespace tarvel::json {
namespace {

class Scanner {
public:
    Scanner(std::string_view text, Events& events)
        : at_(text.data()), end_(text.data() + text.size()), events_(events) {}

    bool read() {
        // A byte order mark may open the text.
        if (end_ - at_ >= 1 && static_cast<unsigned char>(*at_) == 0xEF) {
            if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB ||
                static_cast<unsigned char>(at_[2]) != 0xBF) {
                return false;
            }
            at_ += 3;
        }
        if (!value()) {
            return false;
        }
        skip_white_space();
        // As for nlohmann's parser, a NUL byte ends the text.
        return at_ == end_ || *at_ == '\0';
    }

private:
    enum class Open : char { Object, Array };

    void skip_white_space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) {
            ++at_;
        }
    }

    // The next character after white space, which is then passed; '\0' at the end of the text.
    char next() {
        skip_white_space();
        return at_ == end_ ? '\0' : *at_++;
    }

    // One value and everything inside it, without recursion: `open` holds the containers around
    // the value being read.
    bool value() {
        std::vector<Open> open;
        for (;;) {
            // A value is expected here.
            const char c = next();
            switch (c) {
                case '{':
                    if (!events_.start_object()) {
                        return false;
                    }
                    if (peek_after_white_space() == '}') {
                        ++at_;
                        if (!events_.end_object()) {
                            return false;
                        }
                        break;
                    }
                    open.push_back(Open::Object);
                    if (!key()) {
                        return false;
                    }
                    continue;
                case '[':
                    if (!events_.start_array()) {
                        return false;
                    }
                    if (peek_after_white_space() == ']') {
                        ++at_;
                        if (!events_.end_array()) {
                            return false;
                        }
                        break;
                    }
                    open.push_back(Open::Array);
                    continue;
                case '"':
                    if (!string() || !events_.string(text_)) {
                        return false;
                    }
                    break;
                case 't':
                    if (!literal("rue") || !events_.boolean(true)) {
                        return false;
                    }
                    break;
                case 'f':
                    if (!literal("alse") || !events_.boolean(false)) {
                        return false;
                    }
                    break;
                case 'n':
                    if (!literal("ull") || !events_.null()) {
                        return false;
                    }
                    break;
                default:
                    if (c != '-' && (c < '0' || c > '9')) {
                        return false;
                    }
                    --at_;
                    if (!number()) {
                        return false;
                    }
            }
            // The value is complete: close what it completes, and go on to the next one.
            for (;;) {
                if (open.empty()) {
                    return true;
                }
                const char after = next();
                if (after == ',') {
                    if (open.back() == Open::Object && !key()) {
                        return false;
                    }
                    break;
                }
                if (open.back() == Open::Object ? after != '}' : after != ']') {
                    return false;
                }
                const bool ended =
                    open.back() == Open::Object ? events_.end_object() : events_.end_array();
                open.pop_back();
                if (!ended) {
                    return false;
                }
            }
        }
    }

    char peek_after_white_space() {
        skip_white_space();
        return at_ == end_ ? '\0' : *at_;
    }

    // A key and its colon.
    bool key() { return next() == '"' && string() && events_.key(text_) && next() == ':'; }

    bool literal(std::string_view rest) {
        if (static_cast<std::size_t>(end_ - at_) < rest.size() ||
            std::string_view(at_, rest.size()) != rest) {
            return false;
        }
        at_ += rest.size();
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // The four hexadecimal digits of a \u escape; -1 when they are not.
    int code_unit() {
        if (end_ - at_ < 4) {
            return -1;
        }
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(*at_++);
            if (digit < 0) {
                return -1;
            }
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // An escape after its backslash.
    bool escape() {
        if (at_ == end_) {
            return false;
        }
        const char c = *at_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                text_ += c;
                return true;
            case 'b':
                text_ += '\b';
                return true;
            case 'f':
                text_ += '\f';
                return true;
            case 'n':
                text_ += '\n';
                return true;
            case 'r':
                text_ += '\r';
                return true;
            case 't':
                text_ += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        const int unit = code_unit();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            return false;
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
            text::append_utf8(text_, static_cast<char32_t>(unit));
            return true;
        }
        // A high surrogate, which only a low one may follow.
        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') {
            return false;
        }
        at_ += 2;
        const int low = code_unit();
        if (low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        text::append_utf8(text_, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<std::uint32_t>(low) - 0xDC00));
        return true;
    }

    // A string after its opening quote, into text_.
    bool string() {
        text_.clear();
        for (;;) {
            // Plain characters are copied in runs.
            const char* run = at_;
            while (at_ != end_) {
                const auto byte = static_cast<unsigned char>(*at_);
                if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) {
                    break;
                }
                ++at_;
            }
            text_.append(run, static_cast<std::size_t>(at_ - run));
            if (at_ == end_) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(*at_++);
            if (byte == '"') {
                return true;
            }
            if (byte == '\\') {
                if (!escape()) {
                    return false;
                }
            } else if (byte < 0x20) {
                return false;
            } else {
                const char* lead = at_ - 1;
                const std::size_t length =
                    text::sequence_length({lead, static_cast<std::size_t>(end_ - lead)}, 0);
                if (length == 0) {
                    return false;
                }
                text_.append(lead, length);
                at_ = lead + length;
            }
        }
    }

    bool digits() {
        const char* first = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            ++at_;
        }
        return at_ != first;
    }

    // A number: an integer of 64 bits where it is one, else a double, which must be finite.
    bool number() {
        const char* first = at_;
        const bool negative = *at_ == '-';
        if (negative) {
            ++at_;
        }
        if (at_ == end_ || *at_ < '0' || *at_ > '9') {
            return false;
        }
        if (*at_ == '0') {
            ++at_;
        } else {
            digits();
        }
        bool integer = true;
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            integer = false;
            if (!digits()) {
                return false;
            }
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            integer = false;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        if (integer) {
            // One that does not fit is read as a double below.
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(first, at_, value).ec == std::errc()) {
                    return events_.number_integer(value);
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, at_, value).ec == std::errc()) {
                    return events_.number_unsigned(value);
                }
            }
        }
        const std::string literal(first, at_);
        // Read in the C locale, whatever the process's: the decimal point is a point.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        const double value = strtod_l(literal.c_str(), nullptr, c_locale);
        return std::isfinite(value) && events_.number_float(value);
    }

    const char* at_;
    const char* const end_;
    Events& events_;
    // The string just read, handed to the events; reused for every string.
    std::string text_;
};

}  // namespace

bool read_events(std::string_view text, Events& events) {
    return Scanner(text, events).read();
}

}  // namespace tarvel::json
