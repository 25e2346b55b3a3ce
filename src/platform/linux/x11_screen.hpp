// The whole X screen (every monitor: on X11 the root window spans them all) captured as PNG.
#pragma once

#include <string>

#include "platform/screen.hpp"

namespace qv::platform {

class X11Screen final : public Screen {
  public:
    // `display` is an X display name; empty when DISPLAY is not set, and every capture then fails.
    explicit X11Screen(std::string display) : display_(std::move(display)) {}

    // A connection of its own for each capture.
    Result<std::string> capture_png() override;

  private:
    std::string display_;
};

}  // namespace qv::platform
