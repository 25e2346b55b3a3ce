// Turns what the user drops on the deck editor (a web link, an Internet shortcut, a desktop entry, a
// Windows shortcut, or any other file such as a program) into an AppEntry: what to open, a readable
// name, an icon and the program's arguments. Reads files and fetches web pages: blocks.
#pragma once

#include <string>

#include "desktop/executable_icons.hpp"
#include "shortcuts/app_entry.hpp"
#include "shortcuts/web_info.hpp"

namespace qv::net {
class HttpClient;
}

namespace qv::shortcuts {

inline constexpr std::size_t kMaxNameLength = 30;  // characters (code points)
// Shortcut files are tiny; anything larger is not one.
inline constexpr std::size_t kMaxShortcutFileBytes = 1024 * 1024;

struct ResolverContext {
    net::HttpClient& http;
    WebInfoOptions web;
    desktop::IconSearch icons;
};

// `stem` names the result when not empty (the name of a file as the user dropped it, when `path` is a
// copy); otherwise the file name of `path` without its extension does. A file that cannot be read as
// what its name says resolves to itself. Never fails.
AppEntry resolve_shortcut_file(const std::string& path, const std::string& stem,
                               const ResolverContext& context);

// The readable name: without a trailing browser name (" - Google Chrome" and the like); for a web
// target, a name that looks like an identifier becomes the target's host; at most 30 characters,
// without trailing blanks.
std::string shortcut_name(std::string_view base_name, std::string_view target);

// The file name of a path without its extension (".bashrc" gives the empty text, as it is all extension).
std::string file_name_without_extension(std::string_view path);

}  // namespace qv::shortcuts
