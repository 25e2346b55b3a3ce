// Desktop entry files (".desktop"): how installed applications name themselves, what they run and which
// icon they show. Only the main group is read; localized keys are ignored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

struct DesktopEntry {
    // Keys of the [Desktop Entry] group with their values unescaped (\s \n \t \r \\); the first of a
    // repeated key counts.
    std::map<std::string, std::string, std::less<>> values;

    // The value, or none when the key is absent.
    std::optional<std::string> get(std::string_view key) const;
};

// None when the text has no [Desktop Entry] group.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The words of an Exec value (already unescaped), unquoted, with the launcher's field codes (%f, %U, %i
// and the like) removed and "%%" turned into "%". Empty when a quote is left open.
std::vector<std::string> exec_arguments(std::string_view exec);

}  // namespace qv::desktop
