// Small text rules of shortcut names: Unicode white space, cutting at whole characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace qv::shortcuts {

using utf8::trim_end_white_space;
using utf8::trim_white_space;
// The first `count` code points (bytes that are not UTF-8 count one each, so nothing is split).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace qv::shortcuts
