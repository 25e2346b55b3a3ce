// What the tray mini-menu's corner watcher asks the desktop: where the pointer is, how large the primary
// display is, and whether the user is open to a pop-up now (no full-screen window in front).
#pragma once

#include <chrono>

#include "util/result.hpp"

namespace qv::platform {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// The one state in which the user accepts notifications: nothing runs full screen in front.
inline constexpr int kAcceptsNotifications = 5;
// Something in front runs full screen (a game, a presentation, a video).
inline constexpr int kBusyFullScreen = 2;

struct DesktopQueries {
    virtual ~DesktopQueries() = default;
    // Physical pixels of the virtual screen, origin at the top-left corner of the primary display.
    virtual Result<ScreenPoint> cursor_position() = 0;
    virtual Result<ScreenSize> primary_display_size() = 0;
    // kAcceptsNotifications, or another state when the user should not be disturbed.
    virtual Result<int> user_notification_state() = 0;
    // Blocks until a pointing device may have moved the pointer since the previous call (true) or `at_most`
    // has passed (false). A failure where movements cannot be heard: the caller then polls.
    virtual Result<bool> wait_for_pointer_motion(std::chrono::milliseconds at_most) = 0;
};

}  // namespace qv::platform
