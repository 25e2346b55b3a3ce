// Full Unicode lower-casing, for comparing and sorting names the way people read them ("İ" and "ẞ"
// included, which a byte-wise ASCII lower-casing would leave alone).
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The default (locale-neutral) full case mapping; bytes that are not UTF-8 become U+FFFD first.
std::string to_lower_full(std::string_view text);

}  // namespace qv
