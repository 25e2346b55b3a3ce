/*
 * Finds a Brotli-compressed file through a perfect-hash table and unpacks it into a new string on
 * each call. load_desktop_asset tries a path's possible keys in order, and get settles each with
 * one slot and one comparison. The table is only read; its hash key, displacements and entries
 * have to belong together.
 */
#include "server/desktop_assets.hpp"

#include <brotli/decode.h>

#include "util/texts.hpp"

namespace qv::server {
namespace {

std::string with_leading_slash(std::string_view path) {
    std::string key;
    if (!path.starts_with('/')) key.push_back('/');
    key.append(path);
    return key;
}

}  // namespace

const DesktopAsset* DesktopAssets::get(std::string_view key) const {
    if (entries.empty() || displacements.empty()) return nullptr;
    const auto parts = hash_parts(hash_key, key);
    if (!parts) return nullptr;
    const DesktopAsset& entry = entries[displaced_slot(*parts, displacements, entries.size())];
    // A key that is not in the table still hashes to some entry's slot, so only this comparison
    // tells a hit from a miss.
    return entry.key == key ? &entry : nullptr;
}

Result<std::string> decompress_desktop_asset(const DesktopAsset& asset) {
    std::string plain(asset.size, '\0');
    std::size_t decoded = plain.size();
    const auto status = BrotliDecoderDecompress(asset.content.size(),
                                                reinterpret_cast<const std::uint8_t*>(asset.content.data()),
                                                &decoded, reinterpret_cast<std::uint8_t*>(plain.data()));
    // `decoded` went in as the room available and came back as the bytes written, so a shorter
    // result also fails.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return fail(texts::desktop_asset_undecodable(asset.key));
    return plain;
}

Result<std::string> load_desktop_asset(const DesktopAssets& table, std::string_view path) {
    const std::string key = with_leading_slash(path);
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates)
        if (const auto* asset = table.get(candidate)) return decompress_desktop_asset(*asset);
    return fail(texts::desktop_asset_not_found(path));
}

}  // namespace qv::server
