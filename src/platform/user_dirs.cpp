/*
 * Finds the home, data and pictures folders, trying the environment first and then falling back.
 * The data folder needs a home only when its own variable is unusable, while the pictures folder
 * looks up home first because its file entries and defaults build on it. Nothing is cached, and
 * the returned paths are not checked for existence.
 */
#include "platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "util/texts.hpp"

namespace qv::platform {

namespace {

// Relative values are invalid by the XDG rules and ignored.
std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, since its first character is the terminator.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The value of `key` in a user-dirs file: `KEY="$HOME/Some Folder"` or `KEY="/absolute/path"`, with
// backslash escapes inside the quotes.
std::optional<std::filesystem::path> user_dir_entry(const std::filesystem::path& file, const std::string& key,
                                                    const std::filesystem::path& home) {
    // A file that cannot be opened yields no lines, so the result is empty and the caller uses its
    // default.
    std::ifstream in(file);
    std::optional<std::filesystem::path> found;
    for (std::string line; std::getline(in, line);) {
        const auto start = line.find_first_not_of(" \t");
        // This matches only a prefix; the check for '=' below rejects longer names, so
        // XDG_PICTURES_DIR_OLD stops at its '_'.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        auto pos = line.find_first_not_of(" \t", start + key.size());
        if (pos == std::string::npos || line[pos] != '=') continue;
        pos = line.find_first_not_of(" \t", pos + 1);
        if (pos == std::string::npos || line[pos] != '"') continue;
        std::string value;
        bool closed = false;
        for (++pos; pos < line.size(); ++pos) {
            if (line[pos] == '"') {
                closed = true;
                break;
            }
            // Stepping over the backslash keeps an escaped quote as text instead of ending the
            // value.
            if (line[pos] == '\\' && pos + 1 < line.size()) ++pos;
            value += line[pos];
        }
        if (!closed) continue;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // For "$HOME/Some Folder", substr(5) leaves "/Some Folder". The leading slash must go,
            // because appending an absolute path would replace home.
            const auto rest = std::filesystem::path(value.substr(5)).relative_path();
            found = rest.empty() ? home : home / rest;
        } else if (value.starts_with('/')) {
            found = std::filesystem::path(value);
        }
        // The last valid line wins, as in the tools that write the file.
    }
    return found;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
    if (auto home = absolute_from_environment("HOME")) return *home;
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return fail(texts::home_not_found());
    return std::filesystem::path(entry->pw_dir);
}

Result<std::filesystem::path> data_home() {
    if (auto xdg = absolute_from_environment("XDG_DATA_HOME")) return *xdg;
    auto home = home_dir();
    if (!home) return home;
    return *home / ".local" / "share";
}

Result<std::filesystem::path> pictures_dir() {
    auto home = home_dir();
    if (!home) return home;
    const auto config = absolute_from_environment("XDG_CONFIG_HOME").value_or(*home / ".config");
    if (auto entry = user_dir_entry(config / "user-dirs.dirs", "XDG_PICTURES_DIR", *home)) return *entry;
    return *home / "Pictures";
}

}  // namespace qv::platform
