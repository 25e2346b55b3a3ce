// Light or dark through the desktop's colour-scheme setting (org.gnome.desktop.interface color-scheme),
// which GNOME and the GTK and libadwaita applications follow at once.
#pragma once

#include <chrono>

#include "platform/process_launcher.hpp"
#include "platform/theme.hpp"

namespace qv::platform {

inline constexpr std::chrono::milliseconds kThemeToolTimeout{10'000};

class GsettingsTheme final : public Theme {
  public:
    explicit GsettingsTheme(ProcessLauncher& launcher) : launcher_(launcher) {}

    // Dark only when the scheme prefers dark; "default" and "prefer-light" are both light.
    Result<bool> is_dark() override;
    // Light is written as "default", the desktop's own light setting.
    Outcome set_dark(bool dark) override;

  private:
    ProcessLauncher& launcher_;
};

}  // namespace qv::platform
