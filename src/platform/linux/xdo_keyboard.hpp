// Keys and text on X11 through libxdo (XTest underneath), over one display connection kept for every
// action.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/keyboard.hpp"

namespace qv::platform {

struct XdoConnection;  // keeps the X headers out of this one

// Between two key events.
inline constexpr std::chrono::microseconds kKeyEventDelay{12'000};

// Before a closing device gives the keymap back: applications read a key event's symbol from the keymap as
// it is when they get to the event, so the last keys bound for the moment need to be read before their
// bindings go. Paid once per device, and only by one that bound something.
inline constexpr std::chrono::milliseconds kBindingRestoreDelay{100};

class XdoKeyboard final : public Keyboard {
  public:
    // `display` is an X display name (":0"); empty when DISPLAY is not set, and opening then fails.
    explicit XdoKeyboard(std::string display);
    ~XdoKeyboard() override;

    // A device on the kept connection; it holds the connection until it closes, so actions on other
    // threads wait their turn (Xlib connections are not safe to use from two threads at once). A
    // connection the server dropped since the last action is replaced by a new one.
    Result<std::unique_ptr<KeyboardDevice>> open() override;

  private:
    Result<std::unique_ptr<XdoConnection>> connect() const;

    std::string display_;
    std::mutex mutex_;
    std::unique_ptr<XdoConnection> connection_;
};

}  // namespace qv::platform
