// Start at log-in: an XDG autostart entry that launches the program with "--minimized", so it comes
// up in the tray without showing its window.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"
#include "util/result.hpp"

namespace qv::shell {

inline constexpr std::string_view kMinimizedArg = "--minimized";

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, else ~/.config/autostart/...
Result<std::filesystem::path> autostart_file_path(std::string_view identifier,
                                                  const EnvLookup& env = process_env);

// The entry's text: runs `executable` with "--minimized", the path quoted for the Exec key.
std::string autostart_desktop_entry(std::string_view product_name, const std::filesystem::path& executable);

// The running program's own file, to put into the entry.
Result<std::filesystem::path> current_executable();

// Writes the entry (replacing an older one whole, never half-written); creates the folder if needed.
Outcome enable_autostart(const std::filesystem::path& file, std::string_view product_name,
                         const std::filesystem::path& executable);
// Removes the entry; an entry that is not there is already off.
Outcome disable_autostart(const std::filesystem::path& file);
bool is_autostart_enabled(const std::filesystem::path& file);

}  // namespace qv::shell
