// Global shortcuts on X11: the combination is grabbed on the root window over a connection of our own,
// and a thread of the backend hands each press and release to the registered handler. Wayland offers
// programs no such grab.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/global_hotkeys.hpp"
#include "platform/linux/xcb_link.hpp"

namespace qv::platform {

class X11GlobalHotkeys final : public GlobalHotkeys {
  public:
    // `display` is an X display name; empty means no X session (every grab then fails with the
    // Wayland text when WAYLAND_DISPLAY is set, with the display text otherwise).
    X11GlobalHotkeys(std::string display, bool wayland_session);
    ~X11GlobalHotkeys() override;

    Outcome grab(const Hotkey& hotkey, Handler handler) override;
    Outcome release(const Hotkey& hotkey) override;

  private:
    Outcome connect();
    void listen();
    std::string display_;
    bool wayland_session_;
    std::mutex mutex_;
    std::unique_ptr<XcbLink> connection_;  // for the object's whole life, with the listener on it
    struct Grabbed {
        Hotkey hotkey;
        Handler handler;
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
    };
    std::map<std::string, Grabbed> grabbed_;  // by the hotkey's text
    std::thread listener_;
    int wake_fd_ = -1;
};

}  // namespace qv::platform
