// PNG icons as the desktop pages take them: read from disk with a size cap, checked to be PNG, and
// written as a data URL (Base64 is util/base64.hpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::desktop {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
// An application icon larger than this is not an icon: it is skipped rather than sent to every page.
inline constexpr std::size_t kMaxIconFileBytes = 2 * 1024 * 1024;

bool is_png(std::string_view bytes);

// The file's bytes when it is a regular file of at most `max_bytes`; none otherwise (missing, a folder,
// unreadable, too large).
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = kMaxIconFileBytes);

// The PNG file's bytes, or none when the file is not a PNG image within the cap.
std::optional<std::string> read_png_file(const std::filesystem::path& path);

std::string png_data_url(std::string_view png);

}  // namespace qv::desktop
