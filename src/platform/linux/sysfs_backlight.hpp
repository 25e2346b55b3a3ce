// The backlight through the kernel's backlight class (/sys/class/backlight). Reading needs no rights;
// writing is tried directly (root, or a udev rule granting it) and otherwise through logind, which lets
// the user of the active session set it.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/backlight.hpp"
#include "platform/process_launcher.hpp"

namespace qv::platform {

inline constexpr std::chrono::milliseconds kBacklightToolTimeout{10'000};

class SysfsBacklight final : public Backlight {
  public:
    // `root` holds one folder per device; tests use a folder of their own.
    SysfsBacklight(std::filesystem::path root, ProcessLauncher& launcher)
        : root_(std::move(root)), launcher_(launcher) {}

    // With several devices: firmware interfaces before platform drivers before raw hardware registers
    // (the kernel's own advice), then by name, so the choice is the same every time.
    Result<BacklightLevel> read() override;
    Outcome write(const std::string& device, std::int64_t brightness) override;

  private:
    std::filesystem::path root_;
    ProcessLauncher& launcher_;
};

}  // namespace qv::platform
