// Strict JSON parsing for the record readers: one JSON value with white space around it, valid
// UTF-8, and no object with the same key twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvel::json {

std::optional<nlohmann::json> parse_strict(std::string_view text);

// A signed 64-bit integer written without fraction or exponent.
std::optional<std::int64_t> as_int64(const nlohmann::json& value);

}  // namespace tarvel::json
