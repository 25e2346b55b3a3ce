// Keys and text on X11 through libxdo (XTest underneath), one display connection per action.
#pragma once

#include <chrono>
#include <string>

#include "platform/keyboard.hpp"

namespace qv::platform {

// Between two key events: gives clients time to read a keymap entry bound just for that key before the
// binding is undone, without which they see the event as NoSymbol.
inline constexpr std::chrono::microseconds kKeyEventDelay{12'000};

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
