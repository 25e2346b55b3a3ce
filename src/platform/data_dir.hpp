// Where the hub keeps its files: $XDG_DATA_HOME/com.quorvane.app (default ~/.local/share/...).
#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace qv::platform {

inline constexpr const char* kAppIdentifier = "com.quorvane.app";

// The per-user data directory; fails only when no home directory can be found.
Result<std::filesystem::path> resolve_data_dir();

// Creates the directory and its missing parents, private to the user; failures are left for the first
// file operation inside it to report.
void create_data_dir(const std::filesystem::path& dir);

}  // namespace qv::platform
