/*
 * Turns sixteen random bytes into UUID text, from which the shorter account ids are cut.
 */
#include "engine/ids.h"

#include <array>
#include <cstdint>
#include <random>

namespace tarvel {

std::string new_uuid_v4() {
    // random_device reads the kernel's random source; ids must not repeat across processes.
    static thread_local std::random_device source;
    std::array<std::uint8_t, 16> bytes;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) {
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // Version 4 goes in the high half of byte 6, the variant in the top two bits of byte 8: 0xFF
    // becomes 0x4F and 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

std::string new_account_id() {
    // Stops just before the first hyphen, leaving the eight lower-case hex digits
    // is_valid_account_id accepts.
    return new_uuid_v4().substr(0, 8);
}

}  // namespace tarvel
