/*
 * Finds a PNG icon for an executable by looking through desktop entries and icon folders. The
 * environment is turned into an IconSearch once, and the other functions only read it; the order
 * of its folders is their precedence. executable_icon_png walks the entries, desktop_entry_runs
 * decides whether one belongs to the executable, and theme_icon_png turns its icon name into
 * bytes. An entry that fails at any step is passed over, and the executable's own name is the last
 * resort.
 */
#include "desktop/executable_icons.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "desktop/icon_files.hpp"
#include "util/ascii_case.hpp"

namespace qv::desktop {

namespace {

namespace fs = std::filesystem;

// Largest first: the pages draw icons at up to 256 pixels.
constexpr const char* kIconSizes[] = {"256x256", "512x512", "192x192", "128x128", "96x96", "72x72", "64x64",
                                      "48x48",   "36x36",   "32x32",   "24x24",   "22x22", "16x16"};
// Desktop entry folders hold few levels; a deeper tree is not worth the walk.
constexpr int kMaxEntryDepth = 3;
// Passed to read_small_file in place of its larger icon default; an entry file above this size is
// skipped.
constexpr std::size_t kMaxEntryBytes = 256 * 1024;

// A variable set to an empty text counts as unset and gets the fallback.
std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// Order is kept, and empty items are dropped: "/a::b:/c" gives /a and /c.
std::vector<fs::path> split_paths(std::string_view list) {
    std::vector<fs::path> paths;
    while (!list.empty()) {
        const auto colon = list.find(':');
        const auto item = list.substr(0, colon);
        // Relative entries are ignored: they would depend on the hub's working folder.
        if (!item.empty() && item.front() == '/') paths.emplace_back(item);
        list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    }
    return paths;
}

// The first folder holding an accessible match wins, as in a shell. Callers pass only program
// names without a folder.
std::optional<fs::path> find_on_path(const std::string& program, const std::string& search_path) {
    for (const auto& dir : split_paths(search_path)) {
        const auto candidate = dir / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Compares the files themselves after following links, not the spelling of the paths. The error
// code overload makes a missing file answer false instead of throwing.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The program an entry runs: TryExec when given, else the first word of Exec after any "env VAR=value".
std::optional<std::string> entry_program(const DesktopEntry& entry) {
    if (auto try_exec = entry.get("TryExec"); try_exec && !try_exec->empty()) return try_exec;
    const auto exec = entry.get("Exec");
    if (!exec) return std::nullopt;
    const auto words = exec_arguments(*exec);
    std::size_t first = 0;
    // "env A=1 B=2 app --x" moves first from 1 to 3 and yields "app". The file name is compared,
    // so "/usr/bin/env" works too.
    if (!words.empty() && fs::path(words[0]).filename() == "env") {
        first = 1;
        while (first < words.size() && words[first].find('=') != std::string::npos) ++first;
    }
    // Covers both an Exec without words, as after an open quote, and an env with no program behind
    // it.
    if (first >= words.size()) return std::nullopt;
    return words[first];
}

std::vector<fs::path> entry_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A folder that does not exist sets ec, so the loop is skipped and the list stays empty.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Direct children have depth 0, so files up to three folders below the start are found and
        // a folder at depth 3 is not entered.
        if (it.depth() >= kMaxEntryDepth) it.disable_recursion_pending();
        if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the first matching entry the same on every
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

IconSearch icon_search_from_environment() {
    IconSearch search;
    const std::string home = env_or("HOME", "");
    // Without HOME the fallback is empty, and split_paths then adds no user folder.
    const std::string data_home = env_or("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
    search.data_dirs = split_paths(data_home);
    for (auto& dir : split_paths(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
        search.data_dirs.push_back(std::move(dir));
    if (!home.empty() && home.front() == '/') search.home_icons = fs::path(home) / ".icons";
    search.path = env_or("PATH", "/usr/local/bin:/usr/bin:/bin");
    return search;
}

std::optional<std::string> theme_icon_png(std::string_view name, const IconSearch& search) {
    if (name.empty()) return std::nullopt;
    // An absolute path is final: if it is not a readable PNG within the cap, the theme folders are
    // not tried.
    if (name.front() == '/') return read_png_file(fs::path(name));
    // Names only: a relative path would reach outside the icon folders.
    if (name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    // Only these endings are cut, so the dots in "org.gnome.Calculator" stay. The size test keeps
    // a name that is nothing but an extension.
    for (std::string_view extension : {".png", ".svg", ".xpm"})
        if (name.size() > extension.size() && name.substr(name.size() - extension.size()) == extension)
            name.remove_suffix(extension.size());
    const std::string file = std::string(name) + ".png";

    std::vector<fs::path> bases;
    if (!search.home_icons.empty()) bases.push_back(search.home_icons);
    for (const auto& dir : search.data_dirs) bases.push_back(dir / "icons");
    // Size is the outer loop, so a 256x256 icon in the last base beats a 48x48 one in the first.
    // Bases decide only between icons of equal size.
    for (const char* size : kIconSizes)
        for (const auto& base : bases)
            if (auto png = read_png_file(base / "hicolor" / size / "apps" / file)) return png;
    // Icons lying outside any theme come next, and pixmaps last.
    for (const auto& base : bases)
        if (auto png = read_png_file(base / file)) return png;
    for (const auto& dir : search.data_dirs)
        if (auto png = read_png_file(dir / "pixmaps" / file)) return png;
    return std::nullopt;
}

bool desktop_entry_runs(const DesktopEntry& entry, const fs::path& exe, const IconSearch& search) {
    const auto exe_name = exe.filename().string();
    // A path ending in a slash has no file name, and an empty name could match an empty window
    // class.
    if (exe_name.empty()) return false;
    if (auto wm_class = entry.get("StartupWMClass");
        wm_class && equals_ignoring_ascii_case(*wm_class, exe_name))
        return true;
    const auto program = entry_program(entry);
    if (!program || program->empty()) return false;
    const fs::path program_path(*program);
    // The folder plays no part here: an entry for /opt/x/app also matches /usr/bin/app. Unlike the
    // window class, this comparison is case-sensitive.
    if (program_path.filename() == exe_name) return true;
    // Launchers are often links or wrappers under another name (firefox → firefox-esr).
    const auto resolved = program_path.has_parent_path() ? std::optional<fs::path>(program_path)
                                                         : find_on_path(*program, search.path);
    // A program not found on the search path leaves nothing to compare and the entry does not
    // match.
    return resolved && same_file(*resolved, exe);
}

std::optional<std::string> executable_icon_png(const fs::path& exe, const IconSearch& search) {
    for (const auto& dir : search.data_dirs) {
        for (const auto& file : entry_files(dir / "applications")) {
            const auto text = read_small_file(file, kMaxEntryBytes);
            if (!text) continue;
            const auto entry = parse_desktop_entry(*text);
            // An absent Hidden key compares unequal to "true", so such entries stay in.
            if (!entry || entry->get("Hidden") == "true") continue;
            // A missing Type is tolerated; only a different one excludes the entry.
            if (auto type = entry->get("Type"); type && *type != "Application") continue;
            if (!desktop_entry_runs(*entry, exe, search)) continue;
            const auto icon = entry->get("Icon");
            if (!icon) continue;
            // A matching entry whose icon is not found does not end the search; a later one may
            // still supply it.
            if (auto png = theme_icon_png(*icon, search)) return png;
        }
    }
    return theme_icon_png(exe.filename().string(), search);
}

}  // namespace qv::desktop
