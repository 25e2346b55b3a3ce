/*
 * Checks the way from a request target to an HTTP answer: the path is cut out of the target,
 * looked up in a table of embedded files, typed by its extension, and answered with the file, the
 * phone page or a 404. The case lists run against two small tables written by hand. The last test
 * instead holds the generated fixture table against the files in WEB_FIXTURE_DIR, so a changed
 * fixture needs a regenerated table. The tests share only constant data and can run in any order.
 */
#include "server/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "unit/server/fixture_tables.hpp"
#include "util/ids.hpp"

namespace qv::server {
namespace {

// Rows stand in byte order of their paths, as the generated table's must, so a new row belongs at
// its sorted place: 'Z' (0x5A) comes before 'a' (0x61). The font's view is given its length of 3
// because a plain literal would end at the NUL and hold just "w".
const EmbeddedAsset kAssets[] = {
    {"assets/Zeta.js", {}, {}, {}, "zeta"},
    {"assets/app.js", {}, {}, {}, "app"},
    {"assets/app.js.map", {}, {}, {}, "map"},  // a longer path after its prefix
    {"assets/font.woff2", {}, {}, {}, std::string_view("w\0f", 3)},
    {"index.html", {}, {}, {}, "<html>phone</html>"},
    {"sw", {}, {}, {}, "no extension"},
};

// Lacks index.html, so a miss has no phone page to fall back on and must end in a 404.
const EmbeddedAsset kWithoutIndex[] = {
    {"assets/app.js", {}, {}, {}, "app"},
};

TEST(FindAsset, MatchesExactBytesOnlyWithBackslashesAsSlashes) {
    struct Case {
        const char* path;
        const char* found;  // null: a miss
    };
    const Case cases[] = {
        {"index.html", "index.html"},
        {"assets/app.js", "assets/app.js"},
        {"assets\\app.js", "assets/app.js"},
        {"assets/app.js.map", "assets/app.js.map"},
        {"assets/Zeta.js", "assets/Zeta.js"},
        {"assets/zeta.js", nullptr},  // letter case counts
        {"Index.html", nullptr},
        {"/index.html", nullptr},      // leading slashes are the server's business
        {"assets/app%2Ejs", nullptr},  // no percent-decoding
        {"assets/./app.js", nullptr},  // no dot handling
        {"assets/../index.html", nullptr},
        {"assets/app", nullptr},  // a prefix of a path
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const EmbeddedAsset* asset = find_asset(kAssets, c.path);
        if (c.found == nullptr) {
            EXPECT_EQ(asset, nullptr);
        } else {
            // Stops the test on a miss, since the next line reads through the pointer.
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(asset->path, c.found);
        }
    }
    EXPECT_EQ(find_asset(AssetTable{}, "index.html"), nullptr);
}

TEST(ContentTypeFor, UsesTheFinalComponentsExtensionWithoutRegardToCase) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"index.html", "text/html"},
        {"page.htm", "text/html"},
        {"assets/app-1.js", "text/javascript"},
        {"assets/mod.mjs", "application/javascript"},
        {"assets/globals.css", "text/css"},
        {"vite.svg", "image/svg+xml"},
        {"assets/inter-latin.woff2", "font/woff2"},
        {"data.json", "application/json"},
        {"icons/icon-192.png", "image/png"},
        {"favicon.ico", "image/x-icon"},
        {"manifest.webmanifest", "application/manifest+json"},
        {"INDEX.HTML", "text/html"},
        {"assets/App.Js", "text/javascript"},
        {"archive.tar.gz.css", "text/css"},                // only the last extension counts
        {"assets.js/readme", "application/octet-stream"},  // a dot in a folder is no extension
        {"assets\\app.js", "text/javascript"},
        {".htaccess", "application/octet-stream"},  // a leading dot starts a hidden name
        {"sw", "application/octet-stream"},
        {"file.", "application/octet-stream"},
        {"file.unknownext", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_for(c.path), c.type);
    }
}

