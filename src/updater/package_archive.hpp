// The update package: a tar archive (gzip, xz or zstd compressed) holding the program's folder, with the
// executable at its top. It is checked whole before anything is written, so a refused package leaves no
// trace: every path stays inside the folder (no absolute path, no "..", nothing under a link), links
// point inside the folder, and only folders, files and links are taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qv::updater {

inline constexpr std::string_view kProgramFile = "velmoran";
// Far above a real package; a larger one (or a compression bomb) is refused before it is unpacked.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;
inline constexpr std::size_t kMaxEntries = 100'000;

// The entry path in its plain form ("a/b"; "./" and empty parts dropped), or nothing when it is
// absolute, empty or has a ".." part.
std::optional<std::string> plain_entry_path(std::string_view path);

// Whether a link at `link_path` (plain form) pointing to `target` stays inside the folder.
bool link_stays_inside(std::string_view link_path, std::string_view target);

// Reads the whole archive without writing anything.
Outcome check_package(std::string_view archive);

// Unpacks a checked archive into `dir`, an empty folder; files are flushed to disk before it returns.
Outcome unpack_package(std::string_view archive, const std::filesystem::path& dir);

}  // namespace qv::updater
