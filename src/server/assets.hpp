// The web front end's files for phone browsers: the compiled-in table, the lookup by path, and the
// server's fallback answer for every request outside its routes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "server/http_answer.hpp"

namespace qv::server {

// One web file as compiled in. Only the path and the data are served; the rest rides along.
struct EmbeddedAsset {
    std::string_view path;                       // relative, "/" separators, no leading "/"
    std::optional<std::uint64_t> last_modified;  // seconds since 1970
    std::optional<std::uint64_t> created;
    std::array<std::uint8_t, 32> hash{};  // SHA-256 of the data
    std::string_view data;                // the bytes, in read-only memory
};

using AssetTable = std::span<const EmbeddedAsset>;

// Every web file, sorted by path in byte order; generated from the built front end at build time.
extern const AssetTable WEB_ASSETS;

// Backslashes count as "/"; otherwise the path must match byte for byte (no decoding, no case folding,
// no "." or ".." handling), so only files that were compiled in can ever be reached.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);
inline const EmbeddedAsset* find_asset(std::string_view path) {
    return find_asset(WEB_ASSETS, path);
}

// Media type by the final path component's extension, case-insensitively; "application/octet-stream"
// when there is none or it is not a known one.
std::string_view content_type_for(std::string_view path);

// The path of a request target as received: no query, still percent-encoded, "/" when there is none.
std::string_view request_path(std::string_view target);

// The answer for a request target: the file, else the phone page (so that links to files the build does
// not have still open the app), else 404.
HttpAnswer serve_asset(AssetTable table, std::string_view target);
inline HttpAnswer serve_asset(std::string_view target) {
    return serve_asset(WEB_ASSETS, target);
}

}  // namespace qv::server
