// The window in front: which process owns it and what it is called.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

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
    // Resumes, on the caller's executor, once another window may have come to the front since the previous
    // wait ended (a new display connection counts as such a change): true. False at once where changes
    // cannot be heard (the display cannot be reached, or the desktop does not tell them); the caller then
    // looks again after a pause of its own.
    virtual boost::asio::awaitable<bool> wait_for_change() { co_return false; }
};

}  // namespace qv::platform
