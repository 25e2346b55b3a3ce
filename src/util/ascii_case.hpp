// ASCII case rules for protocol words (header names, media types, schemes, file extensions, process
// names): they must not change with the PC's locale, and bytes outside ASCII stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace qv {

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix);

}  // namespace qv
