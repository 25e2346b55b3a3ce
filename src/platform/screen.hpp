// Pictures of the whole screen.
#pragma once

#include <string>

#include "util/result.hpp"

namespace qv::platform {

struct Screen {
    virtual ~Screen() = default;
    // Everything every monitor shows, as the bytes of a PNG file.
    virtual Result<std::string> capture_png() = 0;
};

}  // namespace qv::platform
