// Checking minisign signatures: the format the update packages are signed in. A package is accepted only
// when the signature's key id is the configured key's, the signature over the package verifies, and the
// global signature over the signature and its trusted comment verifies too (so the comment cannot be
// swapped). Both algorithms are taken: "Ed" signs the bytes, "ED" signs their BLAKE2b-512 hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qv::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key line of a public-key file: Base64 of "Ed", the key id and the key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_line);

// The setting's form: Base64 of the whole public-key file (its comment line, then the key line).
Result<MinisignPublicKey> parse_public_key_setting(std::string_view setting);

// A .minisig file: untrusted comment, signature line, trusted comment, global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Success only when every check above passes; the failure says which (other key, or not valid).
Outcome verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::string_view message);

// Base64 (standard alphabet, padded), strictly; nothing on any other text.
Result<std::string> decode_base64(std::string_view text);

}  // namespace qv::updater
