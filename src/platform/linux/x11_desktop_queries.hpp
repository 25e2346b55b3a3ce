// The corner watcher's questions on X11, over a display connection of its own: the pointer from the
// root window, the screen's size, and EWMH's active window with its full-screen state.
#pragma once

#include <string>

#include "platform/desktop_queries.hpp"
#include "platform/linux/xcb_link.hpp"

namespace qv::platform {

class X11DesktopQueries final : public DesktopQueries {
  public:
    // `display` is an X display name; empty (a Wayland-only session) makes every call fail, so the
    // watcher never opens anything.
    explicit X11DesktopQueries(std::string display) : link_(std::move(display)) {}

    Result<ScreenPoint> cursor_position() override;
    Result<ScreenSize> primary_display_size() override;
    // No active window counts as accepting; an active window in the full-screen state does not.
    Result<int> user_notification_state() override;

  private:
    KeptXcbLink link_;
};

}  // namespace qv::platform
