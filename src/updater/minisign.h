// Minisign public keys and signature files, read in the formats the minisign tool writes, and the
// check of a file against them (Ed25519 through libsodium).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace tarvel::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    // "ED", minisign's default, signs the BLAKE2b-512 hash of the file; the older "Ed" signs the
    // file itself.
    bool prehashed = true;
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    // Signs `signature` followed by `trusted_comment`, so the comment cannot be altered.
    std::array<unsigned char, 64> global_signature{};
};

// Accepts the key line of a public key file ("RWQ..."), the whole file, or the base64 text of the
// whole file. Fails as UpdateNotSetUp: the one key read is the update key.
Result<PublicKey, Error> read_public_key(std::string_view text);

// The text of a signature file (.minisig). This and the next fail as PackageRejected, as does the
// check.
Result<Signature, Error> read_signature(std::string_view text);

// The base64 text of a whole signature file, the form an update manifest carries.
Result<Signature, Error> read_signature_base64(std::string_view text);

// Refuses a signature made with another key than this one, naming both key ids.
Result<void, Error> check_key(const PublicKey& key, const Signature& signature);

// Checks the file open at fd, read from its start, against the signature and the key: the key ids
// must match, the file signature and the signature of the trusted comment must both verify.
Result<void, Error> verify_file(const PublicKey& key, const Signature& signature, int fd);

// The key id as minisign prints it.
std::string key_id_text(const KeyId& key_id);

}  // namespace tarvel::minisign
