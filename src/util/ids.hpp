// Random identifiers and the hashes the hub stores instead of secrets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ids {

// UUID version 4, 36 characters, lower-case hyphenated (8-4-4-4-12).
std::string new_id_text();
// 32 lower-case hex digits of a fresh UUID v4: the secret a paired phone logs in with.
std::string new_device_token();
// The first 12 hex digits of a fresh UUID v4, all from its random part.
std::string new_pairing_token();

// Lower-case hex of SHA-256; device tokens are stored and compared only in this form.
std::string sha256_hex(std::string_view data);
std::vector<unsigned char> sha384(std::string_view data);

std::string to_hex(const unsigned char* data, size_t size);

}  // namespace qv::ids
