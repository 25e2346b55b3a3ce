// The corner watcher's questions on X11, over a display connection of its own: the pointer from the
// root window, the screen's size, and EWMH's active window with its full-screen state. The same connection
// hears the pointer move through the input extension's raw motion events, which every pointing device
// sends wherever the pointer is (a program that warps the pointer sends none).
#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop_queries.hpp"
#include "platform/linux/xcb_link.hpp"

namespace qv::platform {

class X11DesktopQueries final : public DesktopQueries {
  public:
    // `display` is an X display name; empty (a Wayland-only session) makes every call fail, so the
    // watcher never opens anything.
    explicit X11DesktopQueries(std::string display);

    Result<ScreenPoint> cursor_position() override;
    Result<ScreenSize> primary_display_size() override;
    // No active window counts as accepting; an active window in the full-screen state does not.
    Result<int> user_notification_state() override;
    // Holds the connection while it waits: the watcher is the one caller that asks while it would wait.
    Result<bool> wait_for_pointer_motion(std::chrono::milliseconds at_most) override;

  private:
    void hear_motion(XcbLink& x);
    void look_at(const xcb_generic_event_t& event);

    // Under the link's lock, for the current connection:
    bool hears_motion_ = false;  // raw motion selected
    bool moved_ = false;         // motion heard and not yet handed out
    std::uint8_t input_opcode_ = 0;
    KeptXcbLink link_;
};

}  // namespace qv::platform
