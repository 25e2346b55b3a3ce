// The desktop's light or dark appearance.
#pragma once

#include "util/result.hpp"

namespace qv::platform {

struct Theme {
    virtual ~Theme() = default;
    virtual Result<bool> is_dark() = 0;
    virtual Outcome set_dark(bool dark) = 0;
};

}  // namespace qv::platform
