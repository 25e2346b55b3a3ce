/*
 * Turns a request target into a complete HTTP answer from a table of files held in memory.
 * serve_asset cuts the target down to its path, strips leading slashes, finds the file by binary
 * search and pairs its bytes with a media type chosen by extension. A miss is answered with the
 * index page under status 200, so 404 is left for a table without that page. No state is kept
 * between calls; the search relies on the caller's table being sorted by path.
 */
#include "server/assets.hpp"

#include <algorithm>
#include <string>

#include "util/ascii_case.hpp"
#include "util/texts.hpp"

namespace qv::server {
namespace {

struct MediaType {
    std::string_view extension;  // lower case
    std::string_view type;
};

// Common web types; the first rows are the ones the front end's files meet.
constexpr MediaType kMediaTypes[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "application/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"woff2", "font/woff2"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"webmanifest", "application/manifest+json"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
};

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kIndexPage = "index.html";
// The phone page as the answer for a missing file is always plain "text/html".
constexpr std::string_view kFallbackType = "text/html";
constexpr std::string_view kNotFoundType = "text/plain; charset=utf-8";

HttpAnswer file_answer(const EmbeddedAsset& asset, std::string_view content_type) {
    return HttpAnswer{200, std::string(content_type), std::string(asset.data)};
}

}  // namespace

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
    // A copy, because the separators are rewritten in it; `wanted` views this copy and is valid
    // only within the call.
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    const std::string_view wanted(key);
    // string_view comparison is bytewise unsigned, the order the table is sorted in.
    const auto it =
        std::lower_bound(table.begin(), table.end(), wanted,
                         [](const EmbeddedAsset& asset, std::string_view p) { return asset.path < p; });
    // lower_bound gives the first path not less than the wanted one, so a miss can land on a
    // neighbour: "b.js" between "a.js" and "c.js" stops at "c.js".
    if (it == table.end() || it->path != wanted) return nullptr;
    return &*it;
}

std::string_view content_type_for(std::string_view path) {
    // The folders go first, so that a dot in one is not taken for an extension: "v1.2/readme"
    // leaves "readme", which has none.
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) return kOctetStream;
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& row : kMediaTypes)
        if (equals_ignoring_ascii_case(extension, row.extension)) return row.type;
    return kOctetStream;
}

std::string_view request_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    // A proxy-style target ("http://host:port/path") carries the path after its authority.
    if (!target.starts_with('/')) {
        const auto scheme_end = target.find("://");
        if (scheme_end != std::string_view::npos) {
            const auto path_start = target.find('/', scheme_end + 3);
            target = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
        }
    }
    return target.empty() ? std::string_view("/") : target;
}

HttpAnswer serve_asset(AssetTable table, std::string_view target) {
    std::string_view path = request_path(target);
    // For a path of slashes only the search gives npos; min caps that at the length, since
    // removing more than the view holds is undefined.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    if (path.empty()) path = kIndexPage;
    if (const auto* asset = find_asset(table, path)) return file_answer(*asset, content_type_for(path));
    if (const auto* index = find_asset(table, kIndexPage)) return file_answer(*index, kFallbackType);
    return HttpAnswer{404, std::string(kNotFoundType), texts::asset_not_found_body()};
}

}  // namespace qv::server
