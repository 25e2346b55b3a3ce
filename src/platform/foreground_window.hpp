// The window in front: which process owns it and what it is called.
#pragma once

#include <optional>
#include <string>

#include "util/result.hpp"

namespace qv::platform {

struct ActiveWindow {
    int pid = 0;        // 0 when the window does not say which process made it
    std::string title;  // UTF-8; empty when it has none

    bool operator==(const ActiveWindow&) const = default;
};

struct ForegroundWindow {
    virtual ~ForegroundWindow() = default;
    // None when no window is in front (or it closed while being asked); a failure when the display
    // cannot be reached at all.
    virtual Result<std::optional<ActiveWindow>> active_window() = 0;
};

}  // namespace qv::platform
