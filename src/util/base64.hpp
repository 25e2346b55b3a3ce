// Base64 (the standard alphabet, padded), as pages and data URLs take binary data.
#pragma once

#include <string>
#include <string_view>

namespace qv {

std::string base64_encode(std::string_view bytes);

}  // namespace qv
