// The hash-and-displace lookup behind the desktop web-file table. Shared by the table's build-time
// generator and the program, so that both place every key in the same slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qv::server {

struct SipHash128 {
    std::uint64_t h1 = 0;  // the first eight output bytes, little-endian
    std::uint64_t h2 = 0;  // the last eight
};

// SipHash-1-3 with 128-bit output over `data`, keyed with k0 then k1 (each little-endian). Nothing only
// when the crypto library cannot run it.
std::optional<SipHash128> siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// A key's hash cut into the three numbers the table uses: g picks the displacement pair, f1 and f2
// place the key with it.
struct HashParts {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

// The table's hash of a key: SipHash-1-3-128 keyed (0, hash_key).
std::optional<HashParts> hash_parts(std::uint64_t hash_key, std::string_view key);

// Slot of a key in a table of `entries` slots (at least one) with at least one displacement pair;
// unsigned 32-bit arithmetic wraps on purpose.
std::size_t displaced_slot(const HashParts& parts, std::span<const Displacement> displacements,
                           std::size_t entries);

}  // namespace qv::server
