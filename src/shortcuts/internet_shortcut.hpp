// Internet shortcut files (".url"): an INI-like text whose "URL=" line names what to open and whose
// "IconFile=" line may name a local icon (custom-protocol launchers use it).
#pragma once

#include <string>
#include <string_view>

namespace qv::shortcuts {

// The first of each line, key letter case ignored, values trimmed; the icon file also loses its quotes.
// Both empty when the text has no such line.
struct InternetShortcut {
    std::string url;
    std::string icon_file;
};

InternetShortcut parse_internet_shortcut(std::string_view text);

}  // namespace qv::shortcuts
