// Windows shortcut files (".lnk", the Shell Link binary format), read without Windows: the header, the
// target's item list (skipped), the link information with the target's local path, and the string data.
// Every length and offset in the file is checked against the file, so a damaged or hostile shortcut
// reads as "not a shortcut" and never reads out of bounds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::shortcuts {

struct ShellLink {
    std::string local_path;     // the target's full local path (base path and common suffix); may be empty
    std::string name;           // the shortcut's description
    std::string relative_path;  // the target relative to the shortcut file
    std::string working_dir;
    std::string arguments;
    std::string icon_location;  // a file holding the icon; the icon index is kept apart in the file
};

// Texts are UTF-8: Unicode strings decoded from UTF-16, others from the Windows Western code page
// (1252). None when the bytes are not a well-formed shortcut.
std::optional<ShellLink> parse_shell_link(std::string_view bytes);

// UTF-16LE to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);
// Windows-1252 to UTF-8; the five unassigned bytes become U+FFFD.
std::string cp1252_to_utf8(std::string_view bytes);

}  // namespace qv::shortcuts
