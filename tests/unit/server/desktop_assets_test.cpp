/*
 * Checks the desktop's table of brotli-compressed files, from the hash up to the finished lookup.
 * The first tests pin the hash and the slot arithmetic to known values. The others take the
 * generated fixture table and compare it with its uncompressed twin, fixture::WEB_ASSETS: a key is
 * matched exactly, its entry is unpacked, and load_desktop_asset adds the fallbacks for paths
 * without an entry. Both fixture tables must come from the same files, or the round trip fails.
 */
#include "server/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/assets.hpp"
#include "server/perfect_hash.hpp"
#include "unit/server/fixture_tables.hpp"

namespace qv::server {
namespace {

constexpr std::uint64_t kPublishedKey = 0x25543c529f98ddd2ULL;
constexpr Displacement kPublishedDisplacements[] = {{14, 11}, {5, 0}, {1, 18}, {1, 8}};

// The 0 and kPublishedKey are the two halves of the hash key, in that order; hash_parts is given
// the second alone.
TEST(SipHash13, GivesTheKnownHalvesInTheirOrder) {
    const auto hash = siphash13_128(0, kPublishedKey, "/dashboard.html");
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(hash->h1, 0xd14198a77fd5dc3dULL);
    EXPECT_EQ(hash->h2, 0x7717e52d2dec0bceULL);
}

// Keys of a published 20-entry table with its hash key and displacements land on these distinct slots;
// swapping the hash halves or the key halves would not.
TEST(DisplacedSlot, PlacesKnownKeysOnTheirSlots) {
    struct Case {
        const char* key;
        std::size_t slot;
    };
    const Case cases[] = {
        {"/dashboard.html", 7},
        {"/tray-menu.html", 1},
        {"/index.html", 13},
        {"/assets/dashboard-BFcRyOad.js", 14},
        {"/assets/trayMenu-7Iiwhb2A.js", 6},
        {"/assets/mobile-BV2uy3Yh.js", 10},
        {"/assets/globals-DZ6RXzES.js", 18},
        {"/assets/SoundMixerPanel-DGXjCYSV.js", 3},
        {"/assets/access-DQkVxRNl.js", 4},
        {"/assets/globals-BTPQIDQp.css", 0},
        {"/assets/mobile-njtsPpQ9.css", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto parts = hash_parts(kPublishedKey, c.key);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(displaced_slot(*parts, kPublishedDisplacements, 20), c.slot);
    }
}

TEST(GeneratedDesktopAssets, RoundTripEveryPlainFileThroughTheLookup) {
    const DesktopAssets& table = fixture::DESKTOP_ASSETS;
    // Equal sizes, a hit for each plain file and distinct keys together make the match one to one.
    ASSERT_EQ(table.entries.size(), fixture::WEB_ASSETS.size());
    ASSERT_FALSE(table.entries.empty());
    std::set<std::string_view> keys;
    for (const auto& plain : fixture::WEB_ASSETS) {
        const std::string key = "/" + std::string(plain.path);
        SCOPED_TRACE(key);
        const DesktopAsset* entry = table.get(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->key, key);
        // The set holds views, so it takes the entry's key, which lives in the table; the local
        // string dies at the end of each round.
        keys.insert(entry->key);
        const auto bytes = decompress_desktop_asset(*entry);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, plain.data);
    }
    EXPECT_EQ(keys.size(), table.entries.size());  // every entry reached, none twice
}

// Hashing an unknown key still yields some slot, so a miss depends on comparing the stored key
// with the one asked for.
TEST(GeneratedDesktopAssets, MissesKeysThatAreNotStoredExactly) {
    const char* misses[] = {
        "/Dashboard.html",  // letter case counts
        "dashboard.html",   // keys keep their leading slash
        "/dashboard",
        "/dashboard.html/",
        "/assets\\globals-Q1.css",  // no separator rewriting here
        "/nothing.js",
        "",
    };
    for (const char* key : misses) {
        SCOPED_TRACE(key);
        EXPECT_EQ(fixture::DESKTOP_ASSETS.get(key), nullptr);
    }
    EXPECT_EQ(DesktopAssets{}.get("/index.html"), nullptr);
}

TEST(LoadDesktopAsset, FallsBackToHtmlThenFolderIndexThenTheIndexPage) {
    // The path must name a fixture file, as the lookup result is dereferenced at once.
    const auto file = [](const char* path) {
        return std::string(find_asset(fixture::WEB_ASSETS, path)->data);
    };
    struct Case {
        const char* path;
        std::string bytes;
    };
    // "/dashboard" has no entry and is found as "/dashboard.html". An empty file counts as found:
    // "/assets/empty.txt" gives no bytes rather than the index page.
    const Case cases[] = {
        {"/dashboard.html", file("dashboard.html")},
        {"/dashboard", file("dashboard.html")},
        {"dashboard.html", file("dashboard.html")},
        {"/assets/fonts/inter-latin.woff2", file("assets/fonts/inter-latin.woff2")},
        {"/assets/empty.txt", ""},
        {"/", file("index.html")},
        {"/nowhere", file("index.html")},
        {"/Dashboard.html", file("index.html")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto bytes = load_desktop_asset(fixture::DESKTOP_ASSETS, c.path);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, c.bytes);
    }
}

// The error quotes the path as requested, not the last fallback name tried.
TEST(LoadDesktopAsset, FailsWithThePathWhenEvenTheIndexPageIsMissing) {
    const auto bytes = load_desktop_asset(DesktopAssets{}, "/tray-menu");
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "asset not found: /tray-menu");
}

TEST(DecompressDesktopAsset, RefusesContentThatIsNotItsFile) {
    const DesktopAsset& real = *fixture::DESKTOP_ASSETS.get("/index.html");
    // The recorded size must match exactly: for a file of 100 bytes, 99 and 101 are both refused.
    // The rows keep the real key because the error names it.
    const DesktopAsset broken[] = {
        {"/index.html", real.content, real.size - 1},  // more than the recorded size
        {"/index.html", real.content, real.size + 1},  // less
        {"/index.html", real.content.substr(0, real.content.size() / 2), real.size},
        {"/index.html", "not brotli at all", real.size},
    };
    for (const auto& entry : broken) {
        const auto bytes = decompress_desktop_asset(entry);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error(), "no se pudo descomprimir el recurso: /index.html");
    }
}

}  // namespace
}  // namespace qv::server
