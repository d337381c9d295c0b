#include "updater/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "updater/failures.h"

namespace tarvel::minisign {
namespace {

using updater::rejected;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kWhiteSpace = " \t\r\n";

// Key line: algorithm, key id, key. Signature line: algorithm, key id, signature.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

constexpr const char* kNoSodium = "libsodium does not start";

Unexpected<Error> rejected_key(std::string detail) {
    return Unexpected{
        Error{ErrorKind::UpdateNotSetUp, "update key unreadable: " + std::move(detail)}};
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Strict base64 with padding, as minisign writes it; nullopt on anything else.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The lines of a file, without their "\n" or "\r\n"; text after the last line break counts as a
// line of its own.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Lines beyond the ones a format defines may only be empty.
bool only_blank_after(const std::vector<std::string_view>& lines, std::size_t count) {
    for (std::size_t i = count; i < lines.size(); ++i) {
        if (!trim(lines[i]).empty()) {
            return false;
        }
    }
    return true;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
    std::memcpy(to.data(), from.data(), N);
}

Result<PublicKey, Error> read_key_line(std::string_view line) {
    const auto bytes = decode_base64(trim(line));
    if (!bytes || bytes->size() != kKeyLineBytes) {
        return rejected_key("key line not in minisign format");
    }
    if (bytes->compare(0, 2, "Ed") != 0) {
        return rejected_key("key algorithm not supported");
    }
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<PublicKey, Error> read_key_file(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix) ||
        !only_blank_after(lines, 2)) {
        return rejected_key("key file not in minisign format");
    }
    return read_key_line(lines[1]);
}

bool read_fully(int fd, std::size_t offset, unsigned char* to, std::size_t size, std::size_t* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = pread(fd, to + *got, size - *got, static_cast<off_t>(offset + *got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

// What the file signature covers: the file itself, or its BLAKE2b-512 hash.
Result<std::vector<unsigned char>, Error> signed_message(int fd, bool prehashed) {
    std::vector<unsigned char> chunk(1 << 16);
    std::vector<unsigned char> content;
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    for (std::size_t offset = 0;;) {
        std::size_t got = 0;
        if (!read_fully(fd, offset, chunk.data(), chunk.size(), &got)) {
            return rejected(std::string("package unreadable: ") + std::strerror(errno));
        }
        if (prehashed) {
            crypto_generichash_update(&hash, chunk.data(), got);
        } else {
            content.insert(content.end(), chunk.begin(),
                           chunk.begin() + static_cast<std::ptrdiff_t>(got));
        }
        offset += got;
        if (got < chunk.size()) {
            break;
        }
    }
    if (!prehashed) {
        return content;
    }
    std::vector<unsigned char> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&hash, digest.data(), digest.size());
    return digest;
}

}  // namespace

Result<PublicKey, Error> read_public_key(std::string_view text) {
    if (!sodium_ready()) {
        return rejected_key(kNoSodium);
    }
    text = trim(text);
    if (text.starts_with(kUntrustedPrefix)) {
        return read_key_file(text);
    }
    const auto bytes = decode_base64(text);
    if (!bytes) {
        return rejected_key("update key not in minisign format");
    }
    if (bytes->size() == kKeyLineBytes) {
        return read_key_line(text);
    }
    return read_key_file(*bytes);
}

Result<Signature, Error> read_signature(std::string_view text) {
    if (!sodium_ready()) {
        return rejected(kNoSodium);
    }
    const auto lines = split_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix) || !only_blank_after(lines, 4)) {
        return rejected("signature file not in minisign format");
    }
    const auto signature_line = decode_base64(trim(lines[1]));
    const auto global_line = decode_base64(trim(lines[3]));
    if (!signature_line || signature_line->size() != kSignatureLineBytes || !global_line ||
        global_line->size() != crypto_sign_BYTES) {
        return rejected("signature file not in minisign format");
    }
    Signature signature;
    const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
    if (algorithm == "ED") {
        signature.prehashed = true;
    } else if (algorithm == "Ed") {
        signature.prehashed = false;
    } else {
        return rejected("signature algorithm not supported");
    }
    copy_bytes(signature.key_id, std::string_view(*signature_line).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*signature_line).substr(10, 64));
    signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    copy_bytes(signature.global_signature, *global_line);
    return signature;
}

Result<Signature, Error> read_signature_base64(std::string_view text) {
    const auto file = decode_base64(trim(text));
    if (!file) {
        return rejected("signature not in base64");
    }
    return read_signature(*file);
}

Result<void, Error> check_key(const PublicKey& key, const Signature& signature) {
    if (signature.key_id != key.key_id) {
        return rejected("signed with another key (" + key_id_text(signature.key_id) +
                        ", expected " + key_id_text(key.key_id) + ")");
    }
    return {};
}

Result<void, Error> verify_file(const PublicKey& key, const Signature& signature, int fd) {
    if (!sodium_ready()) {
        return rejected(kNoSodium);
    }
    TARVEL_TRY(check_key(key, signature));
    const auto message = TARVEL_TRY(signed_message(fd, signature.prehashed));
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return rejected("signature does not match the package's content");
    }
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return rejected("trusted comment does not match the signature");
    }
    return {};
}

std::string key_id_text(const KeyId& key_id) {
    // minisign stores the id little-endian and prints it as one hexadecimal number, without
    // leading zeros.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0x0f];
    }
    const auto first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

}  // namespace tarvel::minisign
