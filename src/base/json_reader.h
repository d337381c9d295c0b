// Strict JSON parsing for the record readers: one JSON value with white space around it, valid
// UTF-8, and no key given twice in one object that could silently keep one of its values.
#pragma once

#include <cstdint>
#include <optional>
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

// A signed 64-bit integer written without fraction or exponent.
std::optional<std::int64_t> as_int64(const nlohmann::json& value);

}  // namespace tarvel::json
