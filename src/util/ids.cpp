/*
 * Identifiers and tokens come from one source: 16 random bytes stamped as a version 4 UUID, then
 * written as hex and hyphenated or cut to length. The hashes share one EVP helper instead and use
 * no randomness. A failing generator ends the process, so callers have no error to handle.
 */
#include "util/ids.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "util/log.hpp"

namespace qv::ids {
namespace {

std::array<unsigned char, 16> uuid_v4_bytes() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without a working CSPRNG no identifier or token can be trusted; stopping is the only safe answer.
        log::err_line("generador aleatorio del sistema no disponible");
        std::abort();
    }
    // Only the high nibble is fixed: 0xab becomes 0x4b, so hex digit 12 is always 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    // The top two bits become 10 and six stay random: 0xff turns into 0xbf. With the version
    // nibble fixed too, 122 random bits remain.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return bytes;
}

std::vector<unsigned char> digest(const EVP_MD* md, std::string_view data) {
    std::vector<unsigned char> out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
    out.resize(size);
    return out;
}

}  // namespace

std::string to_hex(const unsigned char* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0f]);
    }
    return out;
}

std::string new_id_text() {
    const auto bytes = uuid_v4_bytes();
    const std::string hex = to_hex(bytes.data(), bytes.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}

std::string new_device_token() {
    const auto bytes = uuid_v4_bytes();
    return to_hex(bytes.data(), bytes.size());
}

std::string new_pairing_token() {
    // Twelve digits cover bytes 0 to 5 and stop just before the version nibble, which gives 48
    // random bits.
    return new_device_token().substr(0, 12);
}

std::string sha256_hex(std::string_view data) {
    const auto bytes = digest(EVP_sha256(), data);
    return to_hex(bytes.data(), bytes.size());
}

std::vector<unsigned char> sha384(std::string_view data) {
    return digest(EVP_sha384(), data);
}

}  // namespace qv::ids
