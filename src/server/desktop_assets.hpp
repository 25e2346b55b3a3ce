// The web front end's files for the desktop windows: Brotli-compressed, behind a perfect-hash table, so
// that the program serves its own pages without any file beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "server/perfect_hash.hpp"
#include "util/result.hpp"

namespace qv::server {

struct DesktopAsset {
    std::string_view key;      // "/" + the file's path, "/" separators
    std::string_view content;  // the file compressed with Brotli
    std::size_t size = 0;      // the file's own size, to decompress in one go
};

struct DesktopAssets {
    std::uint64_t hash_key = 0;
    std::span<const Displacement> displacements;
    std::span<const DesktopAsset> entries;  // in slot order

    // The entry stored under exactly this key, or null.
    const DesktopAsset* get(std::string_view key) const;
};

// Generated from the built front end at build time.
extern const DesktopAssets DESKTOP_ASSETS;

// The file's bytes as they were before compression.
Result<std::string> decompress_desktop_asset(const DesktopAsset& asset);

// What a desktop web view gets for a path: the key itself, else path + ".html", else
// path + "/index.html", else the index page, each decompressed. A path without its leading "/" is
// looked up with one, as every key has it; so the last resort "index.html" is the stored "/index.html".
Result<std::string> load_desktop_asset(const DesktopAssets& table, std::string_view path);

}  // namespace qv::server
