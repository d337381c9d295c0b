// Strict JSON parsing for the record readers: one JSON value with white space around it, valid
// UTF-8, and no key given twice in one object that could silently keep one of its values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvel::json {

enum class RepeatedKeys {
    Refuse,  // a key given twice in one object makes the whole text unreadable
    // Such a key is kept with a binary value, which JSON text cannot hold and so no reader
    // accepts: a reader that knows the key finds it of the wrong type, and one that skips unknown
    // keys is not troubled by it.
    Mark,
};

std::optional<nlohmann::json> parse_strict(std::string_view text,
                                           RepeatedKeys repeated = RepeatedKeys::Refuse);

// What reading one JSON text meets, value by value, for a reader that fills its record as it goes
// instead of from a document. Each returns false to end the reading there.
class Events {
public:
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    // A negative integer.
    virtual bool number_integer(std::int64_t value) = 0;
    // An integer that is not negative.
    virtual bool number_unsigned(std::uint64_t value) = 0;
    // A number with a fraction or an exponent, or an integer beyond 64 bits; always finite.
    virtual bool number_float(double value) = 0;
    // The text is the reader's own buffer, valid until the next event; it may be moved from.
    virtual bool string(std::string& text) = 0;
    virtual bool start_object() = 0;
    virtual bool key(std::string& name) = 0;
    virtual bool end_object() = 0;
    virtual bool start_array() = 0;
    virtual bool end_array() = 0;

protected:
    ~Events() = default;
};

// Reads one JSON value with white space around it, valid UTF-8 (a byte order mark may open it),
// telling `events` what it meets. False when the text is not that, or when an event said to end.
bool read_events(std::string_view text, Events& events);

// A signed 64-bit integer written without fraction or exponent.
std::optional<std::int64_t> as_int64(const nlohmann::json& value);

}  // namespace tarvel::json
