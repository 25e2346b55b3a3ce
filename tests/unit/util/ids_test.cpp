/*
 * Checks the shape and uniqueness of generated identifiers, and the SHA-256 and SHA-384 digests
 * against known values for abc.
 */
#include "util/ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace qv::ids {
namespace {

TEST(Ids, FormsAreLowerCaseHexOfAVersion4Uuid) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The same UUID without dashes: 12 + 1 + 3 + 1 + 15 = 32 digits, with the version digit 4 in
    // 13th place and the variant digit in 17th.
    const std::regex token("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    const std::regex pairing("[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = new_id_text();
        const auto device = new_device_token();
        const auto pair = new_pairing_token();
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        EXPECT_TRUE(std::regex_match(device, token)) << device;
        EXPECT_TRUE(std::regex_match(pair, pairing)) << pair;
        seen.insert(id);
        seen.insert(device);
    }
    // 200 rounds with two values each. Pairing tokens are left out of the set; they have just 12
    // digits.
    EXPECT_EQ(seen.size(), 400u);  // no repeats
}

TEST(Ids, DigestsMatchPublishedVectors) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto d = sha384("abc");
    EXPECT_EQ(
        to_hex(d.data(), d.size()),
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

}  // namespace
}  // namespace qv::ids
