// The X clipboard (the CLIPBOARD selection). Emptying it is a request of our own; offering an image needs
// a process that stays to answer the programs that paste, which is what xclip does.
#pragma once

#include <chrono>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/linux/xcb_link.hpp"
#include "platform/process_launcher.hpp"

namespace qv::platform {

// xclip returns once it has read the image and left a copy of itself serving it.
inline constexpr std::chrono::milliseconds kClipboardToolTimeout{10'000};

class X11Clipboard final : public Clipboard {
  public:
    // `display` is an X display name; empty when DISPLAY is not set, and every call then fails.
    X11Clipboard(std::string display, ProcessLauncher& launcher)
        : link_(std::move(display)), launcher_(launcher) {}

    Outcome clear() override;
    Outcome set_png(const std::string& png) override;

  private:
    KeptXcbLink link_;  // for emptying; xclip makes its own
    ProcessLauncher& launcher_;
};

}  // namespace qv::platform
