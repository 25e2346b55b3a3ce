// The corner watcher's questions on X11, over a display connection of its own: the pointer from the
// root window, the screen's size, and EWMH's active window with its full-screen state.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/desktop_queries.hpp"

namespace qv::platform {

struct X11QueryConnection;

class X11DesktopQueries final : public DesktopQueries {
  public:
    // `display` is an X display name; empty (a Wayland-only session) makes every call fail, so the
    // watcher never opens anything.
    explicit X11DesktopQueries(std::string display);
    ~X11DesktopQueries() override;

    Result<ScreenPoint> cursor_position() override;
    Result<ScreenSize> primary_display_size() override;
    // No active window counts as accepting; an active window in the full-screen state does not.
    Result<int> user_notification_state() override;

  private:
    Result<X11QueryConnection*> connection();
    std::string display_;
    std::mutex mutex_;
    std::unique_ptr<X11QueryConnection> connection_;
};

}  // namespace qv::platform
