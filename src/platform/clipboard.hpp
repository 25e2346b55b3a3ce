// The desktop clipboard, the one that copy and paste use.
#pragma once

#include <string>

#include "util/result.hpp"

namespace qv::platform {

struct Clipboard {
    virtual ~Clipboard() = default;
    // Leaves the clipboard empty: nothing is pasted afterwards.
    virtual Outcome clear() = 0;
    // Puts an image, given as the bytes of a PNG file, on the clipboard.
    virtual Outcome set_png(const std::string& png) = 0;
};

}  // namespace qv::platform
