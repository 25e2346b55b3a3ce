// Keys and text on X11 through libxdo (XTest underneath), one display connection per action.
#pragma once

#include <chrono>
#include <string>

#include "platform/keyboard.hpp"

namespace qv::platform {

// Between two key events.
inline constexpr std::chrono::microseconds kKeyEventDelay{12'000};

// Before a closing device gives the keymap back: applications read a key event's symbol from the keymap as
// it is when they get to the event, so the last keys bound for the moment need to be read before their
// bindings go. Paid once per device, and only by one that bound something.
inline constexpr std::chrono::milliseconds kBindingRestoreDelay{100};

class XdoKeyboard final : public Keyboard {
  public:
    // `display` is an X display name (":0"); empty when DISPLAY is not set, and opening then fails.
    explicit XdoKeyboard(std::string display) : display_(std::move(display)) {}

    // A connection of its own each time: Xlib connections are not shared between threads, and a server
    // that went away since the last action is simply connected to again.
    Result<std::unique_ptr<KeyboardDevice>> open() override;

  private:
    std::string display_;
};

}  // namespace qv::platform
