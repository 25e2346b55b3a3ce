#include "platform/linux/linux_platform.hpp"

#include <cstdlib>

namespace qv::platform {

namespace {

std::string display_from_environment() {
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

}  // namespace

LinuxPlatform::LinuxPlatform()
    : foreground_(display_from_environment()),
      platform_{launcher_, processes_, foreground_, *events_, clock_} {}

}  // namespace qv::platform