// An absolute target loses its scheme and host too, and a target that leaves no path becomes "/",
// as "?x=1" does. Percent escapes stay, which fits the lookup, where "assets/app%2Ejs" is a miss.
TEST(RequestPath, KeepsThePathAsReceivedWithoutTheQuery) {
    struct Case {
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"/", "/"},
        {"/assets/app.js?v=2", "/assets/app.js"},
        {"/a%20b", "/a%20b"},
        {"?x=1", "/"},
        {"", "/"},
        {"http://192.0.2.1:1430/health?x", "/health"},
        {"http://192.0.2.1:1430", "/"},
        {"*", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(request_path(c.target), c.path);
    }
}

// For "///assets/app.js?v=1" the query and all leading slashes have to go before "assets/app.js"
// can match. "/" leaves nothing that names a row, so it gets the phone page like other misses.
TEST(ServeAsset, AnswersTheFileElseThePhonePageElseNotFound) {
    struct Case {
        const char* target;
        AssetTable table;
        HttpAnswer answer;
    };
    const HttpAnswer phone_page{200, "text/html", "<html>phone</html>"};
    const Case cases[] = {
        {"/", kAssets, phone_page},
        {"/index.html", kAssets, phone_page},
        {"//index.html", kAssets, phone_page},
        {"/assets/app.js", kAssets, {200, "text/javascript", "app"}},
        {"///assets/app.js?v=1", kAssets, {200, "text/javascript", "app"}},
        {"/assets\\app.js", kAssets, {200, "text/javascript", "app"}},
        {"/assets/font.woff2", kAssets, {200, "font/woff2", std::string("w\0f", 3)}},
        {"/sw", kAssets, {200, "application/octet-stream", "no extension"}},
        // Missing files open the phone page, always as plain text/html.
        {"/sw.js", kAssets, phone_page},
        {"/manifest.webmanifest", kAssets, phone_page},
        {"/Index.html", kAssets, phone_page},
        {"/assets/app%2Ejs", kAssets, phone_page},
        {"/health/", kAssets, phone_page},
        {"/", kWithoutIndex, {404, "text/plain; charset=utf-8", "no encontrado"}},
        {"/missing.js", kWithoutIndex, {404, "text/plain; charset=utf-8", "no encontrado"}},
        {"/assets/app.js", kWithoutIndex, {200, "text/javascript", "app"}},
        {"/", AssetTable{}, {404, "text/plain; charset=utf-8", "no encontrado"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(serve_asset(c.table, c.target), c.answer);
    }
}

// Gives paths relative to the fixture folder with forward slashes, the form the table stores.
// Directory iteration has no fixed order, so the caller sorts.
std::vector<std::string> fixture_files() {
    const std::filesystem::path root = std::filesystem::path(WEB_FIXTURE_DIR);
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            paths.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    return paths;
}

// Binary mode keeps line endings as they are on disk. A file that can't be opened gives an empty
// string, the same as an empty file.
std::string fixture_bytes(const std::string& path) {
    std::ifstream in(std::filesystem::path(WEB_FIXTURE_DIR) / path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(GeneratedWebAssets, HoldEveryFileSortedByBytesWithItsDigestAndTimes) {
    std::vector<std::string> expected = fixture_files();
    std::sort(expected.begin(), expected.end());
    // Upper case sorts before lower case.
    ASSERT_EQ(expected.front(), "assets/SoundMixerPanel-Zz9.js");

    // Collected in table order and compared unsorted, so the final check catches a missing, extra,
    // repeated or misplaced row.
    std::vector<std::string> paths;
    for (const auto& asset : fixture::WEB_ASSETS) {
        SCOPED_TRACE(std::string(asset.path));
        paths.emplace_back(asset.path);
        const std::string bytes = fixture_bytes(paths.back());
        EXPECT_EQ(asset.data, bytes);
        EXPECT_EQ(ids::to_hex(asset.hash.data(), asset.hash.size()), ids::sha256_hex(bytes));
        EXPECT_TRUE(asset.last_modified.has_value());
        // Compares addresses: the lookup must return this very row. The loop variable has to stay
        // a reference, as a copy would have another address.
        EXPECT_EQ(find_asset(fixture::WEB_ASSETS, asset.path), &asset);
    }
    EXPECT_EQ(paths, expected);
}

}  // namespace
}  // namespace qv::server
