/*
 * Members are built in header order, whatever the list order here: launcher_ before the backends
 * that take it, platform_ last because it is assembled from the others.
 */
#include "platform/linux/linux_platform.hpp"

#include <cstdlib>

namespace qv::platform {

namespace {

std::string display_from_environment() {
    const char* display = std::getenv("DISPLAY");
    // DISPLAY may be unset, and a std::string must not be built from null.
    return display ? display : "";
}

}  // namespace

LinuxPlatform::LinuxPlatform()
    : foreground_(display_from_environment()),
      keyboard_(display_from_environment()),
      screen_(display_from_environment()),
      clipboard_(display_from_environment(), launcher_),
      backlight_("/sys/class/backlight", launcher_),
      theme_(launcher_),
      session_(launcher_),
      platform_{launcher_, processes_, foreground_, *events_, clock_,   audio_, keyboard_,
                screen_,   clipboard_, backlight_,  theme_,   session_, trash_} {}

}  // namespace qv::platform
