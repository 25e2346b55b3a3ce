// The user's trash (recycle bin).
#pragma once

#include "util/result.hpp"

namespace qv::platform {

struct Trash {
    virtual ~Trash() = default;
    // Deletes everything in it for good. An empty or missing trash is success.
    virtual Outcome empty() = 0;
};

}  // namespace qv::platform
