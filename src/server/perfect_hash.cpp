/*
 * Finds a key's slot in two steps: hash_parts hashes the key through OpenSSL and cuts the result
 * into three 32-bit numbers, then displaced_slot combines them with one displacement pair into an
 * index. A failure in OpenSSL comes out as an empty optional, to be checked before asking for a
 * slot. Keys are never compared here, so a key the table does not hold gets a slot too.
 */
#include "server/perfect_hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace qv::server {
namespace {

struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetching the algorithm searches the providers; once is enough for the life of the process.
EVP_MAC* siphash_algorithm() {
    // A failed fetch is kept as well: the pointer then stays null and every later hash gives
    // nothing.
    static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    return mac.get();
}

void put_le64(unsigned char* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads from the last byte down, so the first ends up lowest: 01 02 followed by zeros gives
// 0x0201.
std::uint64_t get_le64(const unsigned char* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

}  // namespace

std::optional<SipHash128> siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    EVP_MAC* mac = siphash_algorithm();
    if (mac == nullptr) return std::nullopt;
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac));
    if (!ctx) return std::nullopt;

    std::array<unsigned char, 16> key{};
    put_le64(key.data(), k0);
    put_le64(key.data() + 8, k1);
    // The parameter list points at these three locals, so they must outlive the EVP_MAC_init call
    // that reads them.
    unsigned int size = 16;
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) return std::nullopt;
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        return std::nullopt;
    std::array<unsigned char, 16> out{};
    std::size_t written = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size())
        return std::nullopt;
    return SipHash128{get_le64(out.data()), get_le64(out.data() + 8)};
}

std::optional<HashParts> hash_parts(std::uint64_t hash_key, std::string_view key) {
    const auto hash = siphash13_128(0, hash_key, key);
    if (!hash) return std::nullopt;
    // An h1 of 0x1122334455667788 gives g = 0x11223344 and f1 = 0x55667788; the upper half of h2
    // is dropped.
    return HashParts{static_cast<std::uint32_t>(hash->h1 >> 32), static_cast<std::uint32_t>(hash->h1),
                     static_cast<std::uint32_t>(hash->h2)};
}

std::size_t displaced_slot(const HashParts& parts, std::span<const Displacement> displacements,
                           std::size_t entries) {
    // With g = 7 and four pairs, pair 3 is used. If it is {2, 10}, f1 = 3 and f2 = 5 give 10 + 3 *
    // 2 + 5 = 21, which is slot 5 of 8.
    const Displacement& d = displacements[parts.g % displacements.size()];
    const std::uint32_t mixed = d.d2 + parts.f1 * d.d1 + parts.f2;
    return mixed % entries;
}

}  // namespace qv::server
