// The whole X screen (every monitor: on X11 the root window spans them all) captured as PNG.
#pragma once

#include <string>

#include "platform/linux/xcb_link.hpp"
#include "platform/screen.hpp"

namespace qv::platform {

class X11Screen final : public Screen {
  public:
    // `display` is an X display name; empty when DISPLAY is not set, and every capture then fails.
    explicit X11Screen(std::string display) : link_(std::move(display)) {}

    // Over one kept connection; the picture is encoded after the connection is free for the next.
    Result<std::string> capture_png() override;

  private:
    KeptXcbLink link_;
};

}  // namespace qv::platform
