// Just enough HTML reading to name a web page and find its icons: start tags with their attributes and
// the title element, with character references decoded. Script and style contents are skipped, so a
// tag written inside a script is not taken for a real one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::shortcuts {

struct HtmlTag {
    std::string name;                                             // lower case
    std::vector<std::pair<std::string, std::string>> attributes;  // names lower case, values decoded

    // The first attribute of that (lower-case) name.
    std::optional<std::string> attribute(std::string_view name) const;
};

// Every start tag named `name` (lower case), in document order.
std::vector<HtmlTag> find_tags(std::string_view html, std::string_view name);

// The decoded text of the first title element, or none.
std::optional<std::string> title_text(std::string_view html);

// Numeric references and the named ones a page title or address plausibly holds; an unknown or
// malformed reference stays as written.
std::string decode_html_entities(std::string_view text);

}  // namespace qv::shortcuts
