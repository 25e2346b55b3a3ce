// The window in front on X11, as the window manager announces it (EWMH: the root's _NET_ACTIVE_WINDOW and
// that window's _NET_WM_PID), read over a display connection of our own.
#pragma once

#include <string>

#include "platform/foreground_window.hpp"
#include "platform/linux/xcb_link.hpp"

namespace qv::platform {

class X11ForegroundWindow final : public ForegroundWindow {
  public:
    // `display` is an X display name (":0"); empty when DISPLAY is not set, and every call then fails.
    explicit X11ForegroundWindow(std::string display) : link_(std::move(display)) {}

    // Connects on first use and again after the server went away (once per call), so a restarted X server
    // or a later log-in is picked up; a lost server is an error text, never the end of the hub. Callers:
    // the foreground monitor and the desktop command, on different threads, taking turns.
    Result<std::optional<ActiveWindow>> active_window() override;

  private:
    KeptXcbLink link_;
};

}  // namespace qv::platform
