// The icon of an installed application, found the way the desktop finds it: the desktop entry that runs
// the executable names an icon, and the icon theme (hicolor, the theme every application installs
// into) or the pixmaps folder holds it as a PNG file. Nothing is run; only files are read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop_entry.hpp"

namespace qv::desktop {

struct IconSearch {
    std::vector<std::filesystem::path> data_dirs;  // the user's data folder first, then the system's
    std::filesystem::path home_icons;              // ~/.icons; empty when there is no home folder
    std::string path;  // the program search path, for Exec programs without a folder
};

// From XDG_DATA_HOME, XDG_DATA_DIRS, HOME and PATH, with the usual defaults.
IconSearch icon_search_from_environment();

// `name` is an icon name ("org.gnome.Calculator", a trailing ".png", ".svg" or ".xpm" ignored) or an
// absolute path to a PNG file. The largest hicolor size wins. PNG bytes, or none.
std::optional<std::string> theme_icon_png(std::string_view name, const IconSearch& search);

// Whether the entry starts `exe`: its TryExec or Exec program (found on the search path when it has no
// folder) is that executable, or has its file name, or the entry's window class is that name.
bool desktop_entry_runs(const DesktopEntry& entry, const std::filesystem::path& exe,
                        const IconSearch& search);

// The icon of the first desktop entry that runs `exe` and whose icon is found; failing that, the theme
// icon named like the executable. PNG bytes, or none.
std::optional<std::string> executable_icon_png(const std::filesystem::path& exe, const IconSearch& search);

}  // namespace qv::desktop
