// The window in front on X11, as the window manager announces it (EWMH: the root's _NET_ACTIVE_WINDOW and
// that window's _NET_WM_PID), read over a display connection of our own, which also hears the root's
// property changes so that a change of the window in front wakes a waiter instead of being polled for.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/foreground_window.hpp"
#include "platform/linux/xcb_link.hpp"

namespace qv::platform {

class X11ForegroundWindow final : public ForegroundWindow {
  public:
    // `display` is an X display name (":0"); empty when DISPLAY is not set, and every call then fails.
    explicit X11ForegroundWindow(std::string display);

    // Connects on first use and again after the server went away (once per call), so a restarted X server
    // or a later log-in is picked up; a lost server is an error text, never the end of the hub. Callers:
    // the foreground monitor and the desktop command, on different threads, taking turns.
    Result<std::optional<ActiveWindow>> active_window() override;
    // One waiter at a time (the foreground monitor). A change read off the connection by another caller
    // (the desktop command) wakes it too.
    boost::asio::awaitable<bool> wait_for_change() override;

  private:
    void note_change();

    std::mutex watch_mutex_;             // over the two below; taken inside the link's lock, never around it
    bool changed_ = false;               // a change not yet handed to the waiter
    std::function<void()> wake_;         // set while a waiter sleeps
    xcb_atom_t active_atom_ = XCB_NONE;  // _NET_ACTIVE_WINDOW on the current connection (under the link)
    KeptXcbLink link_;
};

}  // namespace qv::platform
