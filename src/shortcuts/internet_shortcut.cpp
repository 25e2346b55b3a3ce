/*
 * Scans the text line by line, ending in LF or CRLF, and keeps the first URL and icon file line
 * with something after the "=". Section headings are not looked at, so the keys count wherever
 * they stand.
 */
#include "shortcuts/internet_shortcut.hpp"

#include "shortcuts/text.hpp"
#include "util/ascii_case.hpp"

namespace qv::shortcuts {

InternetShortcut parse_internet_shortcut(std::string_view text) {
    InternetShortcut shortcut;
    bool have_url = false, have_icon = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        // A last line without a line end empties `rest`, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The length test passes over a bare "URL=", so a later line can still give the address.
        if (!have_url && starts_with_ignoring_ascii_case(line, "URL=") && line.size() > 4) {
            shortcut.url = std::string(trim_white_space(line.substr(4)));
            have_url = true;
        } else if (!have_icon && starts_with_ignoring_ascii_case(line, "IconFile=") && line.size() > 9) {
            auto value = trim_white_space(line.substr(9));
            while (!value.empty() && (value.front() == '"' || value.front() == ' ')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.remove_suffix(1);
            shortcut.icon_file = std::string(value);
            have_icon = true;
        }
    }
    return shortcut;
}

}  // namespace qv::shortcuts
